/*
 * Tests of how index entries are stored and of the IndexAccumulator that writes them out. They
 * cover how names are cut, folded, encoded and ordered; how the accumulator keeps entries; and the
 * area, whole-store and merged index files it writes. Row, encodeRows and decodeRows model the
 * 16-byte file format independently of the code under test, and sortedAsOneSort builds the
 * expected files. IndexFilesTest maps drive T to a temporary folder so that the accumulator's DOS
 * paths reach it. IndexThreadsTest writes each store shape on one thread, on two, and with the
 * background merge, and requires the same bytes every time.
 */
#include "index/index_accumulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_fs.h"
#include "support/shared_open.h"
#include "support/side_thread.h"
#include "testing/replaced_new.h"
#include "testing/retry_wait.h"
#include "testing/temp_dir.h"

namespace {

// While set, every allocation on a side thread fails as it does when memory runs
// out during a run: the run's handler throws there.
std::atomic<bool> sideAllocationsFail{false};

}  // namespace

// While the flag is set, any allocation on a side thread throws std::bad_alloc, so a threaded or
// background write can be made to fail partway. Allocations on the caller's thread still succeed,
// so the caller can redo the work.
void tarnel::testing::beforeAllocation() {
    // A relaxed load is enough because the flag is only read as yes or no. Each test sets it
    // before the write that is meant to fail, or after awaiting the background merge.
    if (sideAllocationsFail.load(std::memory_order_relaxed) && tarnel::onSideThread()) {
        throw std::bad_alloc();
    }
}

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// One stored entry as the test sees it: the 12 name bytes exactly as stored.
struct Row {
    std::string name;
    std::uint16_t area = 0;
    std::uint16_t record = 0;
    // Defaulted equality compares all three fields, so the tests require record numbers to match
    // as well as name and area.
    friend bool operator==(const Row&, const Row&) = default;
    // This is a total order over name bytes (as std::string compares them), then area, then
    // record. It is used only to sort rows whose order the code under test leaves open, such as
    // ties in name and area.
    friend bool operator<(const Row& a, const Row& b) {
        return std::tie(a.name, a.area, a.record) < std::tie(b.name, b.area, b.record);
    }
    // gtest calls this to print a failing Row; each NUL is shown as a visible \0, so padding and
    // bytes behind a NUL can be seen.
    friend void PrintTo(const Row& row, std::ostream* os) {
        std::string shown;
        for (char c : row.name) {
            if (c == '\0') {
                shown += "\\0";
            } else {
                shown += c;
            }
        }
        *os << "{" << shown << ", " << row.area << ", " << row.record << "}";
    }
};

// The name padded with NULs to 12 bytes (given names are at most 12 bytes).
Row row(std::string_view name, std::uint16_t area, std::uint16_t record) {
    std::string stored(name);
    // resize both pads a shorter name with NULs and cuts a longer one to 12 bytes, so every Row
    // built here encodes to exactly 16 bytes.
    stored.resize(kIndexNameSize, '\0');
    return Row{stored, area, record};
}

// Builds index file bytes by hand rather than with encodeIndexEntry, so old files can hold
// anything the tests want. This includes the deletion mark and bytes behind a NUL. Each name must
// already be 12 bytes long.
std::string encodeRows(const std::vector<Row>& rows) {
    std::string bytes;
    for (const Row& r : rows) {
        bytes += r.name;
        // Area then record, each with the low byte first. For example, area 0x1234 is written as
        // 0x34 then 0x12, as EncodesLittleEndianAndDecodesBack expects from the real encoder.
        bytes += static_cast<char>(r.area & 0xFF);
        bytes += static_cast<char>(r.area >> 8);
        bytes += static_cast<char>(r.record & 0xFF);
        bytes += static_cast<char>(r.record >> 8);
    }
    return bytes;
}

// Decodes a whole index file; a length that is not a multiple of 16 is a fault.
std::vector<Row> decodeRows(const std::string& bytes) {
    // A trailing partial entry is reported here but still skipped by the loop below. Callers
    // therefore see only the whole entries.
    EXPECT_EQ(bytes.size() % kIndexEntrySize, 0u) << "index file of " << bytes.size() << " bytes";
    std::vector<Row> rows;
    // The condition keeps the last read inside the string. With 40 bytes, entries start at 0 and
    // 16 and the 8 leftover bytes are dropped.
    for (std::size_t at = 0; at + kIndexEntrySize <= bytes.size(); at += kIndexEntrySize) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        // Bytes 12 and 13 are the area and bytes 14 and 15 the record, both little-endian. The
        // name is kept with every byte, including any behind a NUL.
        rows.push_back(Row{bytes.substr(at, kIndexNameSize),
                           static_cast<std::uint16_t>(p[12] | p[13] << 8),
                           static_cast<std::uint16_t>(p[14] | p[15] << 8)});
    }
    return rows;
}

struct SortedRows {
    std::vector<Row> all;     // as MaxFiles.Idx holds them
    std::vector<Row> unique;  // as UniFiles.Idx holds them
};

// The old entries in file order, then the run's: sorted by the index order as the
// standard sort leaves them, so that equal entries keep the places they always had.
SortedRows sortedAsOneSort(const std::vector<Row>& old, const std::vector<Row>& added) {
    // All entries are pushed before any pointer is taken. That way the vector never reallocates
    // under the pointers in order.
    std::vector<IndexEntry> entries;
    for (const std::vector<Row>* rows : {&old, &added}) {
        for (const Row& r : *rows) {
            IndexEntry e{};
            std::copy(r.name.begin(), r.name.end(), e.name.begin());
            e.areaNumber = r.area;
            e.recordNumber = r.record;
            entries.push_back(e);
        }
    }
    // The pointers are sorted instead of the entries themselves. Old entries come first and this
    // run's after, the same arrangement the written files are required to match byte for byte,
    // ties included.
    std::vector<const IndexEntry*> order;
    for (const IndexEntry& e : entries) order.push_back(&e);
    std::sort(order.begin(), order.end(),
              [](const IndexEntry* a, const IndexEntry* b) { return indexEntryLess(*a, *b); });
    SortedRows sorted;
    // The unique list takes the first entry of each run of equal names in sorted order.
    // compareIndexNames stops at a common NUL, so two names that differ only behind a NUL count as
    // one name.
    const IndexEntry* lastUnique = nullptr;
    for (const IndexEntry* e : order) {
        const Row r{std::string(e->name.data(), kIndexNameSize), e->areaNumber, e->recordNumber};
        if (lastUnique == nullptr || compareIndexNames(lastUnique->name, e->name) != 0) {
            sorted.unique.push_back(r);
            lastUnique = e;
        }
        sorted.all.push_back(r);
    }
    return sorted;
}

// Each test gets a fresh temporary folder mapped as drive T. The members are built in declaration
// order, so the folder exists before the mapping; they are destroyed in reverse, so the mapping
// goes first.
class IndexFilesTest : public ::testing::Test {
  protected:
    // Faults armed by a test through platform::armFaultsFromSpec must not outlive it.
    void TearDown() override { platform::clearFaults(); }

    std::vector<Row> readRows(std::string_view name) const {
        return decodeRows(testing::readFile(dir / name));
    }
    bool exists(std::string_view name) const { return fs::exists(dir / name); }

    // The accumulator is given these DOS paths, while the test reads the same files back through
    // the host path dir / name.
    static constexpr std::string_view kMax = "T:\\MaxFiles.Idx";
    static constexpr std::string_view kUni = "T:\\UniFiles.Idx";

    testing::ScopedRetryWait wait{1};
    testing::TempDir dir;
    testing::DriveMapping drive{'T', dir.path()};
};

// Each row gives an input and its exact 12 stored bytes. The cases show that only a to z is
// upper-cased: braces, tilde and bytes above 0x7F pass through unchanged. An embedded NUL ends the
// name, and an empty name stores twelve NULs.
TEST(IndexEntryTest, NameIsCutUpperCasedForAToZOnlyAndNulFilled) {
    const struct {
        std::string_view input;
        std::string_view stored;  // 12 bytes
    } rows[] = {
        {"readme.txt", std::string_view("README.TXT\0\0", 12)},
        {"README.TXT", std::string_view("README.TXT\0\0", 12)},
        {"longfilename.zip", "LONGFILENAME"},
        {"abcdefghijkl", "ABCDEFGHIJKL"},
        {"x", std::string_view("X\0\0\0\0\0\0\0\0\0\0\0", 12)},
        {"\x84mlaut{~}.z", std::string_view("\x84MLAUT{~}.Z\0", 12)},
        {std::string_view("ab\0cd", 5), std::string_view("AB\0\0\0\0\0\0\0\0\0\0", 12)},
        {"", std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0", 12)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        const auto name = indexName(r.input);
        EXPECT_EQ(std::string_view(name.data(), name.size()), r.stored);
    }
}

// The reference works one byte at a time. For length 16 with no NUL, the first twelve letters are
// stored upper-cased; for a NUL at place 3, "ABC" is stored followed by nine NULs.
TEST(IndexEntryTest, TextsOfEveryLengthWithANulAnywhereAreCutWhereTheyEnd) {
    // The stored name, byte by byte: up to twelve bytes, up to the first NUL, folded.
    const auto byteByByte = [](std::string_view text) {
        std::string stored(kIndexNameSize, '\0');
        for (std::size_t i = 0; i < std::min(text.size(), kIndexNameSize) && text[i] != '\0'; ++i) {
            stored[i] = platform::foldAZ(text[i]);
        }
        return stored;
    };
    const std::string letters = "abcdefghijklmnop";
    // This covers every length from 0 to 16 (shorter than, equal to and longer than 12) and every
    // NUL position. nul equal to length means the text has no NUL.
    for (std::size_t length = 0; length <= letters.size(); ++length) {
        for (std::size_t nul = 0; nul <= length; ++nul) {  // nul == length: none
            std::string text = letters.substr(0, length);
            if (nul < length) text[nul] = '\0';
            SCOPED_TRACE("length " + std::to_string(length) + ", NUL at " + std::to_string(nul));
            const auto stored = indexName(text);
            EXPECT_EQ(std::string(stored.data(), stored.size()), byteByByte(text));
        }
    }
}

// 255 values times 12 places gives 3060 names. Each one is compared with platform::foldAZ applied
// byte by byte, which is the rule indexName must match.
TEST(IndexEntryTest, EveryByteValueFoldsAsTheOneCaseRuleAtEveryPlace) {
    // The name is folded a word at a time: each of the 255 non-NUL byte values, at
    // each of the twelve places, beside neighbours that sit at the edges of a to z.
    const char neighbours[] = {'`', 'a', 'z', '{', '\x80', '\xE1', '\xFA', '\xFF', '@', 'Z'};
    // The neighbour pattern is shifted by value, so each byte value meets a different mix of the
    // bytes just outside and just inside the letter ranges.
    for (int value = 1; value < 256; ++value) {
        for (std::size_t at = 0; at < kIndexNameSize; ++at) {
            std::string name(kIndexNameSize, 'a');
            for (std::size_t i = 0; i < name.size(); ++i) {
                name[i] = neighbours[(i + static_cast<std::size_t>(value)) % sizeof neighbours];
            }
            name[at] = static_cast<char>(value);
            std::string expected = name;
            for (char& c : expected) c = platform::foldAZ(c);
            const auto stored = indexName(name);
            // ASSERT stops at the first mismatch instead of reporting thousands of them.
            ASSERT_EQ(std::string(stored.data(), stored.size()), expected)
                << "byte " << value << " at " << at;
        }
    }
}

TEST(IndexEntryTest, EncodesLittleEndianAndDecodesBack) {
    const IndexEntry entry = makeIndexEntry("file.zip", 0x1234, 0xBEEF);
    const IndexEntryBytes bytes = encodeIndexEntry(entry);
    // Twelve name bytes, NUL-padded and upper-cased, followed by area 0x1234 and record 0xBEEF,
    // each low byte first.
    const std::string expected("FILE.ZIP\0\0\0\0\x34\x12\xEF\xBE", 16);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

    const IndexEntry back = decodeIndexEntry(bytes);
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.areaNumber, 0x1234);
    EXPECT_EQ(back.recordNumber, 0xBEEF);
}

// Only the sign of compareIndexNames is checked, so any magnitude the function returns is
// accepted.
TEST(IndexEntryTest, NameOrderStopsAtACommonNulAndComparesUnsigned) {
    const struct {
        std::string_view a;
        std::string_view b;
        int sign;
    } rows[] = {
        {"ABC", "ABC.ZIP", -1},  // NUL below the dot
        {"ABC.ZIP", "ABC", 1},
        {std::string_view("ABC\0XYZ", 7), "ABC", 0},  // what follows a common NUL is ignored
        {"ABCDEFGHIJKL", "ABCDEFGHIJKL", 0},          // no terminator at all
        {"A\x80", "AZ", 1},                           // bytes are unsigned
        {"ABD", "ABC", 1},
        {"", "A", -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + std::string(r.b));
        std::array<char, kIndexNameSize> a{};
        std::array<char, kIndexNameSize> b{};
        std::copy(r.a.begin(), r.a.end(), a.begin());
        std::copy(r.b.begin(), r.b.end(), b.begin());
        const int result = compareIndexNames(a, b);
        // (result > 0) - (result < 0) maps any int to -1, 0 or 1, so it can be compared with the
        // table's sign.
        EXPECT_EQ((result > 0) - (result < 0), r.sign);
    }
}

// The reference is strcmp-like over 12 bytes: the first differing byte decides, compared unsigned,
// and a shared NUL ends the comparison as equal. 200000 random pairs from a six-byte alphabet are
// checked against it.
TEST(IndexEntryTest, NameOrderAgreesWithAByteByByteComparisonEverywhere) {
    // Few distinct bytes, so that NULs, equal runs and high bytes meet at every place.
    const char alphabet[] = {'\0', 'A', 'B', '.', '\x80', '\xFF'};
    std::mt19937 random(12);
    for (int round = 0; round < 200000; ++round) {
        std::array<char, kIndexNameSize> a{};
        std::array<char, kIndexNameSize> b{};
        for (std::size_t i = 0; i < kIndexNameSize; ++i) {
            a[i] = alphabet[random() % 6];
            // Mostly equal bytes, so that the first difference falls anywhere.
            b[i] = random() % 4 == 0 ? alphabet[random() % 6] : a[i];
        }
        // Identical arrays with no NUL run all 12 places and stay 0, like the "no terminator" row
        // of the table above.
        int expected = 0;
        for (std::size_t i = 0; i < kIndexNameSize; ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x != y) {
                expected = x < y ? -1 : 1;
                break;
            }
            // Here x equals y, so both names end at the same place. Whatever follows is ignored.
            if (x == 0) break;
        }
        const int result = compareIndexNames(a, b);
        ASSERT_EQ((result > 0) - (result < 0), expected)
            << std::string(a.data(), a.size()) << " vs " << std::string(b.data(), b.size());
    }
}

// 2500 entries fill two blocks of 1024 and part of a third. Holding a pointer to entry 0 shows
// that later blocks never move earlier entries.
TEST(IndexAccumulatorTest, EntriesStayPutAcrossBlocksAndTheDeletionMarkIsRefused) {
    IndexAccumulator index;
    const IndexEntry* first = nullptr;
    for (std::uint32_t i = 0; i < 2500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05u.zip", i);
        // The record number i fits 16 bits because i stays below 2500.
        ASSERT_TRUE(index.addEntry(name, static_cast<std::uint16_t>(i % 7), i & 0xFFFF));
        if (i == 0) first = &index.entry(0);
    }
    // Refused adds leave entryCount unchanged, so the count checked below is still 2500.
    EXPECT_FALSE(index.addEntry("x.zip", kNoAreaNumber, 0));
    EXPECT_FALSE(index.addAreaNumber(kNoAreaNumber));
    // 65534 is the highest accepted area number; only 65535 is refused.
    EXPECT_TRUE(index.addAreaNumber(65534));
    EXPECT_EQ(index.entryCount(), 2500u);
    EXPECT_EQ(index.areaNumbers().count(), 1u);

    EXPECT_EQ(&index.entry(0), first);
    for (std::uint32_t i : {0u, 999u, 1000u, 1999u, 2000u, 2499u}) {
        SCOPED_TRACE(i);
        char name[16];
        std::snprintf(name, sizeof name, "F%05u.ZIP", i);
        // Only the first 10 bytes are compared, the length of "F00000.ZIP"; the rest of the name
        // is NUL padding.
        EXPECT_EQ(std::string(index.entry(i).name.data(), 10), name);
        EXPECT_EQ(index.entry(i).areaNumber, i % 7);
        EXPECT_EQ(index.entry(i).recordNumber, i);
    }
}

// The expected order shows the rules in effect. ABC comes before ABC.ZIP because NUL sorts below
// the dot. Both long names are cut to the same LONGFILENAME and then ordered by area, 3 before 5.
// Areas compare as numbers, so 7 comes before 300. The three README spellings fold to one name,
// and the 0x84 byte sorts after Z because bytes compare unsigned.
TEST_F(IndexFilesTest, FullRunSortsByNameThenAreaAndUniqueKeepsTheSmallestArea) {
    IndexAccumulator index;
    const struct {
        std::string_view name;
        std::uint16_t area;
        std::uint16_t record;
    } added[] = {
        {"readme.txt", 7, 0},        {"ABC.ZIP", 7, 1},    {"ABC", 2, 0},
        {"README.TXT", 2, 1},        {"Readme.Txt", 5, 0}, {"LONGFILENAME1.ZIP", 5, 1},
        {"LONGFILENAME2.ZIP", 3, 0}, {"zeta", 0, 0},       {"\x84.zip", 1, 0},
        {"ABC.ZIP", 300, 2},
    };
    for (const auto& a : added) ASSERT_TRUE(index.addEntry(a.name, a.area, a.record));

    ASSERT_EQ(index.writeIndex(0, kMax, kUni), 0);

    EXPECT_EQ(readRows("MaxFiles.Idx"), (std::vector<Row>{
                                            row("ABC", 2, 0),
                                            row("ABC.ZIP", 7, 1),
                                            row("ABC.ZIP", 300, 2),
                                            row("LONGFILENAME", 3, 0),
                                            row("LONGFILENAME", 5, 1),
                                            row("README.TXT", 2, 1),
                                            row("README.TXT", 5, 0),
                                            row("README.TXT", 7, 0),
                                            row("ZETA", 0, 0),
                                            row("\x84.ZIP", 1, 0),
                                        }));
    // The unique file keeps the first entry of each name in sorted order, so README.TXT keeps area
    // 2 and ABC.ZIP keeps area 7.
    EXPECT_EQ(readRows("UniFiles.Idx"), (std::vector<Row>{
                                            row("ABC", 2, 0),
                                            row("ABC.ZIP", 7, 1),
                                            row("LONGFILENAME", 3, 0),
                                            row("README.TXT", 2, 1),
                                            row("ZETA", 0, 0),
                                            row("\x84.ZIP", 1, 0),
                                        }));
}

TEST_F(IndexFilesTest, WritesTheEntriesFromAStartPositionOnly) {
    IndexAccumulator index;
    index.addEntry("b.zip", 1, 0);
    index.addEntry("a.zip", 1, 1);
    // start is 2, so from = start writes positions 2 to 4 and leaves out area 1's two entries.
    const std::uint32_t start = index.entryCount();
    index.addEntry("d.zip", 2, 0);
    index.addEntry("c.zip", 2, 1);
    index.addEntry("c.zip", 2, 2);

    const struct {
        std::int32_t from;
        int result;
        std::vector<Row> written;  // when result is 0
    } rows[] = {
        {static_cast<std::int32_t>(start),
         0,
         {row("C.ZIP", 2, 1), row("C.ZIP", 2, 2), row("D.ZIP", 2, 0)}},
        {4, 0, {row("C.ZIP", 2, 2)}},
        {5, 0, {}},    // at the end: an empty file
        {900, 0, {}},  // beyond the end: the same
        {-2, -1, {}},  // no such start
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.from);
        // The file is removed before each case, so the refused case can check that no file is
        // created.
        fs::remove(dir / "AREA.IDX");
        ASSERT_EQ(index.writeIndex(r.from, "T:\\AREA.IDX", std::nullopt), r.result);
        if (r.result == 0) {
            std::vector<Row> got = readRows("AREA.IDX");
            // Entries equal in name and area come in no fixed order.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, r.written);
        } else {
            EXPECT_FALSE(exists("AREA.IDX"));
        }
        // Without a uniquePath, writeIndex never creates UniFiles.Idx, whatever the outcome.
        EXPECT_FALSE(exists("UniFiles.Idx"));
    }
}

// A full write with no entries still replaces both files, with empty ones; it does not delete
// them.
TEST_F(IndexFilesTest, AFullRunWithoutEntriesEmptiesBothFiles) {
    dir.write("MaxFiles.Idx", encodeRows({row("OLD.ZIP", 1, 1)}));
    dir.write("UniFiles.Idx", encodeRows({row("OLD.ZIP", 1, 1)}));
    IndexAccumulator index;
    // from = 0 equals entryCount() here, so nothing is written, but each file is still replaced
    // whole.
    ASSERT_EQ(index.writeIndex(0, kMax, kUni), 0);
    EXPECT_TRUE(exists("MaxFiles.Idx"));
    EXPECT_EQ(fs::file_size(dir / "MaxFiles.Idx"), 0u);
    EXPECT_EQ(fs::file_size(dir / "UniFiles.Idx"), 0u);
}

// Only areas registered through addAreaNumber count as compiled. Area 9 is registered but given no
// entries, so its old entries vanish. Entries already marked 65535 are dropped even though that
// area was never compiled.
TEST_F(IndexFilesTest, MergeKeepsOtherAreasAndDropsTheCompiledAreasAndDeletedEntries) {
    // This run compiled areas 3 and 9; area 9 turned out to have no files.
    const std::vector<Row> runRows = {row("NEW.ZIP", 3, 0), row("OTHER.ZIP", 3, 1)};
    const std::string oldEntries = encodeRows({
        row("OLD1.ZIP", 1, 17),
        row("NEW.ZIP", 3, 5),       // compiled area: replaced
        row("GONE.ZIP", 9, 0),      // compiled area without files: gone
        row("KEEP.ZIP", 4, 65534),  // other area: kept with its record number
        row("DEAD.ZIP", 65535, 1),  // already deleted
        row("NEW.ZIP", 2, 40),
    });
    // The merged result is sorted as one list. NEW.ZIP of old area 2 comes before this run's
    // NEW.ZIP of area 3 because area breaks the name tie.
    const std::vector<Row> mergedAll = {
        row("KEEP.ZIP", 4, 65534), row("NEW.ZIP", 2, 40),  row("NEW.ZIP", 3, 0),
        row("OLD1.ZIP", 1, 17),    row("OTHER.ZIP", 3, 1),
    };
    // The run's NEW.ZIP in area 3 is left out of the unique file because old area 2 has the same
    // name and sorts first.
    const std::vector<Row> uniqueAll = {
        row("KEEP.ZIP", 4, 65534),
        row("NEW.ZIP", 2, 40),
        row("OLD1.ZIP", 1, 17),
        row("OTHER.ZIP", 3, 1),
    };
    const struct {
        const char* what;
        std::string old;
        std::vector<Row> merged;
        std::vector<Row> unique;
    } rows[] = {
        {"old entries of other areas kept", oldEntries, mergedAll, uniqueAll},
        {"incomplete last entry ignored", oldEntries + std::string("PART.ZIP\0\0\0", 11), mergedAll,
         uniqueAll},
        {"shorter than one entry is empty", std::string("OLD1.ZIP\0\0\0\0\1\0\1", 15), runRows,
         runRows},
        {"empty old file", "", runRows, runRows},
        {"bytes behind a name's NUL kept as they are",
         encodeRows({Row{std::string("OLD\0junk\0\0\0\0", 12), 1, 2}}),
         {row("NEW.ZIP", 3, 0), Row{std::string("OLD\0junk\0\0\0\0", 12), 1, 2},
          row("OTHER.ZIP", 3, 1)},
         {row("NEW.ZIP", 3, 0), Row{std::string("OLD\0junk\0\0\0\0", 12), 1, 2},
          row("OTHER.ZIP", 3, 1)}},
    };
    // Each case rewrites the old file and uses a fresh accumulator, so the cases do not affect one
    // another.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        dir.write("MaxFiles.Idx", r.old);
        IndexAccumulator index;
        index.addAreaNumber(3);
        index.addEntry("new.zip", 3, 0);
        index.addEntry("other.zip", 3, 1);
        // Area 9 is registered after its entries would have come, with none, so only its old
        // entries are affected.
        index.addAreaNumber(9);

        ASSERT_EQ(index.writeIndex(kMergeWithExisting, kMax, kUni), 0);
        EXPECT_EQ(readRows("MaxFiles.Idx"), r.merged);
        EXPECT_EQ(readRows("UniFiles.Idx"), r.unique);
    }
}

// A merge needs the old entries. If the old file is missing or cannot be opened, writeIndex
// returns -1 before either file is replaced.
TEST_F(IndexFilesTest, MergeWithoutAReadableOldIndexTouchesNeitherFile) {
    const std::string oldUnique = encodeRows({row("OLD.ZIP", 1, 1)});
    const struct {
        const char* what;
        std::function<platform::FileHandle(const testing::TempDir&)> setUp;
    } rows[] = {
        {"no old index", [](const testing::TempDir&) { return platform::FileHandle(); }},
        {"old index held with all sharing denied",
         [](const testing::TempDir& d) {
             d.write("MaxFiles.Idx", encodeRows({row("OLD.ZIP", 1, 1)}));
             // The handle is held with DenyAll until after writeIndex, so the accumulator's
             // retried opens keep failing. The ScopedRetryWait of the fixture governs those
             // retries.
             return platform::openFile("T:\\MaxFiles.Idx", {platform::Access::ReadWrite, false,
                                                            false, ShareMode::DenyAll});
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Removing first means the "no old index" case starts with no file, while the other case
        // writes its own.
        fs::remove(dir / "MaxFiles.Idx");
        dir.write("UniFiles.Idx", oldUnique);
        platform::FileHandle holder = r.setUp(dir);

        IndexAccumulator index;
        index.addAreaNumber(1);
        index.addEntry("new.zip", 1, 0);
        EXPECT_EQ(index.writeIndex(kMergeWithExisting, kMax, kUni), -1);
        // Windows lets no one read a file held with all sharing denied, this test included.
        const bool held = holder.valid();
        // The holder is closed before the files are read back, because the test's own read is
        // denied as well while the handle is open.
        holder = platform::FileHandle();
        EXPECT_EQ(testing::readFile(dir / "UniFiles.Idx"), oldUnique);
        if (held) {
            EXPECT_EQ(testing::readFile(dir / "MaxFiles.Idx"), oldUnique);
        } else {
            EXPECT_FALSE(exists("MaxFiles.Idx"));
        }
    }
}

// Each case breaks one of the two files, through a read-only file or an armed fault on one
// operation. The test requires writeIndex to return -1 and leave both files byte for byte as they
// were, whether or not there are entries to write.
TEST_F(IndexFilesTest, AFailureOfEitherIndexFileLeavesBothAsTheyWere) {
    const std::string oldBytes = encodeRows({row("OLD.ZIP", 1, 1)});
    const struct {
        const char* what;
        bool withEntries;
        const char* readOnly;  // an existing read-only file, or none
        const char* fault;     // armed before the write, or none
    } rows[] = {
        {"read-only index file", true, "MaxFiles.Idx", nullptr},
        {"read-only index file, no entries", false, "MaxFiles.Idx", nullptr},
        {"read-only unique file", true, "UniFiles.Idx", nullptr},
        {"read-only unique file, no entries", false, "UniFiles.Idx", nullptr},
        {"index write fails", true, nullptr, "write:MaxFiles.Idx:1"},
        {"index close fails", true, nullptr, "close:MaxFiles.Idx:1"},
        {"unique write fails", true, nullptr, "write:UniFiles.Idx:1"},
        {"unique close fails, no entries", false, nullptr, "close:UniFiles.Idx:1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* name : {"MaxFiles.Idx", "UniFiles.Idx"}) {
            if (exists(name)) {
                // A previous case may have left this file read-only. Write permission is restored
                // so dir.write can reset it.
                fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
            }
            dir.write(name, oldBytes);
        }
        if (r.readOnly != nullptr) {
            fs::permissions(dir / r.readOnly, fs::perms::owner_write, fs::perm_options::remove);
        }
        if (r.fault != nullptr) {
            ASSERT_TRUE(platform::armFaultsFromSpec(r.fault));
        }

        IndexAccumulator index;
        if (r.withEntries) index.addEntry("new.zip", 1, 0);
        // from = 0 is a full write, so nothing is read from the old file and the failure can only
        // come from replacing a file.
        EXPECT_EQ(index.writeIndex(0, kMax, kUni), -1);
        platform::clearFaults();

        EXPECT_EQ(testing::readFile(dir / "MaxFiles.Idx"), oldBytes);
        EXPECT_EQ(testing::readFile(dir / "UniFiles.Idx"), oldBytes);
        // No temporary .new file of either replacement may be left behind after the failure.
        EXPECT_FALSE(exists(".MaxFiles.Idx.new"));
        EXPECT_FALSE(exists(".UniFiles.Idx.new"));
    }
}

// A merge with nothing compiled and no entries keeps every whole entry of the old file. Cutting
// the file at each length checks that a partial last entry is silently dropped.
TEST_F(IndexFilesTest, AnIndexCutAtAnyLengthMergesToItsCompleteEntries) {
    IndexAccumulator full;
    full.addEntry("delta.zip", 4, 3);
    full.addEntry("alpha.zip", 2, 0);
    full.addEntry("charlie", 1, 65534);
    full.addEntry("alpha.zip", 1, 9);
    full.addEntry("bravo.lzh", 300, 1);
    // No uniquePath is given here, so only MaxFiles.Idx is written to be cut up below.
    ASSERT_EQ(full.writeIndex(0, kMax, std::nullopt), 0);
    const std::string written = testing::readFile(dir / "MaxFiles.Idx");
    // The written file decodes back to exactly the entries added, in order.
    ASSERT_EQ(decodeRows(written), (std::vector<Row>{
                                       row("ALPHA.ZIP", 1, 9),
                                       row("ALPHA.ZIP", 2, 0),
                                       row("BRAVO.LZH", 300, 1),
                                       row("CHARLIE", 1, 65534),
                                       row("DELTA.ZIP", 4, 3),
                                   }));

    // Lengths run from 0 to 80, the whole file, so every cut inside every entry is tried,
    // including cuts right at entry boundaries.
    for (std::size_t length = 0; length <= written.size(); ++length) {
        SCOPED_TRACE(length);
        dir.write("MaxFiles.Idx", written.substr(0, length));
        IndexAccumulator nothingNew;
        ASSERT_EQ(nothingNew.writeIndex(kMergeWithExisting, kMax, kUni), 0);
        // This rounds down to whole entries. For example, length 40 gives 32, which is two
        // entries; both are ALPHA.ZIP, so uniqueCounts[2] is 1.
        const std::size_t complete = length / kIndexEntrySize * kIndexEntrySize;
        EXPECT_EQ(testing::readFile(dir / "MaxFiles.Idx"), written.substr(0, complete));
        // ALPHA.ZIP comes twice: the unique file has one name fewer from two entries on.
        const std::size_t uniqueCounts[] = {0, 1, 1, 2, 3, 4};
        EXPECT_EQ(readRows("UniFiles.Idx").size(), uniqueCounts[complete / kIndexEntrySize]);
    }
}

// Random area numbers may repeat among the 60, and about one old entry in 50 carries the deletion
// mark. The expected result is computed by marking each old entry against every run area,
// independently of AreaNumberList.
TEST_F(IndexFilesTest, MergeDropsExactlyWhatTestingEveryAreaOfTheRunWouldDrop) {
    std::mt19937 random(20240229);
    std::vector<Row> old;
    for (int i = 0; i < 5000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%04u.ZIP", static_cast<unsigned>(random() % 3000));
        const std::uint16_t area =
            random() % 50 == 0 ? kNoAreaNumber : static_cast<std::uint16_t>(random() % 200);
        old.push_back(row(name, area, static_cast<std::uint16_t>(random())));
    }
    dir.write("MaxFiles.Idx", encodeRows(old));

    IndexAccumulator index;
    std::vector<std::uint16_t> runAreas;
    for (int i = 0; i < 60; ++i) {
        runAreas.push_back(static_cast<std::uint16_t>(random() % 200));
        index.addAreaNumber(runAreas.back());
    }
    // No entries are added, so the merged file holds only the old entries that survive.
    ASSERT_EQ(index.writeIndex(kMergeWithExisting, kMax, std::nullopt), 0);

    // Every old entry against every area number of the run.
    std::vector<Row> expected;
    // r is a copy, so marking it does not change old.
    for (Row r : old) {
        for (std::uint16_t area : runAreas) {
            if (r.area == area) r.area = kNoAreaNumber;
        }
        if (r.area != kNoAreaNumber) expected.push_back(r);
    }
    std::vector<Row> got = readRows("MaxFiles.Idx");
    // Only name and area order is checked, because entries tied in both may keep any relative
    // order. The multisets are then compared after sorting.
    ASSERT_TRUE(std::is_sorted(got.begin(), got.end(), [](const Row& a, const Row& b) {
        return std::tie(a.name, a.area) < std::tie(b.name, b.area);
    }));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(IndexFilesTest, WrittenOrderIsTheSortOfTheEntriesByTheNameOrderTiesIncluded) {
    // Names that share long prefixes, end at every length, carry bytes behind a NUL
    // (an old index written by anything) and bytes of 0x80 and above; few areas, so
    // that equal names in one area (ties) come up too.
    std::mt19937 random(7);
    const char alphabet[] = {'A', 'B', '.', '\0', '\x84', '\xFF', 'Z'};
    // Names are filled up to a random length and then, at random, also behind it. The bytes behind
    // a NUL reach only the old file written by hand.
    const auto name = [&] {
        std::string n(kIndexNameSize, '\0');
        const std::size_t length = random() % (kIndexNameSize + 1);
        for (std::size_t i = 0; i < kIndexNameSize; ++i) {
            // About one byte in four past the length is filled. Since the byte at the length is
            // NUL or a nonzero random byte, names of every shape appear.
            if (i < length || random() % 4 == 0) n[i] = alphabet[random() % sizeof alphabet];
        }
        return n;
    };
    std::vector<Row> old;
    for (std::uint16_t i = 0; i < 3000; ++i) {
        old.push_back(Row{name(), static_cast<std::uint16_t>(random() % 4), i});
    }
    dir.write("MaxFiles.Idx", encodeRows(old));
    IndexAccumulator index;
    index.addAreaNumber(7);
    std::vector<Row> added;
    for (std::uint16_t i = 0; i < 3000; ++i) {
        std::string n = name();
        // The added name is cut at its first NUL (npos leaves it whole), because indexName would
        // stop there anyway and the Row must match what is stored.
        n.resize(std::min(n.find('\0'), n.size()));
        index.addEntry(n, 7, i);
        added.push_back(row(n, 7, i));
    }
    ASSERT_EQ(index.writeIndex(kMergeWithExisting, kMax, kUni), 0);

    // The expected order treats old and added entries as one sort, ties included; the test
    // requires the written files to equal it byte for byte.
    const SortedRows expected = sortedAsOneSort(old, added);
    EXPECT_EQ(readRows("MaxFiles.Idx"), expected.all);
    EXPECT_EQ(readRows("UniFiles.Idx"), expected.unique);
}

TEST_F(IndexFilesTest, TheWholeIndexFromTheAreasRunsIsTheSortOfEverything) {
    // The areas' own index files are written first, as a run does; the whole index
    // then comes from their sorted runs, with what no area file covered, and the old
    // entries kept, sorted on the spot. Ties (the same name twice in one area) give
    // the order of one sort of everything too.
    struct Case {
        const char* what;
        bool ties;          // names repeated within an area
        bool merge;         // a selective run: merged with an old index
        int unwrittenArea;  // an area whose own index is not written (-1: none)
        bool keepLast;      // the last area keeps its old entries, after its runs
    };
    // The cases cover runs with and without ties, full writes and merges, an area that leaves no
    // sorted run (in the middle or first), and a last area whose entries are taken back.
    const Case cases[] = {
        {"every area written", false, false, -1, false},
        {"ties", true, false, -1, false},
        {"merged with the old index", false, true, -1, false},
        {"merged, with ties", true, true, -1, false},
        {"an area not written in the middle", false, false, 2, false},
        {"the first area not written", false, true, 0, false},
        {"the last area keeps its old entries", false, true, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(11);
        // With the same seed for every case, each case gets the same name sequence; with ties,
        // only 30 numbers are drawn, so names repeat inside an area.
        const auto name = [&] {
            // Eight-byte prefixes that often agree, so that the bytes behind them count.
            std::string n = "FILE" + std::to_string(random() % (c.ties ? 30 : 100000));
            n += random() % 2 == 0 ? ".ZIP" : ".ARJ";
            return n;
        };
        std::vector<Row> old;
        for (std::uint16_t i = 0; i < 200; ++i) {
            old.push_back(row(name(), static_cast<std::uint16_t>(100 + i % 7), i));
        }
        // This entry's area 5 is compiled by this run, so a merge drops it. It is erased from the
        // expectation just below, after the file holding it has been written.
        old.push_back(row(name(), 5, 1));  // an area of this run: dropped
        dir.write("MaxFiles.Idx", encodeRows(old));
        std::erase_if(old, [](const Row& r) { return r.area == 5; });

        IndexAccumulator index;
        std::vector<Row> added;
        for (int area = 0; area < 6; ++area) {
            // The first area is numbered 9 and the rest 1 to 5, so areas are not added in number
            // order.
            const auto number = static_cast<std::uint16_t>(area == 0 ? 9 : area);
            index.addAreaNumber(number);
            const std::uint32_t start = index.entryCount();
            for (std::uint16_t i = 0; i < 150; ++i) {
                const std::string n = name();
                index.addEntry(n, number, i);
                added.push_back(row(n, number, i));
            }
            if (area != c.unwrittenArea) {
                const std::string path = "T:\\AREA" + std::to_string(area) + ".IDX";
                // Writing an area's index from its start position also records its sorted order as
                // a run that the whole-store write can merge later.
                ASSERT_EQ(index.writeIndex(static_cast<std::int32_t>(start), path, std::nullopt),
                          0);
                std::vector<Row> own(added.end() - 150, added.end());
                EXPECT_EQ(readRows("AREA" + std::to_string(area) + ".IDX"),
                          sortedAsOneSort({}, own).all);
            }
            // keepOldEntries takes back the area's 150 entries. The expectation drops them too,
            // and the old file's area 5 entries are kept instead.
            if (c.keepLast && area == 5) {
                index.keepOldEntries(number, start);
                added.resize(added.size() - 150);
            }
        }
        // The old file is rewritten with 20 area 5 entries after the area was added; a kept area
        // keeps exactly those.
        if (c.keepLast) {
            // The old index's entries of the kept area stay.
            std::vector<Row> withKept;
            for (std::uint16_t i = 0; i < 20; ++i) withKept.push_back(row(name(), 5, i));
            old.insert(old.end(), withKept.begin(), withKept.end());
            dir.write("MaxFiles.Idx", encodeRows(old));
        }
        // A full write ignores the old file, apart from kept areas, which only the merge cases
        // use.
        if (!c.merge) old.clear();
        // This guards the case table: keepLast is only meaningful together with merge.
        if (!c.merge && c.keepLast) FAIL() << "a kept area is tested in a merge";

        ASSERT_EQ(index.writeIndex(c.merge ? kMergeWithExisting : 0, kMax, kUni), 0);
        const SortedRows expected = sortedAsOneSort(old, added);
        EXPECT_EQ(readRows("MaxFiles.Idx"), expected.all);
        EXPECT_EQ(readRows("UniFiles.Idx"), expected.unique);
    }
}

// Area numbers count down as areas are added, so the run order differs from the area order.
TEST_F(IndexFilesTest, TheMergeOfTheAreasRunsGivesOneSortWhateverTheirShape) {
    // How many runs the whole index merges, how long each is (an empty area makes
    // none), and how their names interleave: the merge's result is the sort of all.
    enum class Names { Random, Disjoint, SharedPrefix };
    struct Case {
        const char* what;
        std::vector<std::uint16_t> sizes;  // entries of each area, in turn
        Names names;
    };
    const std::vector<std::uint16_t> seventeen(17, 9);
    std::vector<std::uint16_t> oneLongManyShort{500};
    oneLongManyShort.resize(40, 1);
    // Run counts range from 1 to 40, lengths from 0 to 500, and names range from fully
    // interleaved, to disjoint and already in order, to names equal in their first eight bytes.
    const Case cases[] = {
        {"one run", {50}, Names::Random},
        {"two runs", {30, 31}, Names::Random},
        {"three runs", {20, 1, 20}, Names::Random},
        {"unequal runs and empty areas", {1, 40, 0, 7, 300, 0}, Names::Random},
        {"seventeen runs", seventeen, Names::Random},
        {"one long run and many of one entry", oneLongManyShort, Names::Random},
        {"each run after the one before", {10, 10, 10, 10, 10}, Names::Disjoint},
        {"names alike in their first eight bytes", {25, 3, 60, 12}, Names::SharedPrefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(5);
        IndexAccumulator index;
        std::vector<Row> added;
        for (std::size_t area = 0; area < c.sizes.size(); ++area) {
            // With 6 sizes, the areas are numbered 6, 5, 4, 3, 2, 1.
            const auto number = static_cast<std::uint16_t>(c.sizes.size() - area);
            index.addAreaNumber(number);
            const std::uint32_t start = index.entryCount();
            // Distinct within an area: equal entries would make the whole index sort
            // everything instead of merging.
            std::set<std::string> used;
            for (std::uint16_t i = 0; i < c.sizes[area]; ++i) {
                std::string n;
                switch (c.names) {
                    case Names::Random:
                        n = std::string(1, static_cast<char>('A' + random() % 26)) +
                            std::to_string(random() % 1000000) + ".ZIP";
                        break;
                    case Names::Disjoint:
                        n = std::string(1, static_cast<char>('A' + area)) +
                            std::to_string(1000 + i) + ".ZIP";
                        break;
                    case Names::SharedPrefix:
                        n = "SAMEBYTE" + std::to_string(random() % 1000);
                        break;
                }
                // A repeated name is drawn again. At i = 0, --i wraps the unsigned counter to
                // 65535, and the loop's ++i brings it back to 0.
                if (!used.insert(n).second) {
                    --i;
                    continue;
                }
                index.addEntry(n, number, i);
                added.push_back(row(n, number, i));
            }
            // Each area's own index is written to the same file, because only the recorded run
            // matters here.
            ASSERT_EQ(
                index.writeIndex(static_cast<std::int32_t>(start), "T:\\AREA.IDX", std::nullopt),
                0);
        }
        // No ties exist, so this write merges the runs, and the result must equal one sort of
        // everything added.
        ASSERT_EQ(index.writeIndex(0, kMax, kUni), 0);
        const SortedRows expected = sortedAsOneSort({}, added);
        EXPECT_EQ(readRows("MaxFiles.Idx"), expected.all);
        EXPECT_EQ(readRows("UniFiles.Idx"), expected.unique);
    }
}

// A store as a run leaves it: areas added in turn, each with its own index written
// (a sorted run) unless told otherwise, the last one perhaps keeping its old entries.
struct Shape {
    // written = false leaves the area without a sorted run, so its entries must be sorted during
    // the whole-store write.
    struct Area {
        std::uint16_t number;
        std::vector<std::string> names;
        bool written = true;
    };
    const char* what;
    std::vector<Area> areas;
    std::vector<Row> old;  // the old MaxFiles.Idx
    bool merge = false;    // a selective run
    bool keepLast = false;
    bool ties = false;  // equal entries: the whole store is sorted instead
    // With the background merge: the most entries it takes, and whether it is to
    // have merged any runs by the end.
    std::uint32_t backgroundLimit = IndexAccumulator::kBackgroundMergeEntries;
    bool mergesInBackground = false;
};

// `count` distinct names of a random letter and number.
std::vector<std::string> randomNames(std::mt19937& random, std::size_t count) {
    // The set guarantees count distinct names, so areas built from it have no ties.
    std::set<std::string> names;
    while (names.size() < count) {
        names.insert(std::string(1, static_cast<char>('A' + random() % 26)) +
                     std::to_string(random() % 100000) + ".ZIP");
    }
    std::vector<std::string> shuffled(names.begin(), names.end());
    // Shuffling undoes the set's sorted order, so entries are not added already sorted.
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    return shuffled;
}

// Areas numbered from 1, of `sizes[a]` random names each.
std::vector<Shape::Area> randomAreas(std::mt19937& random, const std::vector<std::size_t>& sizes) {
    std::vector<Shape::Area> made;
    for (std::size_t a = 0; a < sizes.size(); ++a) {
        made.push_back({static_cast<std::uint16_t>(a + 1), randomNames(random, sizes[a])});
    }
    return made;
}

// Reuses the drive mapping and file helpers of IndexFilesTest.
class IndexThreadsTest : public IndexFilesTest {
  protected:
    // The flag is cleared even when a test fails midway, so later tests allocate normally on side
    // threads.
    void TearDown() override {
        sideAllocationsFail = false;
        IndexFilesTest::TearDown();
    }

    // Holds the raw bytes of both files and the accumulator's reports, so the results of different
    // writes can be compared after the fact.
    struct Written {
        std::string all;
        std::string unique;
        IndexAccumulator::SideWork sideWork;
        std::size_t backgroundMerged = 0;
        bool sortedWhole = false;
    };

    // The store of `shape`, its whole index written on `threads` threads, however
    // small it is; with `background`, its runs merged in the background as areas are
    // added (waited for after each area, so that what is merged does not depend on
    // timing).
    Written writeWith(const Shape& shape, unsigned threads, bool background = false,
                      const std::function<void(std::size_t area)>& afterArea = nullptr) {
        // The old file is reset, and any UniFiles.Idx left by a previous write is removed, so each
        // write starts from the shape alone.
        dir.write("MaxFiles.Idx", encodeRows(shape.old));
        fs::remove(dir / "UniFiles.Idx");
        IndexAccumulator index;
        index.setThreads(threads);
        // With a threshold of 1, even the small stores of these tests use side threads when they
        // may run.
        index.setMinEntriesForThreads(1);
        if (background) {
            index.setBackgroundMergeLimit(shape.backgroundLimit);
            // The limit must be set before the merge starts; the merge is started before any area
            // is added.
            index.startBackgroundMerge();
        }
        for (std::size_t a = 0; a < shape.areas.size(); ++a) {
            const Shape::Area& area = shape.areas[a];
            index.addAreaNumber(area.number);
            const std::uint32_t start = index.entryCount();
            for (std::size_t i = 0; i < area.names.size(); ++i) {
                index.addEntry(area.names[i], area.number, static_cast<std::uint16_t>(i));
            }
            if (area.written) {
                EXPECT_EQ(index.writeIndex(static_cast<std::int32_t>(start), "T:\\AREA.IDX",
                                           std::nullopt),
                          0);
            }
            // Only the last area may be kept, matching the rule of keepOldEntries.
            if (shape.keepLast && a + 1 == shape.areas.size()) {
                index.keepOldEntries(area.number, start);
            }
            // Waiting after each area makes the number of merged runs independent of timing. It
            // comes before afterArea, so a fault armed there hits only later work.
            index.awaitBackgroundMerge();
            if (afterArea) afterArea(a);
        }
        EXPECT_EQ(index.writeIndex(shape.merge ? kMergeWithExisting : 0, kMax, kUni), 0);
        return Written{testing::readFile(dir / "MaxFiles.Idx"),
                       testing::readFile(dir / "UniFiles.Idx"), index.sideWork(),
                       index.backgroundMergedRuns(), index.sortedWhole()};
    }
};

// Every shape is written three ways. Decoded rows must match between one and two threads, and raw
// bytes between the background write and one thread. sortedWhole must follow shape.ties in all
// three, and the reported side work must fit the shape.
TEST_F(IndexThreadsTest, TwoThreadsWriteTheBytesOfOneWhateverTheShape) {
    std::mt19937 random(3);
    const auto areas = [&](const std::vector<std::size_t>& sizes) {
        return randomAreas(random, sizes);
    };
    // Each area uses the same two names under a different number, so no entries tie, even though
    // all the names are alike.
    std::vector<Shape::Area> allEqual;
    for (std::uint16_t number = 0; number < 30; ++number) {
        allEqual.push_back({static_cast<std::uint16_t>(900 - number), {"SAME.ZIP", "SAME.ARJ"}});
    }
    std::vector<Shape::Area> notWritten = areas({40, 60, 30, 70});
    notWritten[1].written = false;
    std::vector<Shape::Area> oneTie = areas({50, 80, 20});
    // Copying one name over another in the same area creates a tie in name and area, which forces
    // the whole store to be sorted.
    oneTie[1].names[40] = oneTie[1].names[3];
    // The old entries are split between area 4 (every third one) and areas 100 to 106. The shapes
    // that keep their last area, numbered 4, keep the area 4 entries.
    std::vector<Shape::Area> kept = areas({40, 60, 30, 25});
    std::vector<Row> oldOfKept;
    for (std::uint16_t i = 0; i < 300; ++i) {
        const std::string name = randomNames(random, 1)[0];
        oldOfKept.push_back(row(name, static_cast<std::uint16_t>(i % 3 == 0 ? 4 : 100 + i % 7), i));
    }

    std::vector<Shape::Area> tieAmongMany = areas(std::vector<std::size_t>(12, 30));
    // One tie among twelve runs: the background merge may already have merged runs before the tie
    // forces a full sort.
    tieAmongMany[2].names[7] = tieAmongMany[2].names[21];
    // Area 4 is compiled by this shape, while the last area, number 20, is the one kept, so the
    // old area 4 entries are dropped here.
    std::vector<Shape::Area> manyKept = areas(std::vector<std::size_t>(20, 25));
    manyKept[3].number = 4;  // its old entries are dropped
    const std::uint32_t noLimit = IndexAccumulator::kBackgroundMergeEntries;

    // Fields in order: what, areas, old, merge, keepLast, ties, backgroundLimit,
    // mergesInBackground. Fields left out keep their defaults.
    const Shape shapes[] = {
        {"many runs",
         areas(std::vector<std::size_t>(40, 60)),
         {},
         false,
         false,
         false,
         noLimit,
         true},
        {"seventy runs: merged, and merged again",
         areas(std::vector<std::size_t>(70, 20)),
         {},
         false,
         false,
         false,
         noLimit,
         true},
        {"runs beyond the background limit",
         areas(std::vector<std::size_t>(30, 60)),
         {},
         false,
         false,
         false,
         500,
         true},
        {"a tie among runs merged in the background", tieAmongMany, {}, false, false, true},
        {"merged with the old index, many areas, the last kept", manyKept, oldOfKept, true, true,
         false, noLimit, true},
        {"one run", areas({300}), {}, false, false, false},
        {"empty areas among them", areas({0, 50, 0, 80, 0, 1}), {}, false, false, false},
        {"every name the same, the areas differ", allEqual, {}, false, false, false, noLimit, true},
        {"an area sorted on the spot", notWritten, {}, false, false, false},
        {"merged with the old index, the last area kept", kept, oldOfKept, true, true, false},
        {"the old index only, all areas kept", {{4, {}}}, oldOfKept, true, true, false},
        {"a name twice in an area", oneTie, {}, false, false, true},
        {"a tie at the splitter", {{1, {"A", "M", "M", "Z"}}}, {}, false, false, true},
        {"the splitter at the first entry", {{1, {"A"}}, {2, {"B"}}}, {}, false, false, false},
        {"the splitter at the last entry", {{1, {"A"}}, {2, {"Y", "Z"}}}, {}, false, false, false},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const Written one = writeWith(shape, 1);
        const Written two = writeWith(shape, 2);
        const Written background = writeWith(shape, 2, true);
        // Two threads are compared by decoded rows, but the background write below must match the
        // one-thread bytes exactly.
        EXPECT_EQ(decodeRows(two.all), decodeRows(one.all));
        EXPECT_EQ(decodeRows(two.unique), decodeRows(one.unique));
        EXPECT_EQ(background.all, one.all);
        EXPECT_EQ(background.unique, one.unique);
        // One thread never starts side work, and without startBackgroundMerge nothing is merged in
        // the background.
        EXPECT_FALSE(one.sideWork.merged || one.sideWork.wrote);
        EXPECT_EQ(one.backgroundMerged + two.backgroundMerged, 0u);
        // The runs are merged, however they came, unless entries tie.
        for (const Written* written : {&one, &two, &background}) {
            EXPECT_EQ(written->sortedWhole, shape.ties);
        }
        // The background merge only runs where side threads may; elsewhere backgroundMerged stays
        // 0, so the check is skipped.
        if (sideThreadsMayRun()) {
            EXPECT_EQ(background.backgroundMerged > 0, shape.mergesInBackground);
        }
        if (!shape.merge) {
            std::vector<Row> added;
            for (const Shape::Area& area : shape.areas) {
                for (std::size_t i = 0; i < area.names.size(); ++i) {
                    added.push_back(row(area.names[i], area.number, static_cast<std::uint16_t>(i)));
                }
            }
            EXPECT_EQ(decodeRows(two.all), sortedAsOneSort({}, added).all);
        }
        // Only "the old index only, all areas kept" has no run left to merge, since its one area
        // was taken back. The file of distinct names is always written on a side thread.
        if (sideThreadsMayRun()) {
            // The old index only is sorted, never merged.
            EXPECT_EQ(two.sideWork.merged, shape.areas.size() > 1 || !shape.keepLast);
            EXPECT_TRUE(two.sideWork.wrote);
        }
    }
    // The checks above have already run; the skip only reports that the threaded paths fell back
    // to one thread here.
    if (!sideThreadsMayRun()) GTEST_SKIP() << "no side threads here: one thread wrote both";
}

// Every side thread allocation fails. The caller must redo the side threads' parts and still
// produce the one-thread result, with sideWork reporting that no side thread finished anything.
TEST_F(IndexThreadsTest, ASideThreadOutOfMemoryLeavesItsWorkToTheCaller) {
    if (!sideThreadsMayRun()) GTEST_SKIP() << "no side threads here";
    // More distinct names than the first room of a new file takes, so that the side
    // thread has written part of them when its memory runs out.
    std::mt19937 random(9);
    const Shape shape{
        "big", randomAreas(random, std::vector<std::size_t>(10, 600)), {}, false, false, false};
    // The one-thread write runs before the flag is set, because it is the reference the two-thread
    // write is checked against.
    const Written one = writeWith(shape, 1);
    sideAllocationsFail = true;
    const Written two = writeWith(shape, 2);
    sideAllocationsFail = false;
    EXPECT_EQ(decodeRows(two.all), decodeRows(one.all));
    EXPECT_EQ(decodeRows(two.unique), decodeRows(one.unique));
    // This shows that the unique file outgrows the first room, so the failing side thread had
    // already filled part of it when it failed.
    EXPECT_GT(one.unique.size(), FileReplacement::kFirstRoom);
    EXPECT_FALSE(two.sideWork.merged);
    EXPECT_FALSE(two.sideWork.wrote);
}

// Ten areas have been added when the fault is armed. By then the first eight runs have been handed
// over and, awaited, merged as one group of kBackgroundFanIn. Later groups fail, and the final
// write merges the rest itself.
TEST_F(IndexThreadsTest, TheBackgroundMergeOutOfMemoryLeavesTheRestToTheEnd) {
    if (!sideThreadsMayRun()) GTEST_SKIP() << "no side threads here";
    std::mt19937 random(12);
    const Shape shape{
        "forty areas", randomAreas(random, std::vector<std::size_t>(40, 30)), {}, false, false,
        false};
    const Written one = writeWith(shape, 1);
    // The first eight runs are merged, then memory runs out on side threads.
    const Written two = writeWith(shape, 2, true, [](std::size_t area) {
        // Armed after the tenth area's wait, so only background work that comes later fails.
        if (area == 9) sideAllocationsFail = true;
    });
    sideAllocationsFail = false;
    EXPECT_EQ(two.all, one.all);
    EXPECT_EQ(two.unique, one.unique);
    // Exactly one group of eight merged runs survives.
    EXPECT_EQ(two.backgroundMerged, IndexAccumulator::kBackgroundFanIn);
    EXPECT_FALSE(two.sortedWhole);
}

// Threads set to 0 or 1 start no side thread even with a threshold of 1. With two threads and the
// default threshold, 200 entries stay below kMinEntriesForThreads, so the write runs on the
// caller's thread alone.
TEST_F(IndexThreadsTest, OneThreadOrASmallStoreStartsNone) {
    std::mt19937 random(4);
    const Shape shape{"small", {{1, randomNames(random, 50)}, {2, randomNames(random, 50)}},
                      {},      false,
                      false,   false};
    for (const unsigned threads : {0u, 1u}) {
        SCOPED_TRACE(threads);
        const Written written = writeWith(shape, threads);
        EXPECT_FALSE(written.sideWork.merged || written.sideWork.wrote);
    }
    IndexAccumulator index;
    index.setThreads(2);
    // No area is registered and no area index is written, so this is a plain full write of 200
    // entries.
    for (std::uint16_t i = 0; i < 200; ++i) index.addEntry("F" + std::to_string(i), 1, i);
    ASSERT_EQ(index.writeIndex(0, kMax, kUni), 0);
    EXPECT_FALSE(index.sideWork().merged || index.sideWork().wrote)
        << "below " << IndexAccumulator::kMinEntriesForThreads << " entries";
}

}  // namespace
}  // namespace tarnel
