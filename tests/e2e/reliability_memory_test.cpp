// Memory exhaustion: the program under a small address-space limit, on a board whose
// index does not fit in it, ends with "Out of memory" and exit code 7, not a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_writer.h"
#include "testing/reliability_board.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNEL_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNEL_TESTS_UNDER_ASAN 1
#endif
#endif

namespace tarnel::testing {
namespace {

// Far above what a run needs to start (some 6 MiB), far below the board's index.
constexpr int kLimitKiB = 32 * 1024;
constexpr int kAreas = 256;
constexpr int kFilesPerList = 10'000;  // 2.56 million entries of 16 bytes: 41 MB

// Runs the program with its address space limited to kLimitKiB.
RunResult runLimited(RunOptions options) {
    std::vector<std::string> args = {
        "-c", "ulimit -v " + std::to_string(kLimitKiB) + " && exec \"$0\" \"$@\"", TARNEL_BINARY};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    return runProgram("/bin/sh", options);
}

TEST(Memory, ExhaustionEndsTheRunWithOutOfMemoryAndExitCode7) {
#ifdef TARNEL_TESTS_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
    // The limit leaves room for an ordinary run.
    {
        const ReliabilityBoard small;
        const RunResult result = runLimited(small.runOptions());
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(result.out, expectedReport({{"GAMES", "Ok"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}}));
    }

    // Many areas share one list, so that the index outgrows the limit while the
    // board stays small on disk. -g writes no per-area files.
    TempDir dir;
    board::PrmSpec prm;
    prm.indexDir = "D:\\IDX\\";
    prm.fileAreaData = "D:\\MAX\\FAREA";
    dir.write("MAX/MAX.PRM", board::encodePrm(prm));
    dir.mkdir("IDX");
    std::vector<board::AreaSpec> areas(kAreas);
    for (int i = 0; i < kAreas; ++i) {
        areas[i].name = "AREA" + std::to_string(i);
        areas[i].download = "D:\\FILES\\";
        areas[i].list = "D:\\FILES\\FILES.BBS";
        areas[i].flags = board::kAreaNoLookup;
    }
    dir.write("MAX/FAREA.DAT", board::encodeFareaDat(areas));
    dir.write("MAX/ONE.DAT", board::encodeFareaDat({areas[0]}));
    std::string list;
    for (int i = 0; i < kFilesPerList; ++i) list += "F" + std::to_string(1'000'000 + i) + ".ZIP\n";
    dir.write("FILES/FILES.BBS", list);

    RunOptions options;
    options.args = {"-g"};
    options.env = {{"TARNEL_DRIVE_D", dir.path().string()}, {"MAXIMUS", "D:\\MAX\\MAX"}};
    options.workingDirectory = dir.path();
    options.timeout = std::chrono::seconds(120);
    const RunResult result = runLimited(options);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 7);
    const std::string start = std::string(kBanner) + "Compiling Global Index Only\n\n" +
                              kBoardContinuation + "\nProcessing: AREA0 ";
    EXPECT_TRUE(result.out.starts_with(start)) << result.out.substr(0, 300);
    EXPECT_TRUE(result.out.ends_with("Out of memory\n"))
        << result.out.substr(result.out.size() - 300);
    EXPECT_EQ(result.out.find("Compiled OK"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "IDX/MaxFiles.Idx"));

    // The ended run leaves its lock file unlocked behind: the next run takes it at
    // once and deletes it.
    EXPECT_TRUE(hasBusyLockFile(dir / "IDX"));
    options.args = {"-g", "-fD:\\MAX\\ONE"};
    const RunResult next = runLimited(options);
    EXPECT_EQ(next.exitCode, 0) << next.out;
    EXPECT_EQ(next.out.find(kBusyLine), std::string::npos);
    EXPECT_FALSE(hasBusyLockFile(dir / "IDX"));
    EXPECT_EQ(readFile(dir / "IDX/MaxFiles.Idx").size(), 16u * kFilesPerList);
}

}  // namespace
}  // namespace tarnel::testing
