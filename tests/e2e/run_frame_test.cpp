// The run frame as a sysop meets it: switches, start-up messages, exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "platform/dos_fs.h"
#include "testing/board_fixture.h"
#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::RunOptions;
using tarnel::testing::runProgram;
using tarnel::testing::RunResult;
using tarnel::testing::TempDir;

const std::string kBanner(testing::kBanner);
const std::string kGlobalOnly = "Compiling Global Index Only\n\n";
const std::string kUsage =
    "TARNEL [<switches>] [<area> ...] \n"
    "\n"
    " -a        Compile all areas.\n"
    " -c[<nn>[<c>|#<nnn>]]\n"
    "           Use <c> or ASCII <nnn> as cont. char. after <nn> spaces.\n"
    "           E.g.: \"-c\" to disable multi-line.\n"
    "                 \"-c34\" to use ' ' after 34 spaces.\n"
    "                 \"-c29+\" to use '+' after 29 spaces.\n"
    "                 \"-c29#124\" to use '|' after 29 spaces.\n"
    "           Default is ' ' after 31 spaces.\n"
    " -d        Make UniqueLine DMP.\n"
    " -f<file>  Use <file> as farea.dat.\n"
    " -g        Compile global index only.\n"
    " -n        Compile areas with new Files.Bbs.\n"
    " -p<file>  Use <file> as the Maximus .prm file.\n"
    "           Overrides the MAXIMUS environment var.\n"
    " -q        Quiet: show errors only.\n"
    " -s        Skip slow areas marked as \"Type CD\".\n"
    " -u        Scan upload paths.\n"
    "\n"
    "<area> can include wildcards ('?', '*') in the OS/2 way.\n"
    "\n";
const std::string kNoPrm = "MAXIMUS env. var. or -p<file> switch required !\n";
const std::string kDefaultContinuation(testing::kDefaultContinuation);
const std::string kNothingCompiled = "\n\n    0 area(s) Compiled OK.\n";

board::PrmSpec prmSpec(std::string indexDir, std::string fileAreaData) {
    board::PrmSpec spec;
    spec.indexDir = std::move(indexDir);
    spec.fileAreaData = std::move(fileAreaData);
    return spec;
}

struct RunCase {
    std::vector<std::string> args;
    std::optional<std::string> maximus;
    std::string out;  // after the banner
    int exitCode;
    std::string err = {};  // standard error
};

// A board on drive D without areas, so that every run that gets through the
// start-up compiles nothing and ends with the empty summary:
//   D:\MAX\MAX.PRM       index D:\IDX\, areas D:\MAX\FAREA(.DAT)
//   D:\MAX\CTL.PRM       areas named D:\MAX\FAREA.CTL
//   D:\MAX\NOSEP.PRM     index folder without its backslash: D:\NOSEP
//   D:\MAX\LOCKED.PRM    index D:\LOCKED\, whose FileBase.Bsy is read-only
//   D:\MAX\LONGIDX.PRM   an index folder that makes MaxFiles.Idx 144 characters long
//   D:\MAX\LONGAREA.PRM  a file-area data name 144 characters long with ".DAT"
//   D:\MAX\BAD.PRM       a wrong signature; D:\MAX\EMPTY.PRM no bytes
//   D:\AREAS.DAT\        a folder; D:\LOCAL.DAT a second file-area data file
class RunFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string noAreas = board::encodeFareaDat({});
        board_.write("MAX/FAREA.DAT", noAreas);
        board_.write("LOCAL.DAT", noAreas);
        // An empty global index, so that selective runs have one to merge with.
        board_.write("IDX/MaxFiles.Idx", "");
        board_.mkdir("AREAS.DAT");
        writePrm("MAX.PRM", prmSpec("D:\\IDX\\", "D:\\MAX\\FAREA"));
        writePrm("CTL.PRM", prmSpec("D:\\IDX\\", "D:\\MAX\\FAREA.CTL"));
        writePrm("NOSEP.PRM", prmSpec("D:\\NOSEP", "D:\\MAX\\FAREA"));
        writePrm("LOCKED.PRM", prmSpec("D:\\LOCKED\\", "D:\\MAX\\FAREA"));
        writePrm("LONGIDX.PRM", prmSpec(kLongIndexDir, "D:\\MAX\\FAREA"));
        writePrm("LONGAREA.PRM", prmSpec("D:\\IDX\\", kLongAreaName));
        board::PrmSpec bad = prmSpec("D:\\IDX\\", "D:\\MAX\\FAREA");
        bad.signature = {0x4D, 8};
        writePrm("BAD.PRM", bad);
        board_.write("MAX/EMPTY.PRM", "");
        for (const char* lock : {"LOCKED/FileBase.Bsy", "NOSEPFileBase.Bsy"}) {
            fs::permissions(
                board_.write(lock, ""),
                fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
    }

    void writePrm(const std::string& name, const board::PrmSpec& spec) {
        board_.write("MAX/" + name, board::encodePrm(spec));
    }

    RunResult run(std::vector<std::string> args, std::optional<std::string> maximus) {
        RunOptions options;
        options.args = std::move(args);
        options.env = {{"MAXIMUS", std::move(maximus)}, {"TARNEL_DRIVE_D", board_.path().string()}};
        options.workingDirectory = board_.path();
        options.timeout = std::chrono::seconds(30);
        return runProgram(TARNEL_BINARY, options);
    }

    // Runs each case and compares everything it printed and its exit code.
    void expectRuns(const std::vector<RunCase>& cases) {
        for (const RunCase& c : cases) {
            std::string trace = "MAXIMUS=" + c.maximus.value_or("<unset>") + " args:";
            for (const std::string& a : c.args) trace += " '" + a + "'";
            SCOPED_TRACE(trace);
            const RunResult result = run(c.args, c.maximus);
            EXPECT_FALSE(result.timedOut);
            EXPECT_EQ(result.out, kBanner + c.out);
            EXPECT_EQ(result.exitCode, c.exitCode);
            EXPECT_EQ(result.err, c.err);
        }
    }

    static inline const std::string kLongIndexDir = "D:\\" + std::string(129, 'I');
    static inline const std::string kLongAreaName = "D:\\" + std::string(137, 'A');

    TempDir board_;
};

TEST_F(RunFrame, CommandLine) {
    const std::string maximus = "D:\\MAX\\MAX";
    expectRuns({
        {{}, std::nullopt, kUsage, 1},
        {{}, maximus, kUsage, 1},
        {{"-x"}, maximus, kUsage, 1},
        {{"-A"}, maximus, kUsage, 1},
        {{"-"}, maximus, kUsage, 1},
        {{"-q", "-a", "-x", "AREA"}, maximus, kUsage, 1},
        {{"-g", "-x"}, maximus, kGlobalOnly + kUsage, 1},
        {{"-g", "-g", "-A"}, maximus, kGlobalOnly + kGlobalOnly + kUsage, 1},
        // The area arguments begin at the first argument without '-'.
        {{"AREA1", "-x"}, maximus, kDefaultContinuation + kNothingCompiled, 0},
        {{"-a"}, maximus, kDefaultContinuation + kNothingCompiled, 0},
        {{"-q", "-d", "-n", "-s", "-u", "MUSIC*"},
         maximus,
         kDefaultContinuation + kNothingCompiled,
         0},
        {{"-g"}, maximus, kGlobalOnly + kDefaultContinuation + kNothingCompiled, 0},
        // -g prints while the switches are read, before the start-up.
        {{"-g"}, std::nullopt, kGlobalOnly + kNoPrm, 4},
    });
}

TEST_F(RunFrame, ContinuationLine) {
    const std::string maximus = "D:\\MAX\\MAX";
    auto line = [](const std::string& text) { return text + kNothingCompiled; };
    expectRuns({
        {{"-c"}, maximus, line("No Multi-Line support.\n\n"), 0},
        {{"-c34"}, maximus, line("Continuation: 34 ' '.\n\n"), 0},
        {{"-c29+"}, maximus, line("Continuation: 29 '+'.\n\n"), 0},
        {{"-c7"}, maximus, line("Continuation: 07 ' '.\n\n"), 0},
        {{"-c29#124"}, maximus, line("Continuation: 29 '|'.\n\n"), 0},
        {{"-c#124"}, maximus, line("No Multi-Line support.\n\n"), 0},
        {{"-c123"}, maximus, line("Continuation: 12 '3'.\n\n"), 0},
        {{"-c29+", "-c34"}, maximus, line("Continuation: 34 '+'.\n\n"), 0},
        {{"-c5#200"}, maximus, line("Continuation: 05 '\xC8'.\n\n"), 0},
    });
}

TEST_F(RunFrame, StartUpMessages) {
    const std::string maximus = "D:\\MAX\\MAX";
    const std::string longF = "D:\\" + std::string(137, 'F');
    expectRuns({
        // The .PRM path: MAXIMUS (".PRM" added), overridden by -p.
        {{"-a"}, std::nullopt, kNoPrm, 4},
        {{"-a"}, "D:\\MAX\\NOPE", "Error Reading D:\\MAX\\NOPE\n", 4},
        {{"-pD:\\MAX\\MAX", "-a"}, "D:\\MAX\\NOPE", kDefaultContinuation + kNothingCompiled, 0},
        {{"-pD:\\MAX\\NOPE", "-a"}, maximus, "Error Reading D:\\MAX\\NOPE\n", 4},
        {{"-p", "-a"}, maximus, "Error Reading \n", 4},
        {{"-pD:\\MAX\\BAD", "-a"}, std::nullopt, "Error Reading D:\\MAX\\BAD\n", 4},
        {{"-pD:\\MAX\\EMPTY.PRM", "-a"}, std::nullopt, "Error Reading D:\\MAX\\EMPTY.PRM\n", 4},
        {{"-pQ:\\MAX\\MAX", "-a"}, std::nullopt, "Error Reading Q:\\MAX\\MAX\n", 4},
        // The file-area data file: ".DAT" forced, a regular file required.
        {{"-fFAREA", "-a"}, maximus, "FAREA.DAT: file not found !\n", 5},
        {{"-fLOCAL", "-a"}, maximus, kDefaultContinuation + kNothingCompiled, 0},
        {{"-fD:\\AREAS", "-a"}, maximus, "D:\\AREAS.DAT: file not found !\n", 5},
        {{"-f", "-a"}, maximus, ".DAT: file not found !\n", 5},
        {{"-a"}, "D:\\MAX\\CTL", kDefaultContinuation + kNothingCompiled, 0},
        // Paths that would not fit a path buffer end the run.
        {{"-f" + longF, "-a"}, maximus, "", 5, "tarnel: " + longF + ".DAT: path too long\n"},
        {{"-a"}, "D:\\MAX\\LONGAREA", "", 5, "tarnel: " + kLongAreaName + ".DAT: path too long\n"},
        {{"-a"},
         "D:\\MAX\\LONGIDX",
         "",
         4,
         "tarnel: " + kLongIndexDir + "MaxFiles.Idx: path too long\n"},
    });
}

TEST_F(RunFrame, BusyLock) {
    const std::string busy = "FileBase is BUSY: timeout in 15min\nTimeOut !\n";
    expectRuns({
        // A lock file that cannot be opened fails both attempts at once, and says why.
        {{"-a"},
         "D:\\MAX\\LOCKED",
         kDefaultContinuation + busy,
         6,
         "tarnel: D:\\LOCKED\\FileBase.BSY: cannot create the lock file: Permission denied\n"},
        // No separator between the index folder and the file names.
        {{"-a"},
         "D:\\MAX\\NOSEP",
         kDefaultContinuation + busy,
         6,
         "tarnel: D:\\NOSEPFileBase.BSY: cannot create the lock file: Permission denied\n"},
    });
    // A run that took the lock leaves no lock file behind.
    EXPECT_EQ(run({"-a"}, "D:\\MAX\\MAX").exitCode, 0);
    EXPECT_FALSE(fs::exists(board_ / "IDX" / "FileBase.Bsy"));
    EXPECT_FALSE(fs::exists(board_ / "IDX" / "FileBase.BSY"));
}

TEST_F(RunFrame, WaitsWhileAnotherProcessHoldsTheBusyLock) {
    const tarnel::testing::DriveMapping drive('D', board_.path());
    // Another process holds the lock and lets go after three seconds (time enough for
    // the run to start on a busy machine and meet it), well within the 15 minutes.
    tarnel::testing::ChildProcess holder(
        tarnel::testing::HoldRequest{
            "D:\\IDX\\FileBase.Bsy",
            {platform::Access::Write, true, false, platform::ShareMode::DenyAll}},
        3000);
    ASSERT_EQ(holder.ready(), 0);
    const RunResult result = run({"-a"}, "D:\\MAX\\MAX");
    EXPECT_EQ(result.out, kBanner + kDefaultContinuation + "FileBase is BUSY: timeout in 15min\n" +
                              kNothingCompiled);
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace tarnel
