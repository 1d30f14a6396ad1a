// Where the size and date of each file come from, area by area, as a run writes them
// into the .DAT records, the .DMP texts and the index files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/board_fixture.h"

namespace tarnel::testing {
namespace {

using board::kAreaDiskLookup;
using board::kAreaListSizeDate;
using board::kAreaNoLookup;

constexpr CalendarTime kAlphaTime{2023, 5, 17, 13, 45, 23};  // odd second: stored as 22
// This and the later times use even seconds, so they survive the two-second resolution of a DOS
// time unchanged.
constexpr CalendarTime kBetaTime{1999, 12, 31, 23, 59, 58};
constexpr CalendarTime kOwnTime{2001, 2, 3, 4, 5, 6};
constexpr CalendarTime kOtherTime{2010, 10, 10, 10, 10, 10};
// Expected back as 1980-01-01, the earliest date a record holds.
constexpr CalendarTime kPre1980{1975, 6, 1, 12, 0, 0};

// Every test here starts from a new board that holds the files made in SetUp.
class CompileLookup : public ::testing::Test {
  protected:
    // Download folders with files of known sizes and times, and a file of the same
    // name in a second folder, so that a lookup in the wrong place shows.
    void SetUp() override {
        // Both folders get identical contents, so the two areas differ only in their lookup flag.
        for (const char* folder : {"D:\\DISK", "D:\\NOLOOK"}) {
            const std::string dir = std::string(folder) + "\\";
            board_.write(dir + "ALPHA.ZIP", std::string(10, 'a'));
            board_.setModified(dir + "ALPHA.ZIP", kAlphaTime);
            board_.write(dir + "BETA.TXT", "bbb");
            board_.setModified(dir + "BETA.TXT", kBetaTime);
            board_.write(dir + "FILE.ZIP", std::string(99, 'x'));
            board_.setModified(dir + "FILE.ZIP", kOtherTime);
            // A folder named like a file is expected to count as missing in a disk lookup.
            board_.mkdir(dir + "SUB.ZIP");
            // The disk-lookup area also expects this dot file to be marked missing.
            board_.write(dir + ".hidden", "h");
            // Before 1980 no DOS date exists: the earliest one stands for it.
            board_.write(dir + "OLD.TXT", "o");
            board_.setModified(dir + "OLD.TXT", kPre1980);
            // A DVD image: more bytes than a record can count (a sparse file).
            board_.write(dir + "DVD.ISO", "");
            // 5 << 30 is 5368709120 bytes, beyond the 4294967295 a 32-bit size holds, so the
            // record is expected to carry 4294967295.
            std::filesystem::resize_file(board_.host(dir + "DVD.ISO"), 5ull << 30);
            board_.setModified(dir + "DVD.ISO", kOwnTime);
        }
        // Relative to the working directory of the run, the root of drive C.
        board_.write("C:\\REL\\RFILE.ZIP", std::string(5, 'r'));
        // The list names this file as REL\RFILE.ZIP, which resolves against the working directory
        // of the run.
        board_.setModified("C:\\REL\\RFILE.ZIP", kOwnTime);
        // Same name as FILE.ZIP in the area folders, but with another size (7 against 99) and
        // time, so the entry's values show which file was read.
        board_.write("D:\\EXTRA\\FILE.ZIP", std::string(7, 'f'));
        board_.setModified("D:\\EXTRA\\FILE.ZIP", kOwnTime);
    }

    BoardFixture board_{TARNEL_BINARY};
};

// One list serves both areas. Names that carry a folder keep it in the entry's path column, while
// the name itself is cut to its base.
const std::string kLookupList =
    "ALPHA.ZIP  Alpha archive\r\n"
    "beta.txt   /t Beta text\r\n"  // the snapshot finds names whatever their case
    "GONE.ZIP   Not on disk\r\n"
    "SUB.ZIP    A folder, not a file\r\n"
    ".hidden    A hidden file\r\n"
    "OLD.TXT    From 1975\r\n"
    "DVD.ISO    Five gigabytes\r\n"
    "REL\\RFILE.ZIP  Relative to the working directory\r\n"
    "D:\\EXTRA\\FILE.ZIP  In its own folder\r\n"
    "D:\\EXTRA\\NONE.ZIP  Missing from its own folder\r\n";

TEST_F(CompileLookup, DiskAndNoLookupAreas) {
    board_.write("D:\\DISK\\FILES.BBS", kLookupList);
    board_.write("D:\\NOLOOK\\FILES.BBS", kLookupList);
    board_.writeAreas({area("DISK", "D:\\DISK\\", kAreaDiskLookup, "On disk"),
                       area("NOLOOK", "D:\\NOLOOK\\", kAreaNoLookup, "Not looked up")});

    const RunResult result = board_.run({"-a"});
    EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) +
                              progress("DISK", "Ok") + progress("NOLOOK", "Ok") +
                              summary({.ok = 2}));
    EXPECT_EQ(result.exitCode, 0);

    // A missing file keeps its line but gets the missing flag, a zero stamp and size 0.
    const std::uint16_t missing = kEntryFlag | kMissingFlag;
    // Area number 0. Entries keep the list's order and spelling, and the "/t" word becomes kTFlag
    // and leaves the description.
    expectCompiledArea(
        board_, "D:\\DISK\\FILES", 0,
        {
            {"ALPHA.ZIP", "Alpha archive", std::nullopt, kEntryFlag, stampOf(kAlphaTime), 10},
            {"beta.txt", "Beta text", std::nullopt, kEntryFlag | kTFlag, stampOf(kBetaTime), 3},
            {"GONE.ZIP", "Not on disk", std::nullopt, missing, {}, 0},
            {"SUB.ZIP", "A folder, not a file", std::nullopt, missing, {}, 0},
            {".hidden", "A hidden file", std::nullopt, missing, {}, 0},
            {"OLD.TXT", "From 1975", std::nullopt, kEntryFlag, stampOf({1980, 1, 1}), 1},
            {"DVD.ISO", "Five gigabytes", std::nullopt, kEntryFlag, stampOf(kOwnTime), 4294967295u},
            {"RFILE.ZIP", "Relative to the working directory", "REL\\", kEntryFlag,
             stampOf(kOwnTime), 5},
            {"FILE.ZIP", "In its own folder", "D:\\EXTRA\\", kEntryFlag, stampOf(kOwnTime), 7},
            {"NONE.ZIP", "Missing from its own folder", "D:\\EXTRA\\", missing, {}, 0},
        },
        "On disk");
    // Without lookup every file is there, with no size and no date.
    expectCompiledArea(board_, "D:\\NOLOOK\\FILES", 1,
                       {
                           {"ALPHA.ZIP", "Alpha archive"},
                           {"beta.txt", "Beta text", std::nullopt, kEntryFlag | kTFlag},
                           {"GONE.ZIP", "Not on disk"},
                           {"SUB.ZIP", "A folder, not a file"},
                           {".hidden", "A hidden file"},
                           {"OLD.TXT", "From 1975"},
                           {"DVD.ISO", "Five gigabytes"},
                           {"RFILE.ZIP", "Relative to the working directory", "REL\\"},
                           {"FILE.ZIP", "In its own folder", "D:\\EXTRA\\"},
                           {"NONE.ZIP", "Missing from its own folder", "D:\\EXTRA\\"},
                       },
                       "Not looked up");

    // Index names are base names in upper case (beta.txt becomes BETA.TXT, .hidden becomes
    // .HIDDEN). Missing files and the no-lookup area's files are indexed too.
    const std::vector<std::string> names = {"ALPHA.ZIP", "BETA.TXT", "GONE.ZIP", "SUB.ZIP",
                                            ".HIDDEN",   "OLD.TXT",  "DVD.ISO",  "RFILE.ZIP",
                                            "FILE.ZIP",  "NONE.ZIP"};
    expectGlobalIndex(board_, areaEntries(0, names) + areaEntries(1, names));
}

TEST_F(CompileLookup, SizesAndDatesFromTheList) {
    // Format 0 is month-day-year, format 3 yymmdd; the pair may come in either order.
    board_.write("D:\\MDY\\FILES.BBS",
                 "A.ZIP 1234 12-31-99 Size first\r\n"
                 "B.ZIP 02-29-00 5678 /b Date first\r\n"
                 "C.ZIP 07.04/21\r\n"
                 "D.ZIP 12-31-99 Newest\r\n"  // a date, then a word that is no size
                 "E.ZIP 991231 42 Not this format\r\n"
                 "F.ZIP not a pair\r\n");
    board_.write("D:\\YMD\\FILES.BBS",
                 "A.ZIP 991231 42 Short form\r\n"
                 "B.ZIP 42 12-31-99 Not this format\r\n");
    // Even with disk lookup set as well, the pairs leave the description; the sizes
    // and dates then come from the disk.
    board_.write("D:\\BOTH\\FILES.BBS", "ALPHA.ZIP 1234 12-31-99 From the disk\r\n");
    // The BOTH list claims 1234 bytes and 12-31-99, but the disk has 10 bytes and kAlphaTime. The
    // expected entry takes the disk values and drops the pair from the description.
    board_.write("D:\\BOTH\\ALPHA.ZIP", std::string(10, 'a'));
    board_.setModified("D:\\BOTH\\ALPHA.ZIP", kAlphaTime);

    // area() leaves dateFormat at its default, which the MDY results read as format 0.
    board::AreaSpec mdy = area("MDY", "D:\\MDY\\", kAreaListSizeDate);
    board::AreaSpec ymd = area("YMD", "D:\\YMD\\", kAreaListSizeDate);
    ymd.dateFormat = 3;
    board::AreaSpec both = area("BOTH", "D:\\BOTH\\", kAreaListSizeDate | kAreaDiskLookup);
    board_.writeAreas({mdy, ymd, both});

    const RunResult result = board_.run({"-a"});
    EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) +
                              progress("MDY", "Ok") + progress("YMD", "Ok") +
                              progress("BOTH", "Ok") + summary({.ok = 3}));
    EXPECT_EQ(result.exitCode, 0);

    const Stamp dec31 = stampOf({1999, 12, 31});
    // C.ZIP shows that '.' and '/' also separate date parts and that a date without a size gives
    // size 0. D.ZIP shows that a date followed by a word that is not a size keeps the whole text
    // as the description, with no date taken. E.ZIP shows that yymmdd is not read in format 0.
    expectCompiledArea(board_, "D:\\MDY\\FILES", 0,
                       {
                           {"A.ZIP", "Size first", std::nullopt, kEntryFlag, dec31, 1234},
                           {"B.ZIP", "Date first", std::nullopt, kEntryFlag | kBFlag,
                            stampOf({2000, 2, 29}), 5678},
                           {"C.ZIP", "", std::nullopt, kEntryFlag, stampOf({2021, 7, 4}), 0},
                           {"D.ZIP", "12-31-99 Newest"},
                           {"E.ZIP", "991231 42 Not this format"},
                           {"F.ZIP", "not a pair"},
                       },
                       "");
    // In format 3 a yymmdd date such as 991231 is read, while a mm-dd-yy date is not, so B.ZIP
    // keeps its text.
    expectCompiledArea(board_, "D:\\YMD\\FILES", 1,
                       {
                           {"A.ZIP", "Short form", std::nullopt, kEntryFlag, dec31, 42},
                           {"B.ZIP", "42 12-31-99 Not this format"},
                       },
                       "");
    expectCompiledArea(
        board_, "D:\\BOTH\\FILES", 2,
        {{"ALPHA.ZIP", "From the disk", std::nullopt, kEntryFlag, stampOf(kAlphaTime), 10}}, "");
}

TEST_F(CompileLookup, PrmDecidesForAreasWithoutAMode) {
    // One area naming no lookup mode, and one whose download folder is missing.
    board_.write("D:\\PLAIN\\FILES.BBS", "ALPHA.ZIP Alpha\r\n");
    board_.write("D:\\PLAIN\\ALPHA.ZIP", std::string(10, 'a'));
    board_.setModified("D:\\PLAIN\\ALPHA.ZIP", kAlphaTime);
    board::AreaSpec gone = area("GONE", "D:\\GONE\\");
    gone.list = "D:\\PLAIN\\GONE.BBS";
    board_.write(gone.list, "ALPHA.ZIP Alpha\r\n");
    board_.writeAreas({area("PLAIN", "D:\\PLAIN\\"), gone});

    struct Row {
        std::uint16_t prmFlags;
        std::string out;
        ExpectedFile file;
    };
    // With prmFlags 0 nothing is looked up, so GONE compiles Ok and ALPHA has no size or date.
    // With the disk-lookup default, PLAIN gets size 10 and kAlphaTime, and GONE is skipped and
    // counted as not found because its download folder is missing.
    const std::vector<Row> rows = {
        {0,
         progress("PLAIN", "Ok") + progress("GONE", "Ok") + summary({.ok = 2}),
         {"ALPHA.ZIP", "Alpha"}},
        {board::kPrmDiskLookupDefault,
         progress("PLAIN", "Ok") + progress("GONE", "Skip") + summary({.ok = 1, .notFound = 1}),
         {"ALPHA.ZIP", "Alpha", std::nullopt, kEntryFlag, stampOf(kAlphaTime), 10}},
    };
    // One board serves both rows. writePrm replaces the .PRM before each run, and each run
    // compiles the areas again.
    for (const Row& row : rows) {
        SCOPED_TRACE("prmFlags " + std::to_string(row.prmFlags));
        board_.writePrm(row.prmFlags);
        const RunResult result = board_.run({"-a"});
        EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) + row.out);
        EXPECT_EQ(result.exitCode, 0);
        expectCompiledArea(board_, "D:\\PLAIN\\FILES", 0, {row.file}, "");
    }
}

TEST_F(CompileLookup, DatesInTheZoneOfTheRun) {
    board_.write("D:\\DISK\\FILES.BBS", "ALPHA.ZIP\r\nBETA.TXT\r\n");
    board_.write("D:\\LIST\\FILES.BBS", "X.ZIP 12-31-99\r\n");
    board_.writeAreas({area("DISK", "D:\\DISK\\", kAreaDiskLookup),
                       area("LIST", "D:\\LIST\\", kAreaListSizeDate)});
    struct Row {
        std::string tz;
        CalendarTime alpha;
        CalendarTime beta;
    };
    // The POSIX TZ strings count hours west of UTC. EST5 turns 13:45:23 UTC into 08:45:23, and
    // JST-9 moves 1999-12-31 23:59:58 to 2000-01-01 08:59:58. The UTC0 row shows that the file
    // times set in SetUp are UTC instants.
    const std::vector<Row> rows = {
        {"UTC0", kAlphaTime, kBetaTime},
        {"EST5", {2023, 5, 17, 8, 45, 23}, {1999, 12, 31, 18, 59, 58}},
        {"JST-9", {2023, 5, 17, 22, 45, 23}, {2000, 1, 1, 8, 59, 58}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tz);
        // TZ is set only in the environment of this run, and the disk stamps follow its local
        // time.
        const RunResult result = board_.run({"-a"}, {{"TZ", row.tz}});
        EXPECT_EQ(result.exitCode, 0);
        expectCompiledArea(board_, "D:\\DISK\\FILES", 0,
                           {{"ALPHA.ZIP", "", std::nullopt, kEntryFlag, stampOf(row.alpha), 10},
                            {"BETA.TXT", "", std::nullopt, kEntryFlag, stampOf(row.beta), 3}},
                           "");
        // A list date is the local midnight of its day in every zone.
        expectCompiledArea(board_, "D:\\LIST\\FILES", 1,
                           {{"X.ZIP", "", std::nullopt, kEntryFlag, stampOf({1999, 12, 31}), 0}},
                           "");
    }
}

}  // namespace
}  // namespace tarnel::testing
