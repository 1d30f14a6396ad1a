// tarnel-adopt run as a sysop runs it over a generated board: orphans adopted with
// the descriptions inside their archives, every old byte of a list kept, held
// lists left alone, the report, and tarnel compiling the result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_fs.h"
#include "testing/archive_writer.h"
#include "testing/board_fixture.h"
#include "testing/held_file.h"
#include "testing/temp_dir.h"

namespace tarnel::testing {
namespace {

using board::kAreaDiskLookup;
using board::kAreaListSizeDate;
using board::kAreaNoLookup;

// Stored as FILE_ID.DIZ in an archive: two lines with CR LF ends and a trailing Ctrl-Z. In the
// adopted list its second line follows kCont.
const std::string kDiz = "\xC9\xCD\xCD\xBB Cool tool\r\n\xBA v1.0 \xBA\r\n\x1a";
const std::string kCont(31, ' ');

class Adopt : public ::testing::Test {
  protected:
    // Runs tarnel-adopt in this test's board with the given arguments and returns its exit code,
    // output and error text.
    RunResult adopt(std::vector<std::string> args = {}) const {
        return board_.runWith(TARNEL_ADOPT_BINARY, std::move(args));
    }
    std::string zip(const std::vector<ArchiveMember>& members) const {
        const std::optional<std::string> bytes = writeArchive("zip", members);
        // A failed archive write fails the test but still returns an empty string, so the caller
        // writes an empty file.
        EXPECT_TRUE(bytes);
        return bytes.value_or("");
    }

    BoardFixture board_{TARNEL_ADOPT_BINARY};
};

TEST_F(Adopt, AdoptsOrphansWithTheirDescriptionsAndTarnelCompilesThem) {
    board_.writeAreas({area("FILES", "D:\\FILES\\", kAreaNoLookup)});
    board_.write("D:\\FILES\\FILES.BBS", "OLD.ZIP     Old one\r\n");
    board_.write("D:\\FILES\\OLD.ZIP", "old");
    board_.write("D:\\FILES\\NEW.ZIP", zip({{"TOOL.EXE", "MZ", {}}, {"FILE_ID.DIZ", kDiz, {}}}));
    board_.write("D:\\FILES\\NODIZ.ZIP", zip({{"TOOL.EXE", "MZ", {}}}));
    board_.write("D:\\FILES\\SDI.ZIP", zip({{"DESC.SDI", "The sdi\r\n", {}}}));
    const std::string broken = zip({{"FILE_ID.DIZ", kDiz, {}}});
    // Half an archive: adopt reports the one error line on stderr for it, yet still adopts it with
    // the default description.
    board_.write("D:\\FILES\\BROKEN.ZIP", broken.substr(0, broken.size() / 2));
    board_.write("D:\\FILES\\MY FILE.TXT", "blank in the name");
    board_.write("D:\\FILES\\alpha.txt", "a");
    board_.write("D:\\FILES\\_last.txt", "upper-cased, '_' sorts after the letters");
    // A dot file and a folder are not adopted, as the output below shows.
    board_.write("D:\\FILES\\.hidden", "h");
    board_.mkdir("D:\\FILES\\SUB");

    const RunResult run = adopt({"--default", "No description."});
    EXPECT_EQ(run.exitCode, 0);
    // Orphans come in the order of their upper-cased names, so alpha.txt sorts among the capitals
    // and _last.txt comes last.
    EXPECT_EQ(run.out,
              "adopted FILES alpha.txt\n"
              "adopted FILES BROKEN.ZIP\n"
              "adopted FILES MY FILE.TXT\n"
              "adopted FILES NEW.ZIP\n"
              "adopted FILES NODIZ.ZIP\n"
              "adopted FILES SDI.ZIP\n"
              "adopted FILES _last.txt\n");
    EXPECT_TRUE(run.err.starts_with("tarnel-adopt: D:\\FILES\\BROKEN.ZIP: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The old line keeps its bytes. Appended names with a blank go in quotes. NEW.ZIP takes its
    // FILE_ID.DIZ text without the Ctrl-Z, with the second line after kCont. SDI.ZIP takes
    // DESC.SDI without its line end. The rest take the default.
    EXPECT_EQ(board_.read("D:\\FILES\\FILES.BBS"),
              "OLD.ZIP     Old one\r\n"
              "alpha.txt No description.\r\n"
              "BROKEN.ZIP No description.\r\n"
              "\"MY FILE.TXT\" No description.\r\n"
              "NEW.ZIP \xC9\xCD\xCD\xBB Cool tool\r\n" +
                  kCont +
                  "\xBA v1.0 \xBA\r\n"
                  "NODIZ.ZIP No description.\r\n"
                  "SDI.ZIP The sdi\r\n"
                  "_last.txt No description.\r\n");
    // No file was renamed or removed, and no temporary file is left beside the list.
    EXPECT_EQ(board_.names("D:\\FILES"),
              (std::vector<std::string>{".hidden", "BROKEN.ZIP", "FILES.BBS", "MY FILE.TXT",
                                        "NEW.ZIP", "NODIZ.ZIP", "OLD.ZIP", "SDI.ZIP", "SUB",
                                        "_last.txt", "alpha.txt"}));

    const RunResult compile = board_.runWith(TARNEL_BINARY, {"-a"});
    EXPECT_EQ(compile.exitCode, 0) << compile.out;
    // In the compiled area the continuation indent is dropped and the description lines are joined
    // by a single LF.
    expectCompiledArea(board_, "D:\\FILES\\FILES", 0,
                       {{"OLD.ZIP", "Old one"},
                        {"alpha.txt", "No description."},
                        {"BROKEN.ZIP", "No description."},
                        {"MY FILE.TXT", "No description."},
                        {"NEW.ZIP", "\xC9\xCD\xCD\xBB Cool tool\n\xBA v1.0 \xBA"},
                        {"NODIZ.ZIP", "No description."},
                        {"SDI.ZIP", "The sdi"},
                        {"_last.txt", "No description."}},
                       "");

    // The compiled files beside the list are no orphans either.
    const std::string list = board_.read("D:\\FILES\\FILES.BBS");
    const RunResult again = adopt({"--default", "No description."});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(board_.read("D:\\FILES\\FILES.BBS"), list);
}

TEST_F(Adopt, KeepsEveryByteOfTheListAndItsLineEnds) {
    const struct {
        const char* what;
        std::optional<std::string> list;  // nothing: no list yet
        std::uint16_t flags;
        std::uint16_t dateFormat;
        std::vector<std::string> args;
        // Each case has A.TXT on disk and adopts B.TXT. The list's own line end, CR LF or LF, is
        // used. A missing final line end is added before the new line. New lines go before the
        // first Ctrl-Z, and whatever follows it stays. With no list yet, A.TXT is adopted too.
        // dateFormat 2 with kAreaListSizeDate writes size 3 and the date 24-02-29. -c29+ puts the
        // second line after 29 blanks and a plus; a bare -c joins it to the first line with one
        // blank.
        std::string expected;
    } cases[] = {
        {"CR LF", "A.TXT a\r\n", kAreaNoLookup, 0, {}, "A.TXT a\r\nB.TXT b\r\n"},
        {"LF only", "A.TXT a\n", kAreaNoLookup, 0, {}, "A.TXT a\nB.TXT b\n"},
        {"no last line end",
         "A.TXT a\r\nC.TXT c",
         kAreaNoLookup,
         0,
         {},
         "A.TXT a\r\nC.TXT c\r\nB.TXT b\r\n"},
        {"Ctrl-Z", "A.TXT a\r\n\x1a\x1a", kAreaNoLookup, 0, {}, "A.TXT a\r\nB.TXT b\r\n\x1a\x1a"},
        {"Ctrl-Z and more",
         "A.TXT a\r\n\x1aOLD.TXT gone\r\n",
         kAreaNoLookup,
         0,
         {},
         "A.TXT a\r\nB.TXT b\r\n\x1aOLD.TXT gone\r\n"},
        {"no list", std::nullopt, kAreaNoLookup, 0, {}, "A.TXT b\r\nB.TXT b\r\n"},
        {"sizes and dates",
         "A.TXT 1 01-02-03 a\r\n",
         kAreaListSizeDate,
         2,
         {},
         "A.TXT 1 01-02-03 a\r\nB.TXT 3 24-02-29 b\r\n"},
        {"plus at 29",
         "A.TXT a\r\n",
         kAreaNoLookup,
         0,
         {"-c29+"},
         "A.TXT a\r\nB.TXT b\r\n" + std::string(29, ' ') + "+ second\r\n"},
        {"no continuation",
         "A.TXT a\r\n",
         kAreaNoLookup,
         0,
         {"-c"},
         "A.TXT a\r\nB.TXT b second\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its own board, so no list or file carries over to the next case.
        BoardFixture board(TARNEL_ADOPT_BINARY);
        board::AreaSpec spec = area("FILES", "D:\\FILES\\", c.flags);
        spec.dateFormat = c.dateFormat;
        board.writeAreas({spec});
        board.write("D:\\FILES\\A.TXT", "a");
        if (c.list) board.write("D:\\FILES\\FILES.BBS", *c.list);
        if (c.list && c.list->find("C.TXT") != std::string::npos)
            board.write("D:\\FILES\\C.TXT", "c");
        board.write("D:\\FILES\\B.TXT", "bbb");
        // The fixed time gives the date written in the sizes-and-dates case.
        board.setModified("D:\\FILES\\B.TXT", CalendarTime{2024, 2, 29, 12, 0, 0});
        // A mode other than the usual default, so the check below shows that the replaced list
        // kept its permissions.
        if (c.list) ::chmod(board.host("D:\\FILES\\FILES.BBS").c_str(), 0640);

        std::vector<std::string> args = c.args;
        // Without extra switches the default is one line. With a -c switch it gets a second line,
        // so the continuation form shows.
        args.insert(args.end(), {"--default", c.args.empty() ? "b" : "b\nsecond"});
        const RunResult run = board.runWith(TARNEL_ADOPT_BINARY, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(board.read("D:\\FILES\\FILES.BBS"), c.expected);
        struct stat status {};
        ASSERT_EQ(::stat(board.host("D:\\FILES\\FILES.BBS").c_str(), &status), 0);
        if (c.list) {
            EXPECT_EQ(status.st_mode & 07777, 0640u);
        }
        // Only the list was added beside A.TXT and B.TXT, plus C.TXT when the list names it.
        EXPECT_EQ(board.names("D:\\FILES").size(),
                  c.list && c.list->find("C.TXT") != std::string::npos ? 4u : 3u);
    }
}

TEST_F(Adopt, ReportsOrphansAndOfflineFilesAndChangesNothing) {
    board_.writeAreas({area("DISK", "D:\\DISK\\", kAreaDiskLookup),
                       area("NOLOOK", "D:\\NOLOOK\\", kAreaNoLookup)});
    // GONE.ZIP and D:\OTHER\F.TXT are offline. D:\DISK\E.TXT, named with the area's own folder,
    // counts as listed. D:\OTHER\C.TXT does not cover the C.TXT in D:\DISK, which is an orphan.
    const std::string diskList =
        "A.TXT  here\r\n"
        "GONE.ZIP  not on disk\r\n"
        "D:\\OTHER\\C.TXT  the same name in another folder\r\n"
        "D:\\DISK\\E.TXT  named with its own folder\r\n"
        "D:\\OTHER\\F.TXT  not there either\r\n";
    board_.write("D:\\DISK\\FILES.BBS", diskList);
    board_.write("D:\\DISK\\A.TXT", "a");
    board_.write("D:\\DISK\\B.TXT", "bbb");
    board_.setModified("D:\\DISK\\B.TXT", CalendarTime{2024, 2, 29, 23, 59, 58});
    board_.write("D:\\DISK\\C.TXT", "c");
    board_.setModified("D:\\DISK\\C.TXT", CalendarTime{2020, 1, 2, 0, 0, 0});
    board_.write("D:\\DISK\\E.TXT", "e");
    board_.write("D:\\OTHER\\C.TXT", "c");
    // In the no-lookup area a listed file that is missing is not reported offline, yet orphans on
    // disk still are.
    board_.write("D:\\NOLOOK\\FILES.BBS", "MISSING.TXT  never looked for\r\n");
    board_.write("D:\\NOLOOK\\Z.TXT", std::string(1000, 'z'));
    board_.setModified("D:\\NOLOOK\\Z.TXT", CalendarTime{1999, 12, 31, 12, 0, 0});

    const RunResult run = adopt({"--report"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // Each orphan line gives the size and the modification date as year-month-day; offline names
    // appear as the list spells them.
    EXPECT_EQ(run.out,
              "area DISK D:\\DISK\\\n"
              "orphan DISK B.TXT 3 2024-02-29\n"
              "orphan DISK C.TXT 1 2020-01-02\n"
              "offline DISK GONE.ZIP\n"
              "offline DISK D:\\OTHER\\F.TXT\n"
              "area NOLOOK D:\\NOLOOK\\\n"
              "orphan NOLOOK Z.TXT 1000 1999-12-31\n"
              "total 3 orphans, 2 offline\n");
    EXPECT_EQ(board_.read("D:\\DISK\\FILES.BBS"), diskList);
    // The report writes nothing: the five files of D:\DISK are A, B, C and E plus the list.
    EXPECT_EQ(board_.names("D:\\DISK").size(), 5u);

    // A pattern narrows the report as it narrows tarnel's areas.
    EXPECT_EQ(adopt({"--report", "no*"}).out,
              "area NOLOOK D:\\NOLOOK\\\n"
              "orphan NOLOOK Z.TXT 1000 1999-12-31\n"
              "total 1 orphans, 0 offline\n");
}

TEST_F(Adopt, AFolderOfSeveralAreasGoesToTheFirstSelected) {
    // Both areas share one folder but keep separate lists in another folder.
    board::AreaSpec one = area("ONE", "D:\\SHARED\\");
    one.list = "C:\\LISTS\\ONE.BBS";
    board::AreaSpec two = area("TWO", "D:\\SHARED\\");
    two.list = "C:\\LISTS\\TWO.BBS";
    board_.writeAreas({one, two});
    board_.write("C:\\LISTS\\ONE.BBS", "");
    board_.write("C:\\LISTS\\TWO.BBS", "X.TXT  listed by the second area\r\n");
    board_.write("D:\\SHARED\\X.TXT", "x");
    board_.write("D:\\SHARED\\Y.TXT", "y");

    // With TWO alone selected, TWO is the first selected area. The dry run prints its list path
    // and Y.TXT, the one file no list names, and writes nothing.
    const RunResult dry = adopt({"--dry-run", "TWO"});
    EXPECT_EQ(dry.exitCode, 0);
    EXPECT_EQ(dry.out, "==> C:\\LISTS\\TWO.BBS <==\nY.TXT\n");
    EXPECT_EQ(board_.read("C:\\LISTS\\TWO.BBS"), "X.TXT  listed by the second area\r\n");

    // With no pattern ONE comes first, so Y.TXT goes to ONE's list. X.TXT, listed by TWO, is not
    // an orphan of the shared folder.
    EXPECT_EQ(adopt().out, "adopted ONE Y.TXT\n");
    EXPECT_EQ(board_.read("C:\\LISTS\\ONE.BBS"), "Y.TXT\r\n");
    EXPECT_EQ(board_.read("C:\\LISTS\\TWO.BBS"), "X.TXT  listed by the second area\r\n");
    EXPECT_EQ(adopt().out, "");
}

TEST_F(Adopt, NamesNoListCanGiveBackAreLeftAlone) {
    board_.writeAreas({area("FILES", "D:\\FILES\\", kAreaNoLookup)});
    board_.write("D:\\FILES\\FILES.BBS", "");
    board_.write("D:\\FILES\\TWIN.TXT", "upper");
    board_.write("D:\\FILES\\twin.txt", "lower: a lookup never finds it");
    board_.write("D:\\FILES\\A\\B.TXT", "");  // a folder, not an orphan
    std::filesystem::path odd = board_.host("D:\\FILES");
    // A host name holding a backslash, which a DOS path would read as a folder and a file.
    odd /= "BACK\\SLASH.TXT";
    std::ofstream(odd) << "x";

    const RunResult run = adopt();
    EXPECT_EQ(run.exitCode, 0);
    // Only TWIN.TXT goes into the list. The lower-case twin and the backslash name are reported on
    // stderr and skipped, yet the exit code stays 0.
    EXPECT_EQ(run.out, "adopted FILES TWIN.TXT\n");
    EXPECT_EQ(
        run.err,
        "tarnel-adopt: D:\\FILES\\BACK\\SLASH.TXT: a list cannot hold this name; left alone\n"
        "tarnel-adopt: D:\\FILES\\twin.txt: differs only in case from TWIN.TXT; left alone\n");
    EXPECT_EQ(board_.read("D:\\FILES\\FILES.BBS"), "TWIN.TXT\r\n");
}

TEST_F(Adopt, AListHeldByAnotherProcessIsLeftAlone) {
    board_.writeAreas({area("FILES", "D:\\FILES\\", kAreaNoLookup)});
    const std::string list = "A.TXT a\r\n";
    board_.write("D:\\FILES\\FILES.BBS", list);
    board_.write("D:\\FILES\\B.TXT", "b");
    // The mappings let openFile in this process reach the board's files through C: and D:.
    const DriveMapping driveC('C', board_.host("C:"));
    const DriveMapping driveD('D', board_.host("D:"));
    const struct {
        const char* what;
        platform::Access access;
        platform::ShareMode share;
        std::string message;
    } cases[] = {
        {"denying all", platform::Access::ReadWrite, platform::ShareMode::DenyAll,
         "tarnel-adopt: D:\\FILES\\FILES.BBS: held by another process; nothing adopted from "
         "D:\\FILES\\\n"},
        // A reader that denies writers lets the list be read, but not replaced.
        {"denying writers", platform::Access::Read, platform::ShareMode::DenyWrite,
         "tarnel-adopt: D:\\FILES\\FILES.BBS: held by another process; left alone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The test process itself holds the list with the case's access and sharing.
        platform::FileHandle holder = platform::openFile(
            "D:\\FILES\\FILES.BBS", platform::OpenRequest{c.access, false, false, c.share});
        ASSERT_TRUE(holder.valid());
        // The retry wait is set to 1 ms through the environment, so the retries on the held list
        // end quickly.
        const RunResult run =
            board_.runWith(TARNEL_ADOPT_FAULTY_BINARY, {}, {{"TARNEL_RETRY_WAIT_MS", "1"}});
        // Exit code 2 with no output and the list unchanged, and no temporary .FILES.BBS.new left
        // beside it.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(board_.read("D:\\FILES\\FILES.BBS"), list);
        EXPECT_FALSE(board_.exists("D:\\FILES\\.FILES.BBS.new"));
    }
}

TEST_F(Adopt, AReadOnlyListIsLeftAloneAndAHeldOneLeavesItsAreaOutOfTheReport) {
    board_.writeAreas({area("FILES", "D:\\FILES\\", kAreaNoLookup)});
    const std::string list = "A.TXT a\r\n";
    board_.write("D:\\FILES\\FILES.BBS", list);
    board_.write("D:\\FILES\\B.TXT", "b");
    board_.makeReadOnly("D:\\FILES\\FILES.BBS");
    RunResult run = adopt();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnel-adopt: D:\\FILES\\FILES.BBS: read-only; left alone\n");
    EXPECT_EQ(board_.read("D:\\FILES\\FILES.BBS"), list);

    // A report that cannot read a list says so rather than call every file an orphan.
    ::chmod(board_.host("D:\\FILES\\FILES.BBS").c_str(), 0644);
    const DriveMapping driveD('D', board_.host("D:"));
    // The list is held while the report runs, so the area appears with zero counts and exit code 2
    // instead of calling B.TXT an orphan.
    const HeldFile holder("D:\\FILES\\FILES.BBS", std::nullopt);
    ASSERT_TRUE(holder.held());
    run = board_.runWith(TARNEL_ADOPT_FAULTY_BINARY, {"--report"}, {{"TARNEL_RETRY_WAIT_MS", "1"}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "area FILES D:\\FILES\\\ntotal 0 orphans, 0 offline\n");
    EXPECT_EQ(run.err,
              "tarnel-adopt: D:\\FILES\\FILES.BBS: held by another process; area not reported\n");
}

TEST_F(Adopt, AReplacedListKeepsItsOwnerAndALinkKeepsPointingAtIt) {
    board::AreaSpec linked = area("FILES", "D:\\FILES\\", kAreaNoLookup);
    // The area's list is a symbolic link to a file in another folder.
    linked.list = "D:\\FILES\\LINK.BBS";
    board_.writeAreas({linked});
    board_.write("C:\\LISTS\\REAL.BBS", "A.TXT a\r\n");
    board_.write("D:\\FILES\\A.TXT", "a");
    std::filesystem::create_symlink(board_.host("C:\\LISTS\\REAL.BBS"),
                                    board_.host("D:\\FILES\\LINK.BBS"));
    board_.write("D:\\FILES\\B.TXT", "b");
    // Only root can give the real list to uid 1234 and gid 5678; for other users the content and
    // link are checked, then the test skips.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(board_.host("C:\\LISTS\\REAL.BBS").c_str(), 1234, 5678), 0);
    }

    const RunResult run = adopt();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The link's target got the new line, the link is still a link, and no temporary file is left
    // in C:\LISTS.
    EXPECT_EQ(board_.read("C:\\LISTS\\REAL.BBS"), "A.TXT a\r\nB.TXT\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(board_.host("D:\\FILES\\LINK.BBS")));
    EXPECT_EQ(board_.names("C:\\LISTS"), std::vector<std::string>{"REAL.BBS"});
    // The skip comes after the content checks, so those still run for other users.
    if (!root) GTEST_SKIP() << "not root: the owner of another user's list cannot be set";
    struct stat status {};
    ASSERT_EQ(::stat(board_.host("C:\\LISTS\\REAL.BBS").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
}

TEST_F(Adopt, WaitsForTheBusyLockAndGivesUpAsTarnelDoes) {
    board_.writeAreas({area("FILES", "D:\\FILES\\", kAreaNoLookup)});
    board_.write("D:\\FILES\\B.TXT", "b");
    board_.write(BoardFixture::kBusyLock, "");
    const DriveMapping driveC('C', board_.host("C:"));
    // The busy lock is held, so tarnel-adopt has to wait for it.
    const HeldFile lock(BoardFixture::kBusyLock, std::nullopt);
    ASSERT_TRUE(lock.held());
    // 900 retries a millisecond apart stand for the 15 minutes.
    const RunResult run =
        board_.runWith(TARNEL_ADOPT_FAULTY_BINARY, {}, {{"TARNEL_RETRY_WAIT_MS", "1"}});
    // Exit code 6 once the wait runs out, and no list is created.
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "tarnel-adopt: C:\\MAX\\IDX\\FileBase.BSY: the file base is busy; waiting up to 15 "
              "minutes\n"
              "tarnel-adopt: C:\\MAX\\IDX\\FileBase.BSY: still busy; nothing done\n");
    EXPECT_FALSE(board_.exists("D:\\FILES\\FILES.BBS"));
}

TEST_F(Adopt, ConfigurationAndCommandLineFaultsEndAsTarnelsDo) {
    board_.writeAreas({area("FILES", "D:\\FILES\\")});
    // The exit codes checked here: 4 when neither the environment variable nor -p gives a path, 1
    // with the usage text for an unknown switch, and 5 for a missing area file.
    RunResult run = board_.runWith(TARNEL_ADOPT_BINARY, {}, {{"MAXIMUS", std::nullopt}});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, "tarnel-adopt: MAXIMUS env. var. or -p<file> switch required !\n");
    run = adopt({"--bogus"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("tarnel-adopt: unknown switch --bogus\nusage: tarnel-adopt"));
    // The -f value is given without an extension; the message shows .DAT added to it.
    run = adopt({"-fC:\\MAX\\NONE"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.err, "tarnel-adopt: C:\\MAX\\NONE.DAT: file not found !\n");
}

}  // namespace
}  // namespace tarnel::testing
