/*
 * Checks that the expected-bytes builders and the decoders agree on the file base layouts, and
 * that the farea.dat decoder reads what the board writer lays out. Each test builds bytes with one
 * side and reads them back with the other, or feeds damaged bytes. The fault and damage messages
 * are compared word for word.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_writer.h"
#include "format/expected_bytes.h"
#include "format/farea_format.h"
#include "format/file_base_format.h"

namespace tarnel::format {
namespace {

Bytes bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Cuts at the first NUL, so a NUL-filled 12-byte field compares as its bare name.
std::string nameOf(const Name& name) {
    std::string text(name.begin(), name.end());
    return text.substr(0, text.find('\0'));
}

// The builders and the decoders are two halves of one layout: what one writes, the
// other reads back field by field, at the offsets the checks rely on.
TEST(FileBaseFormat, RecordsAndTextsReadBackAsBuilt) {
    // DOS stamps count years from 1980 and seconds in 2-second units: 2023 gives 43, and 31
    // seconds gives 15.
    const Stamp stamp = stampOf({2023, 7, 14, 13, 45, 31});
    EXPECT_EQ(stamp.date, (43 << 9) | (7 << 5) | 14);
    EXPECT_EQ(stamp.time, (13 << 11) | (45 << 5) | 15);
    // The first description holds a line feed, which uniqueLineDmp stores as a blank. The second
    // name is longer than 12 bytes and has its own directory.
    const AreaBytes area = expectedAreaFiles(
        {{"readme.txt", "two\nlines", std::nullopt, kEntryFlag | kTFlag, stamp, 1234},
         {"LONGERNAME.ZIP1", "d", "C:\\OWN\\", kEntryFlag | kMissingFlag}},
        "Area text", true);
    ASSERT_EQ(area.dat.size(), 2 * kFileRecordSize);
    EXPECT_EQ(area.dmp.substr(0, kDmpHeaderSize), std::string(3, '\0'));

    const FileRecord first = decodeRecord(bytesOf(area.dat), 0);
    EXPECT_EQ(nameOf(first.name), "README.TXT");
    EXPECT_EQ(first.nameEnd, 0);
    EXPECT_EQ(first.recordLength, kFileRecordSize);
    EXPECT_EQ(first.flags, kEntryFlag | kTFlag);
    EXPECT_EQ(first.modified.date, stamp.date);
    EXPECT_EQ(first.created.time, stamp.time);
    EXPECT_EQ(first.size, 1234u);
    EXPECT_EQ(first.directoryOffset, 0u);
    EXPECT_EQ(dmpText(bytesOf(area.dmp), first.descriptionOffset).text, "two lines");
    EXPECT_EQ(dmpText(bytesOf(area.dmp), first.areaTextOffset).text, "Area text");

    const FileRecord second = decodeRecord(bytesOf(area.dat), 1);
    EXPECT_EQ(nameOf(second.name), "LONGERNAME.Z");  // cut to 12
    EXPECT_EQ(second.flags, kEntryFlag | kMissingFlag);
    EXPECT_EQ(dmpText(bytesOf(area.dmp), second.directoryOffset).text, "C:\\OWN\\");
    EXPECT_EQ(dmpText(bytesOf(area.dmp), second.descriptionOffset).text, "d");
}

TEST(FileBaseFormat, TextOffsetsThatMissTheirTextAreFaults) {
    // Header, then "AB" as length 3, 'A', 'B', NUL at offset 3.
    const std::string dmp = std::string(3, '\0') + std::string("\x03\0AB\0", 5);
    struct Case {
        std::string bytes;
        std::uint32_t offset;
        std::string fault;  // empty: the text "AB"
    };
    // Each case breaks one thing. Offset 7 of the 8-byte image leaves only one byte of the length
    // word. A zero length word is appended at 8. The 7-byte image cuts the body one byte short. A
    // 'C' stands where the NUL belongs.
    const std::vector<Case> cases = {
        {dmp, 3, ""},
        {dmp, 2, "lies inside the 3-byte header"},
        {dmp, 7, "points past the end (8 bytes)"},
        {dmp + std::string(2, '\0'), 8, "holds the text length 0 (no room for its NUL)"},
        {dmp.substr(0, 7), 3, "holds a text of 3 bytes that runs past the end (7 bytes)"},
        {dmp.substr(0, 7) + "C", 3, "holds a text of 3 bytes without its NUL (byte 7 is not 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " of " +
                     std::to_string(c.bytes.size()) + " bytes");
        const TextLookup lookup = dmpText(bytesOf(c.bytes), c.offset);
        EXPECT_EQ(lookup.fault, c.fault);
        if (c.fault.empty()) {
            EXPECT_EQ(lookup.text, "AB");
        }
    }
}

TEST(FileBaseFormat, IndexFilesAreSortedByNameBytesThenArea) {
    const std::vector<ExpectedEntry> entries = {
        {"abc.zip", 2, 0}, {"\x80X", 0, 1}, {"ABC", 5, 2}, {"ABC.ZIP", 1, 3}, {"abc", 5, 4}};
    const std::string index = expectedIndex(entries);
    ASSERT_EQ(index.size(), entries.size() * kIndexEntrySize);
    struct Row {
        std::string name;
        std::uint16_t area;
        std::uint16_t record;
    };
    // NUL filling puts ABC before ABC.ZIP, bytes above 0x7F go last, and an equal
    // name and area keep the order given.
    const std::vector<Row> want = {
        {"ABC", 5, 2}, {"ABC", 5, 4}, {"ABC.ZIP", 1, 3}, {"ABC.ZIP", 2, 0}, {"\x80X", 0, 1}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const IndexEntry e = decodeEntry(bytesOf(index), i);
        EXPECT_EQ(nameOf(e.name), want[i].name) << "entry " << i;
        EXPECT_EQ(e.area, want[i].area) << "entry " << i;
        EXPECT_EQ(e.record, want[i].record) << "entry " << i;
        // Encoding a wanted row alone must give exactly the bytes in its sorted slot, so sorting
        // moves whole entries unchanged.
        EXPECT_EQ(encodeIndexEntry({want[i].name, want[i].area, want[i].record}),
                  index.substr(i * kIndexEntrySize, kIndexEntrySize));
        if (i > 0) {
            // Neighbours never compare above 0; the two ABC entries of area 5 compare as 0.
            EXPECT_LE(compareEntries(decodeEntry(bytesOf(index), i - 1), e), 0) << "entry " << i;
        }
    }
    EXPECT_GT(compareEntries(decodeEntry(bytesOf(index), 2), decodeEntry(bytesOf(index), 0)), 0);

    const std::string unique = expectedUniqueIndex(entries);
    ASSERT_EQ(unique.size(), 3 * kIndexEntrySize);
    // The unique index keeps sorted entries 0, 2 and 4, the first of each name.
    EXPECT_EQ(unique, index.substr(0, 16) + index.substr(32, 16) + index.substr(64, 16));
}

TEST(FareaFormat, RecordsReadBackAsTheBoardWriterLaysThemOut) {
    board::AreaSpec plain;
    plain.name = "ONE";
    plain.download = "C:\\FILES\\ONE\\";
    plain.areaText = "The first";
    plain.accessCount = 2;
    // A 70-byte header and two access entries push the heap later, which the second record's
    // offset must account for.
    plain.headerLength = 70;
    board::AreaSpec marked;
    marked.name = "DIVIDER";
    marked.list = "D:\\LISTS\\TWO.BBS";
    marked.flags = board::kAreaTypeCd | board::kAreaNotAnAreaHigh;
    const std::string bytes = board::encodeFareaDat({plain, marked});

    FileAreaData farea;
    ASSERT_EQ(decodeFileAreaData(bytesOf(bytes), "FAREA.DAT", farea), std::nullopt);
    EXPECT_EQ(farea.damage, "");
    ASSERT_EQ(farea.areas.size(), 2u);
    const AreaRecord& one = farea.areas[0];
    EXPECT_EQ(one.fileOffset, kFareaSignatureSize);
    EXPECT_EQ(one.heapString(one.nameOffset), "ONE");
    EXPECT_EQ(one.heapString(one.downloadOffset), "C:\\FILES\\ONE\\");
    EXPECT_EQ(one.heapString(one.textOffset), "The first");
    // An unset list still points at a NUL inside the heap, so it reads as an empty string, not as
    // nothing.
    EXPECT_EQ(one.heapString(one.listOffset), "");
    EXPECT_EQ(one.heapString(static_cast<std::uint16_t>(one.heap.size())), std::nullopt);
    EXPECT_FALSE(one.notAnArea());
    const AreaRecord& two = farea.areas[1];
    // The signature, 70 header bytes, 2 × 8 access bytes and the first heap put the second record
    // here.
    EXPECT_EQ(two.fileOffset, kFareaSignatureSize + 70 + 2 * kAccessEntrySize + one.heap.size());
    EXPECT_EQ(two.heapString(two.listOffset), "D:\\LISTS\\TWO.BBS");
    EXPECT_EQ(two.flags & kAreaTypeCd, kAreaTypeCd);
    // The marked record stays in `areas`, so it keeps area number 1.
    EXPECT_TRUE(two.notAnArea());
}

TEST(FareaFormat, ReadingStopsAtTheFirstDamagedRecord) {
    board::AreaSpec good;
    good.name = "GOOD";
    const std::string goodBytes = board::encodeAreaRecord(good);
    auto damaged = [](auto change) {
        board::AreaSpec area;
        area.name = "BAD";
        change(area);
        return board::encodeAreaRecord(area);
    };
    // The damaged record always follows one good record, so it is record 1 and starts right after
    // it.
    const std::size_t at = kFareaSignatureSize + goodBytes.size();
    const std::string where = "record 1 at offset " + std::to_string(at) + " is damaged: ";
    struct Case {
        std::string record;
        std::string damage;
        bool last = false;  // the file ends with it; else a good record follows
    };
    // The 63 zero bytes and the 70-byte prefix must end the file; a good record after them would
    // supply their missing bytes. The other cases are followed by a good record that must not be
    // read.
    const std::vector<Case> cases = {
        {std::string(63, '\0'), "its header is cut short", true},
        {damaged([](board::AreaSpec& a) { a.headerLength = 63; }), "header length 63 is below 64"},
        {damaged([](board::AreaSpec& a) { a.accessCount = 101; }),
         "101 access entries (at most 100)"},
        {damaged([](board::AreaSpec& a) { a.heapSize = 0; }), "heap size 0 (1 to 16384)"},
        {damaged([](board::AreaSpec& a) { a.heapSize = 16385; }), "heap size 16385 (1 to 16384)"},
        {damaged([](board::AreaSpec&) {}).substr(0, 70), "the file ends inside it", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        FileAreaData farea;
        const std::string bytes =
            board::encodeFareaDat({good}) + c.record + (c.last ? "" : goodBytes);
        // Damage is not an error: the call still returns nothing, and the good record before it is
        // kept.
        ASSERT_EQ(decodeFileAreaData(bytesOf(bytes), "F", farea), std::nullopt);
        ASSERT_EQ(farea.areas.size(), 1u);
        EXPECT_EQ(farea.damage, where + c.damage);
    }
}

TEST(FareaFormat, OtherFilesAreNotFileAreaData) {
    FileAreaData farea;
    // Three bytes are one short of the signature, so no signature value is read at all.
    EXPECT_EQ(decodeFileAreaData(bytesOf("\x3A\x95\x01"), "F.DAT", farea),
              "F.DAT: not a file area data file (3 bytes, shorter than its signature)");
    EXPECT_EQ(decodeFileAreaData(bytesOf(board::encodeFareaDat({}, 0x1A01953B)), "F.DAT", farea),
              "F.DAT: not a file area data file (signature 0x1A01953B)");
    // A correct signature with no records is a valid, empty farea.dat.
    ASSERT_EQ(decodeFileAreaData(bytesOf(board::encodeFareaDat({})), "F.DAT", farea), std::nullopt);
    EXPECT_TRUE(farea.areas.empty());
}

}  // namespace
}  // namespace tarnel::format
