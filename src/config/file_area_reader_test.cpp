/*
 * Tests FileAreaReader, which opens a farea.dat file or an in-memory byte string, checks a leading
 * signature, and then gives area records one at a time through next(), while areaNumber() reports
 * the number of the record just given. The helpers build AreaSpec values, encode them with
 * board::encodeFareaDat, and write them under a temporary folder mapped as drive C. They then walk
 * the reader to its end, collecting number and name pairs. The cases cover open result codes,
 * field limits, string offsets inside each record's heap, marked records, truncation at every
 * length, files far larger than the read buffer, and the last usable area number.
 */
#include "config/file_area_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "platform/dos_fs.h"
#include "support/shared_open.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using board::AreaSpec;

// Builds a spec holding only a name and a download folder derived from it, so "A" gives
// "C:\FILES\A\".
AreaSpec area(std::string name) {
    AreaSpec spec;
    spec.download = "C:\\FILES\\" + name + "\\";
    // The move comes only after the download path has been built from name; in the other order,
    // download would be built from a moved-from string.
    spec.name = std::move(name);
    return spec;
}

// One record as the walk saw it; the defaulted == lets whole vectors be compared, and the
// operator<< below prints failures as "number:name".
struct Seen {
    std::uint16_t number;
    std::string name;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << seen.number << ":" << seen.name;
}

// Calls next() until it returns nullptr and records areaNumber() after each record, which is the
// number of the record just given; skipMarked is passed straight to next().
std::vector<Seen> walk(FileAreaReader& reader, bool skipMarked = true) {
    std::vector<Seen> seen;
    while (const FileAreaRecord* record = reader.next(skipMarked)) {
        // The name is copied into an owning string before next() is called again.
        seen.push_back({reader.areaNumber(), std::string(record->name())});
    }
    // The end stays the end.
    EXPECT_EQ(reader.next(skipMarked), nullptr);
    return seen;
}

// The same walk over bytes given through openBytes, which must return 0; no file or drive is
// involved.
std::vector<Seen> walkBytes(std::string bytes, bool skipMarked = true) {
    FileAreaReader reader;
    EXPECT_EQ(reader.openBytes(std::move(bytes)), 0);
    return walk(reader, skipMarked);
}

// Each test gets a fresh temporary folder mapped as drive C, so DOS paths such as "C:\FAREA.DAT"
// name files inside it.
class FileAreaReaderTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    testing::DriveMapping drive{'C', tmp.path()};
};

// Open returns -1 when the file cannot be opened (absent, or on the unmapped drive Q), -2 when it
// is shorter than the signature, -3 for a wrong signature and 0 otherwise; after each of these,
// next() gives nothing.
TEST_F(FileAreaReaderTest, OpenChecksTheFileAndItsSignature) {
    struct Row {
        const char* what;
        std::optional<std::string> bytes;  // nothing: no file
        std::string path;
        int expected;
    };
    // A file with no areas, which is the signature alone; the rows cut it short or store it under
    // other names.
    const std::string empty = board::encodeFareaDat({});
    const std::vector<Row> rows = {
        {"no file", std::nullopt, "C:\\MAX\\FAREA.DAT", -1},
        {"drive that does not exist", empty, "Q:\\MAX\\FAREA.DAT", -1},
        {"empty file", "", "C:\\MAX\\FAREA.DAT", -2},
        {"three bytes of the signature", empty.substr(0, 3), "C:\\MAX\\FAREA.DAT", -2},
        {"wrong signature", board::encodeFareaDat({area("A")}, 0x1A01953B), "C:\\MAX\\FAREA.DAT",
         -3},
        {"signature byte order reversed", board::encodeFareaDat({}, 0x3A95011A),
         "C:\\MAX\\FAREA.DAT", -3},
        {"signature only", empty, "C:\\MAX\\FAREA.DAT", 0},
        {"default extension", empty, "C:\\MAX\\FAREA", 0},
        {"other extension kept", empty, "C:\\MAX\\FAREA.CTL", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removing the folder keeps a file left by the row before from satisfying a "no file" row.
        std::filesystem::remove_all(tmp / "MAX");
        if (row.bytes) {
            // The host file takes the last path part and gets ".DAT" when it has no dot, so
            // "C:\MAX\FAREA" is stored as MAX/FAREA.DAT and FAREA.CTL keeps its own name.
            const std::string hostName = row.path.substr(row.path.rfind('\\') + 1);
            board::writeHostFile(
                tmp / "MAX" /
                    (hostName.find('.') == std::string::npos ? hostName + ".DAT" : hostName),
                *row.bytes);
        }
        FileAreaReader reader;
        EXPECT_EQ(reader.open(row.path), row.expected);
        EXPECT_EQ(reader.next(true), nullptr);
    }
}

TEST_F(FileAreaReaderTest, RefusesANameLongerThan143Characters) {
    // "C:\" + stem + ".DAT": 143 characters for a stem of 136.
    const std::string empty = board::encodeFareaDat({});
    for (std::size_t stem : {136, 137}) {
        SCOPED_TRACE(stem);
        const std::string name(stem, 'F');
        board::writeHostFile(tmp / (name + ".DAT"), empty);
        FileAreaReader withExtension;
        FileAreaReader withoutExtension;
        // A stem of 137 gives 144 characters with ".DAT", so both forms fail with -1 although the
        // file exists; without the extension the limit applies only after ".DAT" is added, since
        // "C:\" plus 137 is 140.
        const int expected = stem == 136 ? 0 : -1;
        EXPECT_EQ(withExtension.open("C:\\" + name + ".DAT"), expected);
        EXPECT_EQ(withoutExtension.open("C:\\" + name), expected);
    }
}

TEST_F(FileAreaReaderTest, GivesEveryFieldOfARecord) {
    AreaSpec full;
    full.name = "MUSIC";
    full.download = "C:\\FILES\\MUSIC\\";
    full.upload = "C:\\UPLOAD\\";
    full.list = "C:\\LISTS\\MUSIC.BBS";
    full.areaText = "Music of all kinds";
    full.flags = AreaFlags::ListSizeDate | AreaFlags::TypeCd;
    full.dateFormat = 2;
    full.accessCount = 3;
    full.headerLength = 80;
    AreaSpec emptyStrings;
    emptyStrings.name = "BARE";
    emptyStrings.flags = AreaFlags::NotCompiled;
    emptyStrings.dateFormat = 0xFFFF;

    board::writeHostFile(tmp / "FAREA.DAT", board::encodeFareaDat({full, emptyStrings}));
    FileAreaReader reader;
    ASSERT_EQ(reader.open("C:\\FAREA"), 0);
    // Before the first next() the area number reads 0xFFFF; the first record given is then number
    // 0.
    EXPECT_EQ(reader.areaNumber(), 0xFFFF);

    const FileAreaRecord* record = reader.next(true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(reader.areaNumber(), 0);
    EXPECT_EQ(record->name(), "MUSIC");
    EXPECT_EQ(record->downloadPath(), "C:\\FILES\\MUSIC\\");
    EXPECT_EQ(record->uploadPath(), "C:\\UPLOAD\\");
    EXPECT_EQ(record->listPath(), "C:\\LISTS\\MUSIC.BBS");
    EXPECT_EQ(record->areaText(), "Music of all kinds");
    EXPECT_EQ(record->areaFlags(), AreaFlags::ListSizeDate | AreaFlags::TypeCd);
    EXPECT_EQ(record->dateFormat(), 2);
    EXPECT_EQ(record->header().headerLength, 80);
    // accessEntries() gives raw bytes: three entries yield 24, so each entry spans 8 bytes here.
    ASSERT_EQ(record->accessEntries().size(), 24u);
    EXPECT_EQ(record->accessEntries()[0], 0xA0);
    EXPECT_EQ(record->accessEntries()[23], 0xA7);

    record = reader.next(true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(reader.areaNumber(), 1);
    EXPECT_EQ(record->name(), "BARE");
    EXPECT_EQ(record->downloadPath(), "");
    EXPECT_EQ(record->uploadPath(), "");
    EXPECT_EQ(record->listPath(), "");
    EXPECT_EQ(record->areaText(), "");
    EXPECT_EQ(record->areaFlags(), AreaFlags::NotCompiled);
    // A date format of 0xFFFF comes back exactly as stored.
    EXPECT_EQ(record->dateFormat(), 0xFFFF);
    // With the access count left at its default, the entry list is empty.
    EXPECT_TRUE(record->accessEntries().empty());

    EXPECT_EQ(reader.next(true), nullptr);
}

// A record between two good ones: accepted, the walk gives all three; refused, it
// ends the walk after the first.
TEST_F(FileAreaReaderTest, FieldsAtTheirLimitsAndOnePast) {
    struct Row {
        const char* what;
        std::function<void(AreaSpec&)> change;
        bool accepted;
    };
    // Header lengths below 64 are refused, and 64 up to 65535 are accepted. Up to 100 access
    // entries are allowed, and heap sizes from 1 to 16384.
    const std::vector<Row> rows = {
        {"header length 63", [](AreaSpec& a) { a.headerLength = 63; }, false},
        {"header length 0", [](AreaSpec& a) { a.headerLength = 0; }, false},
        {"header length 64", [](AreaSpec& a) { a.headerLength = 64; }, true},
        {"header length 80", [](AreaSpec& a) { a.headerLength = 80; }, true},
        {"header length 65535", [](AreaSpec& a) { a.headerLength = 0xFFFF; }, true},
        {"100 access entries", [](AreaSpec& a) { a.accessCount = 100; }, true},
        {"101 access entries", [](AreaSpec& a) { a.accessCount = 101; }, false},
        {"heap of 16384", [](AreaSpec& a) { a.heapSize = 16384; }, true},
        {"heap of 16385", [](AreaSpec& a) { a.heapSize = 16385; }, false},
        {"heap of 0", [](AreaSpec& a) { a.heapSize = 0; }, false},
        {"heap of 1, every string empty",
         [](AreaSpec& a) {
             // A one-byte heap holds a single NUL, so with every offset at 0, all five strings,
             // the name included, read as empty.
             a.heapSize = 1;
             a.name.clear();
             a.offsets = {0, 0, 0, 0, 0};
         },
         true},
        {"all limits at once",
         [](AreaSpec& a) {
             a.headerLength = 200;
             a.accessCount = 100;
             a.heapSize = 16384;
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AreaSpec middle = area("SECOND");
        row.change(middle);
        const std::string bytes = board::encodeFareaDat({area("FIRST"), middle, area("THIRD")});
        // A refused record ends the walk, so THIRD is never reached although it is well formed.
        const std::vector<Seen> expected =
            row.accepted ? std::vector<Seen>{{0, "FIRST"}, {1, middle.name}, {2, "THIRD"}}
                         : std::vector<Seen>{{0, "FIRST"}};
        EXPECT_EQ(walkBytes(bytes), expected);
        // Each row is checked through openBytes and again through a file on disk, so both paths
        // must apply the same limits.
        board::writeHostFile(tmp / "FAREA.DAT", bytes);
        FileAreaReader reader;
        ASSERT_EQ(reader.open("C:\\FAREA.DAT"), 0);
        EXPECT_EQ(walk(reader), expected);
    }
}

TEST_F(FileAreaReaderTest, StringsMustBeginAndEndInsideTheHeap) {
    using Offset = std::optional<std::uint16_t> board::AreaOffsets::*;
    const struct {
        const char* field;
        Offset offset;
    } fields[] = {
        {"area text", &board::AreaOffsets::areaText}, {"name", &board::AreaOffsets::name},
        {"download", &board::AreaOffsets::download},  {"upload", &board::AreaOffsets::upload},
        {"list", &board::AreaOffsets::list},
    };
    // The natural heap of area("SECOND"): its five strings, each with its NUL.
    const auto heapSize =
        static_cast<std::uint16_t>(board::encodeAreaRecord(area("SECOND")).size() - 64);
    struct Row {
        std::uint16_t offset;
        bool accepted;
    };
    // The offset heapSize - 1 points at the heap's final NUL and reads as an empty string;
    // heapSize itself begins just past the heap and is refused.
    const Row rows[] = {
        {static_cast<std::uint16_t>(heapSize - 1), true},  // the last NUL: an empty string
        {heapSize, false},
        {0xFFFF, false},
    };
    for (const auto& field : fields) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(field.field) + " at " + std::to_string(row.offset));
            AreaSpec middle = area("SECOND");
            // The pointer to member picks which of the five string offsets this pass overrides.
            middle.offsets.*field.offset = row.offset;
            const std::string bytes = board::encodeFareaDat({area("FIRST"), middle, area("THIRD")});
            EXPECT_EQ(walkBytes(bytes).size(), row.accepted ? 3u : 1u);
        }
    }

    // Heaps cut short: the last string (the area text) or the only one loses its NUL.
    AreaSpec cutAreaText = area("SECOND");
    cutAreaText.areaText = "Text";
    // Shrinking the heap by one byte drops the NUL of "Text", the last string in the heap, so the
    // area text runs off the end.
    cutAreaText.heapSize =  // "Text" without its NUL
        static_cast<std::uint16_t>(board::encodeAreaRecord(cutAreaText).size() - 64 - 1);
    AreaSpec cutName = area("SECOND");
    // Only "SEC" is kept, with no NUL, so every string starting at 0 runs past the heap's end.
    cutName.heapSize = 3;  // "SEC", every string starting there
    cutName.offsets = {0, 0, 0, 0, 0};
    for (const AreaSpec& middle : {cutAreaText, cutName}) {
        SCOPED_TRACE(*middle.heapSize);
        EXPECT_EQ(walkBytes(board::encodeFareaDat({area("FIRST"), middle, area("THIRD")})),
                  (std::vector<Seen>{{0, "FIRST"}}));
    }
}

TEST_F(FileAreaReaderTest, MarkedRecordsArePassedOverKeepingTheirNumbers) {
    AreaSpec markedHigh = area("MARKED-HIGH");
    // NotAnAreaHigh, NotAnAreaLow and NotAnArea each mark a record. Marked records still take a
    // number, so A, B and C get 0, 2 and 5.
    markedHigh.flags = AreaFlags::NotAnAreaHigh;
    AreaSpec markedLow = area("MARKED-LOW");
    markedLow.flags = AreaFlags::NotAnAreaLow | AreaFlags::DiskLookup;
    // Its strings are never read, so broken offsets do not end the walk.
    AreaSpec markedBroken = area("MARKED-BROKEN");
    markedBroken.flags = AreaFlags::NotAnArea;
    markedBroken.offsets.name = 0xFFFF;
    const std::string bytes = board::encodeFareaDat(
        {area("A"), markedHigh, area("B"), markedLow, markedBroken, area("C")});

    EXPECT_EQ(walkBytes(bytes, true), (std::vector<Seen>{{0, "A"}, {2, "B"}, {5, "C"}}));
    // Asked to give them, the reader gives every record up to the broken one.
    EXPECT_EQ(walkBytes(bytes, false),
              (std::vector<Seen>{{0, "A"}, {1, "MARKED-HIGH"}, {2, "B"}, {3, "MARKED-LOW"}}));
}

TEST_F(FileAreaReaderTest, EveryTruncationReadsTheWholeRecordsBeforeTheCut) {
    AreaSpec wide = area("WIDE");
    wide.headerLength = 80;
    wide.accessCount = 2;
    wide.areaText = "Wide header and access entries";
    AreaSpec marked = area("MARKED");
    marked.flags = AreaFlags::NotAnAreaHigh;
    const std::vector<AreaSpec> areas = {area("ONE"), wide, marked, area("LAST")};
    const std::string full = board::encodeFareaDat(areas);

    // Where each record ends, and what a walk of everything before it gives.
    std::vector<std::size_t> ends;
    // Records start after the 4 signature bytes; ends[i] is the byte count that holds records 0 to
    // i whole, for example 4 + size(ONE) for ONE.
    std::size_t end = 4;
    for (const AreaSpec& spec : areas) ends.push_back(end += board::encodeAreaRecord(spec).size());
    const std::vector<Seen> all = {{0, "ONE"}, {1, "WIDE"}, {3, "LAST"}};

    // Runs through every length from the whole file down to 0 bytes.
    for (std::size_t length = full.size() + 1; length-- > 0;) {
        SCOPED_TRACE(length);
        board::writeHostFile(tmp / "FAREA.DAT", full.substr(0, length));
        FileAreaReader reader;
        const int opened = reader.open("C:\\FAREA.DAT");
        // Under 4 bytes the signature is incomplete, giving -2 as for the empty file.
        if (length < 4) {
            EXPECT_EQ(opened, -2);
            EXPECT_EQ(reader.next(true), nullptr);
            continue;
        }
        ASSERT_EQ(opened, 0);
        std::vector<Seen> expected;
        for (const Seen& seen : all) {
            // Area numbers equal record positions, so a number indexes ends; the marked record 2
            // is counted in ends but never expected. A record cut anywhere inside ends the walk
            // quietly.
            if (ends[seen.number] <= length) expected.push_back(seen);
        }
        EXPECT_EQ(walk(reader), expected);
    }
}

TEST_F(FileAreaReaderTest, ReadsAFileMuchLargerThanItsBuffer) {
    std::vector<AreaSpec> areas;
    std::vector<Seen> expected;
    for (std::uint16_t i = 0; i < 600; ++i) {
        AreaSpec spec = area("AREA" + std::to_string(i));
        // No two neighbouring records share a length, so record starts fall at varying buffer
        // offsets.
        spec.accessCount = i % 7;        // records of odd lengths cross the
        spec.headerLength = 64 + i % 3;  // buffer boundaries at every offset
        spec.areaText = std::string(i % 50, 'x');
        areas.push_back(spec);
        expected.push_back({i, spec.name});
    }
    board::writeHostFile(tmp / "FAREA.DAT", board::encodeFareaDat(areas));
    FileAreaReader reader;
    ASSERT_EQ(reader.open("C:\\FAREA.DAT"), 0);
    EXPECT_EQ(walk(reader), expected);
}

TEST_F(FileAreaReaderTest, TheRecordThatWouldBeArea65535EndsTheWalk) {
    // 65537 records of the smallest kind: a header and a heap of one NUL.
    AreaSpec tiny;
    tiny.heapSize = 1;
    tiny.offsets = {0, 0, 0, 0, 0};
    const std::string record = board::encodeAreaRecord(tiny);
    std::string bytes = board::encodeFareaDat({});
    for (int i = 0; i < 65537; ++i) bytes += record;

    FileAreaReader reader;
    ASSERT_EQ(reader.openBytes(std::move(bytes)), 0);
    unsigned count = 0;
    std::uint16_t last = 0;
    // Records are numbered 0 to 65534, giving 65535 in all; the one that would be 65535, the value
    // shown before the first record, ends the walk, so the 65537th is never read.
    while (reader.next(true) != nullptr) {
        ++count;
        last = reader.areaNumber();
    }
    EXPECT_EQ(count, 65535u);
    EXPECT_EQ(last, 65534);
    EXPECT_EQ(reader.next(true), nullptr);
}

}  // namespace
}  // namespace tarnel
