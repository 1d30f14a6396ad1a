/*
 * Tests AreaOutput against real files in a temporary folder reached as drive T:, so list paths
 * look like those a sysop writes. The tests rebuild the expected .DMP, .DAT and .IDX bytes by hand
 * with the small helpers below and compare them whole, including the offsets that chain a record
 * to its texts. Most tests follow the order the class needs: openArea, addFile per file, then
 * closeArea. Other tests cover each open status and the files it leaves behind, injected platform
 * faults during a write or close, a wait for a held .DAT, and the 16-bit limits on record numbers
 * and text lengths.
 */
#include "compile/area_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_fs.h"
#include "support/shared_open.h"
#include "testing/held_file.h"
#include "testing/host.h"
#include "testing/retry_wait.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Each int is narrowed to char, so a value above 127 such as 0xEF keeps its bit pattern as one
// byte.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Low byte first, as putText stores a length: le16(0x0105) gives the bytes 5, 1.
std::string le16(unsigned v) {
    return bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8)});
}

// One stored .DMP text: its 16-bit length L = size + 1, the bytes and a NUL.
std::string dmpText(std::string_view text) {
    // "abc" gives 4, 0, 'a', 'b', 'c', 0: six bytes, the text size plus kDmpTextOverhead, as one
    // addFile text takes in the .DMP.
    return le16(static_cast<unsigned>(text.size() + 1)) + std::string(text) + '\0';
}

// The name is padded with NULs to its fixed width, then the area and the record number follow,
// each little-endian; the check of 65535 entries below reads the record number at bytes 14 and 15.
std::string indexEntry(std::string_view name, unsigned area, unsigned record) {
    std::string entry(name);
    entry.resize(kIndexNameSize, '\0');
    return entry + le16(area) + le16(record);
}

// Copies the record's kFileRecordSize bytes starting at index times that size; callers check the
// .DAT's size first, since a short string would be read past its end.
FileRecord recordAt(const std::string& dat, std::size_t index) {
    FileRecordBytes raw{};
    std::copy_n(dat.begin() + static_cast<std::ptrdiff_t>(index * kFileRecordSize), kFileRecordSize,
                raw.begin());
    return decodeFileRecord(raw);
}

// Each test gets a fresh folder holding AREA, mapped as drive T:, and its own run index; the
// members are destroyed in reverse order, so the drive mapping goes before the folder.
class AreaOutputTest : public ::testing::Test {
  protected:
    void SetUp() override { dir.mkdir("AREA"); }
    // Faults armed by a test that stopped early at a failed ASSERT are disarmed here, so they
    // cannot reach the next test.
    void TearDown() override { platform::clearFaults(); }
    std::string read(std::string_view name) const { return testing::readFile(dir / name); }
    bool exists(std::string_view name) const { return fs::exists(dir / name); }

    // Adds a file with no stamps, size 0, no directory and an empty area text.
    int add(AreaOutput& out, std::string_view name, std::string_view description = "") {
        // With no directory and an empty area text, each added file puts two texts in the .DMP:
        // its description and an empty text of three bytes.
        return out.addFile({.name = name, .flags = 0x0001, .description = description}, "");
    }

    // Its three area files land in the fixture's folder as AREA/FILES.DAT, AREA/FILES.DMP and
    // AREA/FILES.IDX.
    static constexpr std::string_view kList = "T:\\AREA\\FILES.BBS";

    testing::ScopedRetryWait wait{1};
    testing::TempDir dir;
    testing::DriveMapping drive{'T', dir.path()};
    IndexAccumulator index;
};

// Offsets traced: the header takes 0 to 2; "abc" (L 4) at 3 takes six bytes; the empty area text
// at 9 takes three; "d" at 12 takes four; the empty text at 16. With no directory, the directory
// offset stays 0.
TEST_F(AreaOutputTest, DumpTextsAndOffsetsOfTheFirstFiles) {
    AreaOutput out(index, false);
    ASSERT_EQ(out.openArea(5, kList, false), AreaStatus::Ok);
    ASSERT_EQ(add(out, "a.zip", "abc"), 0);
    ASSERT_EQ(add(out, "b.zip", "d"), 0);
    ASSERT_EQ(out.closeArea(), 0);

    EXPECT_EQ(read("AREA/FILES.DMP"), bytes({0, 0, 0,                 // header
                                             4, 0, 'a', 'b', 'c', 0,  // offset 3
                                             1, 0, 0,                 // offset 9
                                             2, 0, 'd', 0,            // offset 12
                                             1, 0, 0}));              // offset 16
    const std::string dat = read("AREA/FILES.DAT");
    ASSERT_EQ(dat.size(), 2 * kFileRecordSize);
    EXPECT_EQ(recordAt(dat, 0).descriptionOffset, 3u);
    EXPECT_EQ(recordAt(dat, 0).directoryOffset, 0u);
    EXPECT_EQ(recordAt(dat, 0).areaTextOffset, 9u);
    EXPECT_EQ(recordAt(dat, 1).descriptionOffset, 12u);
    EXPECT_EQ(recordAt(dat, 1).areaTextOffset, 16u);
}

// The .DMP holds the texts in write order (description, directory, area text), but in the record
// the area text offset comes first, at byte 16.
TEST_F(AreaOutputTest, RecordLayoutByteByByte) {
    AreaOutput out(index, false);
    ASSERT_EQ(out.openArea(7, kList, false), AreaStatus::Ok);
    const DosStamp modified{0x5A21, 0x8C3E};
    const DosStamp created{0x1234, 0x5678};
    ASSERT_EQ(out.addFile({.name = "LongFileName.zip",
                           .directory = "D:\\EXTRA\\",
                           .flags = 0x0033,
                           .modified = modified,
                           .created = created,
                           .size = 0x89ABCDEF,
                           .description = "Text"},
                          "Area"),
              0);
    ASSERT_EQ(out.closeArea(), 0);

    // Texts: "Text" at 3 (L 5), "D:\EXTRA\" at 10 (L 10), "Area" at 22.
    EXPECT_EQ(read("AREA/FILES.DMP"),
              std::string(3, '\0') + dmpText("Text") + dmpText("D:\\EXTRA\\") + dmpText("Area"));
    const std::string expected = std::string("LONGFILENAME") +      // 0: name, cut and upper-cased
                                 bytes({0, 64}) +                   // 12: name end, record length
                                 bytes({0x33, 0x00}) +              // 14: flags
                                 bytes({22, 0, 0, 0}) +             // 16: area text offset
                                 std::string(6, '\0') +             // 20: reserved
                                 bytes({0x21, 0x5A, 0x3E, 0x8C}) +  // 26: modified date, time
                                 bytes({0x34, 0x12, 0x78, 0x56}) +  // 30: created date, time
                                 bytes({0xEF, 0xCD, 0xAB, 0x89}) +  // 34: size
                                 std::string(4, '\0') +             // 38: reserved
                                 bytes({3, 0, 0, 0}) +              // 42: description offset
                                 bytes({10, 0, 0, 0}) +             // 46: directory offset
                                 std::string(14, '\0');             // 50: reserved
    // The fields add up: 12+2+2+4+6+4+4+4+4+4+4+14 = 64 bytes, the record size.
    ASSERT_EQ(expected.size(), kFileRecordSize);
    const std::string dat = read("AREA/FILES.DAT");
    EXPECT_EQ(dat, expected);

    // Decoding the raw bytes must give back every field that was set, with the name as indexName
    // cuts and upper-cases it.
    FileRecord want;
    want.name = indexName("LONGFILENAME");
    want.flags = 0x0033;
    want.areaTextOffset = 22;
    want.modified = modified;
    want.created = created;
    want.size = 0x89ABCDEF;
    want.descriptionOffset = 3;
    want.directoryOffset = 10;
    EXPECT_EQ(recordAt(dat, 0), want);
    // One file added, so the area's .IDX holds exactly one entry: area 7, record 0.
    EXPECT_EQ(read("AREA/FILES.IDX"), indexEntry("LONGFILENAME", 7, 0));
}

// The directory "\n" and the area text "a\n\nb" are converted too: each line feed becomes one
// blank, so "x\ny" keeps its L of 4 in both rows.
TEST_F(AreaOutputTest, UniqueLineDumpStoresLineFeedsAsBlanksWithTheSameLength) {
    const struct {
        bool uniqueLineDmp;
        std::string stored;
    } rows[] = {
        {false, bytes({4, 0, 'x', '\n', 'y', 0})},
        {true, bytes({4, 0, 'x', ' ', 'y', 0})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.uniqueLineDmp);
        AreaOutput out(index, r.uniqueLineDmp);
        ASSERT_EQ(out.openArea(1, kList, false), AreaStatus::Ok);
        ASSERT_EQ(
            out.addFile({.name = "a.zip", .directory = "\n", .flags = 1, .description = "x\ny"},
                        "a\n\nb"),
            0);
        ASSERT_EQ(out.closeArea(), 0);
        // The expected directory and area texts are built from the same blank the row stores.
        const std::string blank = r.uniqueLineDmp ? " " : "\n";
        EXPECT_EQ(read("AREA/FILES.DMP"), std::string(3, '\0') + r.stored + dmpText(blank) +
                                              dmpText("a" + blank + blank + "b"));
    }
}

TEST_F(AreaOutputTest, AnEmptyListGivesEmptyFilesAndAThreeByteDump) {
    dir.write("AREA/FILES.DAT", "old records");
    dir.write("AREA/FILES.IDX", "old index entries");
    AreaOutput out(index, false);
    ASSERT_EQ(out.openArea(1, kList, false), AreaStatus::Ok);
    ASSERT_EQ(out.closeArea(), 0);
    EXPECT_EQ(read("AREA/FILES.DAT"), "");
    EXPECT_EQ(read("AREA/FILES.DMP"), std::string(3, '\0'));
    EXPECT_TRUE(exists("AREA/FILES.IDX"));
    EXPECT_EQ(read("AREA/FILES.IDX"), "");
}

// Both areas hold an A.ZIP, and the files are added out of name order, so the expected .IDX files
// show both area numbers and record numbers taken from the order in which the files were added.
TEST_F(AreaOutputTest, EachAreaIndexHoldsItsOwnEntriesNumberedFromZero) {
    dir.mkdir("OTHER");
    AreaOutput out(index, false);
    ASSERT_EQ(out.openArea(1, kList, false), AreaStatus::Ok);
    ASSERT_EQ(add(out, "b.zip"), 0);
    ASSERT_EQ(add(out, "a.zip"), 0);
    ASSERT_EQ(out.closeArea(), 0);
    ASSERT_EQ(out.openArea(2, "T:\\OTHER\\LIST.TXT", false), AreaStatus::Ok);
    ASSERT_EQ(add(out, "c.zip"), 0);
    ASSERT_EQ(add(out, "a.zip"), 0);
    ASSERT_EQ(out.closeArea(), 0);

    // The entries appear in name order, A.ZIP before B.ZIP, while each keeps the record number it
    // was added with.
    EXPECT_EQ(read("AREA/FILES.IDX"), indexEntry("A.ZIP", 1, 1) + indexEntry("B.ZIP", 1, 0));
    EXPECT_EQ(read("OTHER/LIST.IDX"), indexEntry("A.ZIP", 2, 1) + indexEntry("C.ZIP", 2, 0));
    EXPECT_EQ(read("OTHER/LIST.DAT").size(), 2 * kFileRecordSize);
    // The run index keeps all four entries and both area numbers after both areas close.
    EXPECT_EQ(index.entryCount(), 4u);
    EXPECT_EQ(index.areaNumbers().count(), 2u);
}

// What a file of the area holds after openArea, two files and closeArea.
struct FileAfter {
    // The file's path relative to the test folder.
    std::string name;
    std::optional<std::string> content;  // nothing: the file does not exist
};

// Each row runs in its own folder and drive mapping, so one row's files and permissions cannot
// affect another; an expected content of nullopt means the file must not exist.
TEST(AreaOutputOpenTest, EveryOpenStatusWithTheFilesLeftBehind) {
    const testing::ScopedRetryWait wait(1);
    // "T:\AREA\" (8) + 131 + ".BBS" (4) is 143 characters, the longest list path that is held; the
    // "XXXX.BBS" row makes 147. The "XX" row's list path has 141 characters, but .DAT is appended
    // to it, which makes 145.
    const std::string longName(131, 'L');
    const std::string old = "old";
    const struct {
        const char* what;
        std::string listPath;
        bool indexOnly;
        std::uint16_t area;
        std::function<void(const testing::TempDir&)> setUp;
        AreaStatus status;
        std::vector<FileAfter> after;
    } rows[] = {
        {"list folder missing",
         "T:\\NOPE\\FILES.BBS",
         false,
         1,
         nullptr,
         AreaStatus::ListDirNotFound,
         {{"NOPE", std::nullopt}}},
        {"list path without a folder",
         "FILES.BBS",
         false,
         1,
         nullptr,
         AreaStatus::ListDirNotFound,
         {}},
        {"list folder is a file",
         "T:\\PLAIN\\FILES.BBS",
         false,
         1,
         [](const testing::TempDir& d) { d.write("PLAIN", "a file"); },
         AreaStatus::ListDirNotFound,
         {{"PLAIN", "a file"}}},
        {"list path over 143 characters",
         "T:\\AREA\\" + longName + "XXXX.BBS",
         false,
         1,
         nullptr,
         AreaStatus::ListDirNotFound,
         {}},
        {".DAT path over 143 characters",
         "T:\\AREA\\" + longName + "XX",
         false,
         1,
         nullptr,
         AreaStatus::ListDirNotFound,
         {}},
        {"index only",
         "T:\\AREA\\FILES.BBS",
         true,
         1,
         nullptr,
         AreaStatus::Ok,
         {{"AREA/FILES.DAT", std::nullopt}, {"AREA/FILES.DMP", std::nullopt}}},
        {"read-only list folder",
         "T:\\AREA\\FILES.BBS",
         false,
         1,
         [](const testing::TempDir& d) {
             // Without owner write on AREA, the folder status lacks IsWritable: the area is
             // indexed, and no .DAT or .IDX appears.
             fs::permissions(d / "AREA", fs::perms::owner_write, fs::perm_options::remove);
         },
         AreaStatus::ReadOnly,
         {{"AREA/FILES.DAT", std::nullopt}, {"AREA/FILES.IDX", std::nullopt}}},
        {"read-only .DAT",
         "T:\\AREA\\FILES.BBS",
         false,
         1,
         [&](const testing::TempDir& d) {
             // openArea returns at the .DAT's refusal before the .DMP or .IDX is begun, so neither
             // file is created.
             d.write("AREA/FILES.DAT", old);
             fs::permissions(d / "AREA/FILES.DAT", fs::perms::owner_write,
                             fs::perm_options::remove);
         },
         AreaStatus::WriteProtected,
         {{"AREA/FILES.DAT", old},
          {"AREA/FILES.DMP", std::nullopt},
          {"AREA/FILES.IDX", std::nullopt}}},
        {"read-only .DMP",
         "T:\\AREA\\FILES.BBS",
         false,
         1,
         [&](const testing::TempDir& d) {
             // The .DAT was begun first and is abandoned when the .DMP fails, so both keep "old";
             // the .IDX is never begun.
             d.write("AREA/FILES.DAT", old);
             d.write("AREA/FILES.DMP", old);
             fs::permissions(d / "AREA/FILES.DMP", fs::perms::owner_write,
                             fs::perm_options::remove);
         },
         AreaStatus::Error,
         {{"AREA/FILES.DAT", old}, {"AREA/FILES.DMP", old}, {"AREA/FILES.IDX", std::nullopt}}},
        {"read-only .IDX",
         "T:\\AREA\\FILES.BBS",
         false,
         1,
         [&](const testing::TempDir& d) {
             // Both earlier replacements are abandoned, so no .FILES.DAT.new is left beside the
             // old .DAT.
             d.write("AREA/FILES.DAT", old);
             d.write("AREA/FILES.IDX", old);
             fs::permissions(d / "AREA/FILES.IDX", fs::perms::owner_write,
                             fs::perm_options::remove);
         },
         AreaStatus::Error,
         {{"AREA/FILES.DAT", old},
          {"AREA/FILES.DMP", std::nullopt},
          {"AREA/FILES.IDX", old},
          {"AREA/.FILES.DAT.new", std::nullopt}}},
        {"area number 65535",
         "T:\\AREA\\FILES.BBS",
         false,
         65535,
         nullptr,
         AreaStatus::Error,
         {{"AREA/FILES.DAT", std::nullopt}, {"AREA/FILES.DMP", std::nullopt}}},
        // '/' separates like '\\': the folder is AREA.D, and its dot is no extension.
        {"list folder given with '/'",
         "T:/AREA.D/LIST",
         false,
         1,
         [](const testing::TempDir& d) { d.mkdir("AREA.D"); },
         AreaStatus::Ok,
         {{"AREA.D/LIST.IDX", indexEntry("A.ZIP", 1, 0) + indexEntry("B.ZIP", 1, 1)},
          {"AREA.DAT", std::nullopt}}},
        {"longest list path",
         "T:\\AREA\\" + longName + ".BBS",
         false,
         1,
         nullptr,
         AreaStatus::Ok,
         {{"AREA/" + longName + ".IDX", indexEntry("A.ZIP", 1, 0) + indexEntry("B.ZIP", 1, 1)}}},
    };
    // The lambdas of the read-only rows capture `old` by reference, so the rows are run while it
    // is still alive.
    for (const auto& r : rows) {
        // A folder's read-only attribute means nothing on Windows.
        if (testing::kOnWindows && r.what == std::string_view("read-only list folder")) continue;
        SCOPED_TRACE(r.what);
        testing::TempDir d;
        testing::DriveMapping drive('T', d.path());
        d.mkdir("AREA");
        if (r.setUp) r.setUp(d);
        IndexAccumulator index;
        AreaOutput out(index, false);

        ASSERT_EQ(out.openArea(r.area, r.listPath, r.indexOnly), r.status);
        platform::clearFaults();
        // ListDirNotFound returns before addAreaNumber, so the run index has not seen the area.
        if (r.status == AreaStatus::ListDirNotFound) {
            // Nothing changed: the area is not compiled at all.
            EXPECT_EQ(index.areaNumbers().count(), 0u);
            EXPECT_FALSE(out.writing());
        } else {
            // Only a plain Ok writes files; the ReadOnly, WriteProtected, Error and index-only
            // rows still go through addFile and closeArea.
            EXPECT_EQ(out.writing(), r.status == AreaStatus::Ok && !r.indexOnly);
            // Only area 65535 (kNoAreaNumber) makes addFile refuse; in every other row a file is
            // indexed even when nothing is written.
            const int added = r.area == kNoAreaNumber ? -1 : 0;
            EXPECT_EQ(out.addFile({.name = "a.zip", .flags = 1, .description = "x"}, ""), added);
            EXPECT_EQ(out.addFile({.name = "b.zip", .flags = 1, .description = "y"}, ""), added);
            // In every row here, closeArea gives 0: either writing_ is false and it returns at
            // once, or the Ok row's files complete normally.
            EXPECT_EQ(out.closeArea(), 0);
            if (added == 0) {
                // Written or not, the files are numbered as if their records were written.
                ASSERT_EQ(index.entryCount(), 2u);
                EXPECT_EQ(index.entry(0).recordNumber, 0);
                EXPECT_EQ(index.entry(1).recordNumber, 1);
                EXPECT_EQ(index.entry(1).areaNumber, r.area);
                EXPECT_EQ(index.areaNumbers().count(), 1u);
            } else {
                EXPECT_EQ(index.entryCount(), 0u);
                EXPECT_EQ(index.areaNumbers().count(), 0u);
            }
        }
        for (const FileAfter& f : r.after) {
            SCOPED_TRACE(f.name);
            if (!f.content) {
                EXPECT_FALSE(fs::exists(d / f.name));
            } else {
                EXPECT_EQ(testing::readFile(d / f.name), *f.content);
            }
        }
    }
}

TEST_F(AreaOutputTest, AFailureOfAnyOfTheThreeFilesKeepsAllThreeOldOnes) {
    // Five texts of 60000 bytes: a .DMP written in more than one piece.
    const std::string big(60000, 'd');
    for (const char* fault : {"write:.DMP:1", "write:.DMP:2", "write:.DAT:1", "write:.IDX:1",
                              "close:.DMP:1", "close:.DAT:1", "close:.IDX:1", "open:.IDX:1"}) {
        SCOPED_TRACE(fault);
        for (const char* name : {"AREA/FILES.DAT", "AREA/FILES.DMP", "AREA/FILES.IDX"}) {
            // Old contents are written again before each spec, so every round starts from three
            // known files.
            dir.write(name, std::string("old ") + name);
        }
        IndexAccumulator runIndex;
        // An entry of another area, added before openArea, must survive: discardArea takes back
        // entries only from indexStart_ on.
        runIndex.addEntry("other.zip", 0, 0);
        AreaOutput out(runIndex, false);
        ASSERT_EQ(out.openArea(1, kList, false), AreaStatus::Ok);
        // Faults are armed after openArea, so each spec hits the writing or the closing of the
        // area rather than its opening.
        ASSERT_TRUE(platform::armFaultsFromSpec(fault));
        for (int i = 0; i < 5; ++i) ASSERT_EQ(add(out, "a.zip", big), 0);
        EXPECT_NE(out.closeArea(), 0);
        platform::clearFaults();
        // The fault names an area file by its path under T:\AREA\, whichever of the three failed.
        EXPECT_EQ(out.fault().path.substr(0, 8), "T:\\AREA\\");
        EXPECT_FALSE(out.fault().reason.empty());
        for (const char* name : {"AREA/FILES.DAT", "AREA/FILES.DMP", "AREA/FILES.IDX"}) {
            EXPECT_EQ(read(name), std::string("old ") + name);
        }
        // The abandoned replacements must not be left behind in the folder.
        for (const char* name :
             {"AREA/.FILES.DAT.new", "AREA/.FILES.DMP.new", "AREA/.FILES.IDX.new"})
            EXPECT_FALSE(exists(name)) << name;
        // The area's entries of this run are taken back; the others stay.
        EXPECT_EQ(runIndex.entryCount(), 1u);
    }
}

// The three names are looked up together; once the .DAT had to be waited for, the other
// two are looked up again, so that a name given another case meanwhile is replaced,
// not joined by a twin.
TEST_F(AreaOutputTest, NamesLookedUpBeforeAWaitAreLookedUpAgain) {
    // The test needs files.dmp and FILES.DMP to be distinct names, so Windows is skipped.
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixNames;
    // A longer retry wait lets the held .DAT be waited for until the other thread lets it go.
    const testing::ScopedRetryWait longer(40);
    dir.write("AREA/FILES.DAT", "old");
    // The .DAT is held so that dat_.begin must wait; the unique_ptr lets the other thread let it
    // go by reset.
    auto held = std::make_unique<testing::HeldFile>("T:\\AREA\\FILES.DAT", std::nullopt);
    ASSERT_TRUE(held->held());
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The lower-case names appear during the wait; since dat_.waited() is true, openArea drops
        // the places it found before and looks the .DMP and .IDX up again.
        dir.write("AREA/files.dmp", "old dump");
        dir.write("AREA/files.idx", "old index");
        held.reset();
    });
    AreaOutput out(index, false);
    const AreaStatus status = out.openArea(1, kList, false);
    // The thread is joined before any ASSERT can leave the test while it still uses held and dir.
    other.join();
    ASSERT_EQ(status, AreaStatus::Ok);
    ASSERT_EQ(add(out, "a.zip", "x"), 0);
    ASSERT_EQ(out.closeArea(), 0);
    EXPECT_EQ(read("AREA/files.dmp"), std::string(3, '\0') + dmpText("x") + dmpText(""));
    EXPECT_EQ(read("AREA/files.idx"), indexEntry("A.ZIP", 1, 0));
    // The old lower-case files were replaced, not joined by upper-case twins.
    EXPECT_FALSE(exists("AREA/FILES.DMP"));
    EXPECT_FALSE(exists("AREA/FILES.IDX"));
}

TEST_F(AreaOutputTest, TheFileAfterThe65535thIsRefusedWithNothingWritten) {
    // The limit holds whether or not files are written, since index entries are counted either
    // way.
    const struct { bool indexOnly; } rows[] = {{true}, {false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.indexOnly);
        IndexAccumulator runIndex;
        AreaOutput out(runIndex, false);
        ASSERT_EQ(out.openArea(1, kList, r.indexOnly), AreaStatus::Ok);
        // 65535 files take the record numbers 0 to 65534, filling kMaxAreaFiles exactly.
        for (std::uint32_t i = 0; i < kMaxAreaFiles; ++i) {
            ASSERT_EQ(out.addFile({.name = "f.zip", .flags = 1}, ""), 0) << i;
        }
        // The 65536th file is refused before anything is written or indexed, so the count and the
        // last record number stay put.
        EXPECT_EQ(out.addFile({.name = "last.zip", .flags = 1, .description = "too many"}, ""), -1);
        EXPECT_EQ(out.recordCount(), kMaxAreaFiles);
        ASSERT_EQ(runIndex.entryCount(), kMaxAreaFiles);
        EXPECT_EQ(runIndex.entry(kMaxAreaFiles - 1).recordNumber, 65534);
        EXPECT_EQ(out.closeArea(), 0);
        if (!r.indexOnly) {
            // 65535 records of 64 bytes make 4194240 bytes; the .DMP is 3 + 65535 × 6 = 393213
            // bytes.
            EXPECT_EQ(fs::file_size(dir / "AREA/FILES.DAT"), kMaxAreaFiles * kFileRecordSize);
            // Two empty texts of three bytes per file behind the header: nothing of the
            // refused file.
            EXPECT_EQ(fs::file_size(dir / "AREA/FILES.DMP"), 3 + kMaxAreaFiles * 6u);
            const std::string idx = read("AREA/FILES.IDX");
            ASSERT_EQ(idx.size(), kMaxAreaFiles * kIndexEntrySize);
            // Every record number from 0 to 65534 once, none wrapped.
            std::vector<unsigned> records;
            // Every entry names F.ZIP in area 1; only its record number, at bytes 14 and 15,
            // differs.
            for (std::size_t at = 0; at < idx.size(); at += kIndexEntrySize) {
                EXPECT_EQ(idx.substr(at, 14), indexEntry("F.ZIP", 1, 0).substr(0, 14));
                records.push_back(static_cast<unsigned char>(idx[at + 14]) |
                                  static_cast<unsigned char>(idx[at + 15]) << 8);
            }
            // All names are equal, so the test does not rely on the entries' order: sorting and
            // comparing with 0, 1, 2 and so on shows each number appears exactly once.
            std::sort(records.begin(), records.end());
            for (unsigned i = 0; i < records.size(); ++i) ASSERT_EQ(records[i], i);
        }
    }
}

TEST_F(AreaOutputTest, TextsBeyondA16BitLengthAreRefusedUnwritten) {
    // The longest text gives L = 65535 = 0xFFFF; one byte more would make L 65536, which a 16-bit
    // length cannot hold.
    const std::string longest(kMaxDmpTextLength, 't');
    const std::string tooLong(kMaxDmpTextLength + 1, 't');
    AreaOutput out(index, false);
    ASSERT_EQ(out.openArea(1, kList, false), AreaStatus::Ok);

    std::uint32_t offset = 0;
    // A refused text writes nothing, so the next text still starts at 3.
    EXPECT_EQ(out.writeString(tooLong, offset), -1);
    ASSERT_EQ(out.writeString(longest, offset), 0);
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(out.writeString("", offset), 0);
    // The longest text took 2 + 65534 + 1 = 65537 bytes, so the empty text starts at 3 + 65537.
    EXPECT_EQ(offset, 3u + 2 + 65535);

    const struct {
        std::string_view description;
        std::optional<std::string_view> directory;
        std::string_view areaText;
    } refused[] = {
        {tooLong, std::nullopt, ""},
        {"fine", std::string_view(tooLong), ""},
        {"fine", std::nullopt, tooLong},
    };
    // Each row puts the too-long text in a different one of the three texts; addFile refuses all
    // of them before writing or indexing, so no entry is made and the .DAT stays empty.
    for (const auto& r : refused) {
        EXPECT_EQ(out.addFile({.name = "a.zip",
                               .directory = r.directory,
                               .flags = 1,
                               .description = r.description},
                              r.areaText),
                  -1);
    }
    EXPECT_EQ(index.entryCount(), 0u);
    ASSERT_EQ(out.closeArea(), 0);

    const std::string dmp = read("AREA/FILES.DMP");
    // The .DMP holds only what writeString stored: the header, the 0xFFFF length, the longest text
    // with its NUL, and the empty text.
    EXPECT_EQ(dmp, std::string(3, '\0') + bytes({0xFF, 0xFF}) + longest + '\0' + dmpText(""));
    EXPECT_EQ(read("AREA/FILES.DAT"), "");
}

}  // namespace
}  // namespace tarnel
