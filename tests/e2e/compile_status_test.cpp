// The status of each area as the progress lines and the summary show it, what each
// status leaves in the area's files and in the global index, and the exit codes of
// runs whose areas or global files fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/host.h"

namespace tarnel::testing {
namespace {

using board::kAreaDiskLookup;
using board::kAreaNoLookup;
using board::kAreaNotAnAreaHigh;
using board::kAreaNotCompiled;

const std::string kOldDat = "old records, left alone";
const std::string kOldDmp = "old texts, left alone";
const std::string kList = "A.ZIP First\r\nB.ZIP Second\r\n";

class CompileStatus : public ::testing::Test {
  protected:
    // One area for every status, between records that are never reported:
    //   0  (not an area)        1 GOOD   Ok     2 RDONLY  RO    3 WRPROT  WP
    //   4  HIDDEN not compiled  5 VOID   Void   6 NODL    Skip  7 NOLIST  Skip
    //   8  BADDMP  Err!
    void SetUp() override {
        board_.write("D:\\GOOD\\FILES.BBS", kList);
        board_.write("D:\\RO\\FILES.BBS", kList);
        board_.makeReadOnly("D:\\RO");
        board_.write("D:\\WP\\FILES.BBS", kList);
        board_.write("D:\\WP\\FILES.DAT", kOldDat);
        board_.makeReadOnly("D:\\WP\\FILES.DAT");
        board_.write("D:\\HIDDEN\\FILES.BBS", kList);
        board_.mkdir("D:\\VOID");
        board_.write("D:\\ERR\\FILES.BBS", kList);
        board_.write("D:\\ERR\\FILES.DMP", kOldDmp);
        board_.makeReadOnly("D:\\ERR\\FILES.DMP");

        board::AreaSpec noList = area("NOLIST", "D:\\GOOD\\", kAreaNoLookup);
        noList.list = "D:\\MISSING\\FILES.BBS";
        board_.writeAreas({
            area("NOT AN AREA", "D:\\GOOD\\", kAreaNotAnAreaHigh),
            area("GOOD", "D:\\GOOD\\", kAreaNoLookup, "Good"),
            area("RDONLY", "D:\\RO\\", kAreaNoLookup),
            area("WRPROT", "D:\\WP\\", kAreaNoLookup),
            area("HIDDEN", "D:\\HIDDEN\\", kAreaNotCompiled),
            area("VOID", "D:\\VOID\\", kAreaNoLookup),
            area("NODL", "D:\\NODL\\", kAreaDiskLookup),
            noList,
            area("BADDMP", "D:\\ERR\\", kAreaNoLookup),
        });
    }

    BoardFixture board_{TARNEL_BINARY};
};

TEST_F(CompileStatus, EveryStatusInTheReportAndOnDisk) {
    if (kOnWindows) GTEST_SKIP() << kNoReadOnlyFolders;
    const std::string head = std::string(kBanner) + std::string(kDefaultContinuation);
    const std::string tail = summary(
        {.ok = 1, .readOnly = 1, .writeProtected = 1, .noFileList = 1, .notFound = 2, .errors = 1});
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Row> rows = {
        {{"-a"},
         head + progress("GOOD", "Ok") + progress("RDONLY", "RO") + progress("WRPROT", "WP") +
             progress("VOID", "Void") + progress("NODL", "Skip") + progress("NOLIST", "Skip") +
             progress("BADDMP", "Err!") + tail},
        // Quiet: only the areas that were skipped or failed, with the same counts.
        {{"-q", "-a"},
         head + quietSkip("NODL") + quietSkip("NOLIST") + quietError("BADDMP") + tail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const RunResult result = board_.run(row.args);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "tarnel: D:\\ERR\\FILES.DMP: cannot open: Permission denied\n");

        expectCompiledArea(board_, "D:\\GOOD\\FILES", 1, {{"A.ZIP", "First"}, {"B.ZIP", "Second"}},
                           "Good");
        EXPECT_EQ(board_.names("D:\\RO"), std::vector<std::string>{"FILES.BBS"});
        EXPECT_EQ(board_.names("D:\\WP"), (std::vector<std::string>{"FILES.BBS", "FILES.DAT"}));
        EXPECT_EQ(board_.read("D:\\WP\\FILES.DAT"), kOldDat);
        EXPECT_EQ(board_.names("D:\\HIDDEN"), std::vector<std::string>{"FILES.BBS"});
        // No list: the files of an empty area.
        expectCompiledArea(board_, "D:\\VOID\\FILES", 5, {}, "");
        // An area that fails changes none of its files: no .DAT appears beside the
        // .DMP that could not be held.
        EXPECT_EQ(board_.names("D:\\ERR"), (std::vector<std::string>{"FILES.BBS", "FILES.DMP"}));
        EXPECT_EQ(board_.read("D:\\ERR\\FILES.DMP"), kOldDmp);

        // Every area whose list was read is in the global index, written or not; the
        // failed area keeps its old entries, of which it had none.
        const std::vector<std::string> names = {"A.ZIP", "B.ZIP"};
        expectGlobalIndex(board_,
                          areaEntries(1, names) + areaEntries(2, names) + areaEntries(3, names));
    }
}

TEST_F(CompileStatus, AnAreaFileOrIndexThatIsALinkIsReplacedAtItsTarget) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoSymlinks;
#endif
    namespace fs = std::filesystem;
    board_.write("D:\\A\\FILES.BBS", kList);
    board_.writeAreas({area("A", "D:\\A\\", kAreaNoLookup)});
    ASSERT_EQ(board_.run({"-a"}).exitCode, 0);
    const std::string dat = board_.read("D:\\A\\FILES.DAT");
    const std::string idx = board_.read(BoardFixture::kMaxFiles);

    // The sysop keeps them elsewhere, behind links, with bytes the next run replaces.
    const struct {
        std::string_view path;
        const char* target;
    } links[] = {{"D:\\A\\FILES.DAT", "C:\\ELSE\\A.DAT"},
                 {BoardFixture::kMaxFiles, "C:\\ELSE\\MAX.IDX"}};
    for (const auto& link : links) {
        board_.write(link.target, "stale");
        fs::remove(board_.host(link.path));
        fs::create_symlink(board_.host(link.target), board_.host(link.path));
    }
    const RunResult run = board_.run({"-a"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const auto& link : links) {
        SCOPED_TRACE(link.path);
        EXPECT_TRUE(fs::is_symlink(board_.host(link.path)));
    }
    EXPECT_EQ(board_.read("C:\\ELSE\\A.DAT"), dat);
    EXPECT_EQ(board_.read("C:\\ELSE\\MAX.IDX"), idx);
    EXPECT_EQ(board_.names("C:\\ELSE"), (std::vector<std::string>{"A.DAT", "MAX.IDX"}));

    // A link to nothing is not turned into a plain file: the area fails.
    fs::remove(board_.host("C:\\ELSE\\A.DAT"));
    const RunResult dangling = board_.run({"-a"});
    EXPECT_NE(dangling.exitCode, 0);
    EXPECT_NE(dangling.err.find("D:\\A\\FILES.DAT"), std::string::npos) << dangling.err;
    EXPECT_TRUE(fs::is_symlink(board_.host("D:\\A\\FILES.DAT")));
    EXPECT_EQ(board_.names("C:\\ELSE"), std::vector<std::string>{"MAX.IDX"});
}

TEST_F(CompileStatus, RunWideFaults) {
    if (kOnWindows) GTEST_SKIP() << kNoReadOnlyFolders;  // the fixture's RO area
    const std::string head = std::string(kBanner) + std::string(kDefaultContinuation);
    const std::string unreadable =
        "tarnel: C:\\MAX\\FAREA.DAT: cannot read the file area data: not a file area data file\n";
    const std::string noMerge =
        "tarnel: C:\\MAX\\IDX\\MaxFiles.Idx: cannot merge: No such file or directory; run "
        "tarnel -a once to build it\n";
    const std::string readOnly =
        "tarnel: C:\\MAX\\IDX\\MaxFiles.Idx: cannot open: Permission denied\n";
    const std::string badDmp = "tarnel: D:\\ERR\\FILES.DMP: cannot open: Permission denied\n";
    const std::string fareaDat = board_.read(BoardFixture::kFileAreaData);
    const std::string oldIndex = encodeIndexEntry({"OLD.ZIP", 1, 0});

    enum class Old { Missing, Writable, ReadOnly };  // the MaxFiles.Idx before the run
    struct Row {
        std::string what;
        std::string fareaDat;
        Old maxFiles;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int exitCode;
    };
    const std::vector<Row> rows = {
        {"bad signature",
         board::encodeFareaDat({area("GOOD", "D:\\GOOD\\")}, 0x1A01953B),
         Old::Writable,
         {"-a"},
         head + summary({}),
         unreadable,
         8},
        {"no signature",
         fareaDat.substr(0, 3),
         Old::Writable,
         {"-a"},
         head + summary({}),
         unreadable,
         8},
        // A selective run merges with MaxFiles.Idx, which does not exist yet.
        {"no MaxFiles.Idx to merge",
         fareaDat,
         Old::Missing,
         {"GOOD"},
         head + progress("GOOD", "Ok") + summary({.ok = 1}),
         noMerge,
         9},
        {"read-only MaxFiles.Idx",
         fareaDat,
         Old::ReadOnly,
         {"-q", "GOOD"},
         head + summary({.ok = 1}),
         readOnly,
         9},
        // An area with errors decides the exit code; the run-wide line still shows.
        {"area error and no MaxFiles.Idx",
         fareaDat,
         Old::Missing,
         {"GOOD", "BAD*"},
         head + progress("GOOD", "Ok") + progress("BADDMP", "Err!") +
             summary({.ok = 1, .errors = 1}),
         badDmp + noMerge,
         2},
        {"full run with an area error and a read-only MaxFiles.Idx",
         fareaDat,
         Old::ReadOnly,
         {"-q", "-a"},
         head + quietSkip("NODL") + quietSkip("NOLIST") + quietError("BADDMP") +
             summary({.ok = 1,
                      .readOnly = 1,
                      .writeProtected = 1,
                      .noFileList = 1,
                      .notFound = 2,
                      .errors = 1}),
         badDmp + readOnly,
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        board_.write(BoardFixture::kFileAreaData, row.fareaDat);
        // Windows removes no read-only file: the previous row's index is made writable.
        std::error_code ignored;
        std::filesystem::permissions(board_.host(BoardFixture::kMaxFiles),
                                     std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove(board_.host(BoardFixture::kMaxFiles));
        std::filesystem::remove(board_.host(BoardFixture::kUniFiles));
        std::filesystem::remove(board_.host("D:\\GOOD\\FILES.DAT"));
        if (row.maxFiles != Old::Missing) board_.write(BoardFixture::kMaxFiles, oldIndex);
        if (row.maxFiles == Old::ReadOnly) board_.makeReadOnly(BoardFixture::kMaxFiles);

        std::filesystem::remove(board_.host(BoardFixture::kBusyLockFile));
        const RunResult result = board_.run(row.args);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.exitCode, row.exitCode);
        // No global file is written, and an existing one is left as it was.
        EXPECT_EQ(board_.exists(BoardFixture::kMaxFiles), row.maxFiles != Old::Missing);
        EXPECT_EQ(board_.read(BoardFixture::kMaxFiles),
                  row.maxFiles != Old::Missing ? oldIndex : "");
        EXPECT_FALSE(board_.exists(BoardFixture::kUniFiles));
        // An unreadable farea.dat compiles nothing.
        EXPECT_EQ(board_.exists("D:\\GOOD\\FILES.DAT"), row.exitCode != 8);
        // The lock is released whatever went wrong; when the global index could not
        // be written its file stays behind with the marker that makes the next run
        // write it in full.
        const bool indexFault = row.err.find("MaxFiles.Idx") != std::string::npos;
        EXPECT_EQ(board_.exists(BoardFixture::kBusyLockFile), indexFault);
        if (indexFault) {
            EXPECT_EQ(board_.read(BoardFixture::kBusyLockFile), "TARNEL\r\n");
        }
    }
}

}  // namespace
}  // namespace tarnel::testing
