// The prefetch and the read-ahead of lists that run ahead of the compile loop change
// nothing a run writes or prints: on generated boards with disk lookups and names
// listed with their own folder, under a low limit of open files, and when files
// change while they run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/held_lock.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kGen = TARNEL_BUILD_DIR "/tarnel-gen";

using Files = std::map<std::string, std::string>;

// Every file below a folder, by relative path, with its bytes.
Files filesOf(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
        }
    }
    return files;
}

// A board built by tarnel-gen in a folder of its own.
class GeneratedBoard {
  public:
    explicit GeneratedBoard(const std::vector<std::string>& args) {
        RunOptions options;
        options.args = {temp_.path().string()};
        options.args.insert(options.args.end(), args.begin(), args.end());
        const RunResult made = runProgram(kGen, options);
        if (made.exitCode != 0) throw std::runtime_error("tarnel-gen: " + made.err);
        fs::remove(temp_ / "tarnel.env");  // names the folder itself
    }

    // Runs tarnel with the prefetch (threads unset) or on one thread ("1"); with
    // `stackKiB`, under that limit of stack size (which is also every thread's).
    RunResult run(const std::vector<std::string>& args, std::optional<std::string> threads,
                  std::optional<std::uint64_t> maxOpenFiles = std::nullopt,
                  std::optional<int> stackKiB = std::nullopt) const {
        RunOptions options;
        options.args = args;
        if (stackKiB) {
            options.args = {"-c",
                            "ulimit -s " + std::to_string(*stackKiB) + " && exec \"$0\" \"$@\"",
                            TARNEL_BINARY};
            options.args.insert(options.args.end(), args.begin(), args.end());
        }
        options.env = {{"TARNEL_DRIVE_C", temp_.path().string()},
                       {"MAXIMUS", "C:\\MAX\\MAX.PRM"},
                       {"TZ", "UTC0"},
                       {"TARNEL_THREADS", threads}};
        options.workingDirectory = temp_.path();
        options.maxOpenFiles = maxOpenFiles;
        return runProgram(stackKiB ? "/bin/sh" : TARNEL_BINARY, options);
    }
    Files files() const { return filesOf(temp_.path()); }

  private:
    TempDir temp_;
};

struct Outcome {
    std::vector<RunResult> runs;
    std::vector<Files> files;  // after each run
};

// A first compile with `first` and a recompile with `then`, on a fresh board.
Outcome compileTwice(const std::vector<std::string>& board, const std::vector<std::string>& first,
                     const std::vector<std::string>& then, std::optional<std::string> threads,
                     std::optional<std::uint64_t> maxOpenFiles = std::nullopt) {
    const GeneratedBoard generated(board);
    Outcome outcome;
    for (const auto* args : {&first, &then}) {
        outcome.runs.push_back(generated.run(*args, threads, maxOpenFiles));
        outcome.files.push_back(generated.files());
    }
    return outcome;
}

void expectSame(const Outcome& prefetched, const Outcome& single) {
    ASSERT_EQ(prefetched.runs.size(), single.runs.size());
    for (std::size_t i = 0; i < single.runs.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "first compile" : "recompile");
        EXPECT_FALSE(prefetched.runs[i].timedOut);
        EXPECT_EQ(prefetched.runs[i].exitCode, single.runs[i].exitCode);
        EXPECT_EQ(prefetched.runs[i].out, single.runs[i].out);
        EXPECT_EQ(prefetched.runs[i].err, single.runs[i].err);
        EXPECT_TRUE(prefetched.files[i] == single.files[i]) << "the files differ";
    }
}

const std::vector<std::string> kDiskBoard = {
    "--areas", "24",        "--files", "60",     "--mix", "disk:1", "--own-dir",
    "30",      "--missing", "10",      "--desc", "5:60",  "--seed", "5"};
// Enough entries for the global index to use a second thread.
const std::vector<std::string> kBigListBoard = {"--areas",     "40",    "--files", "600",
                                                "--desc",      "4:12",  "--mix",   "list:1",
                                                "--old-index", "30000", "--seed",  "3"};
const std::vector<std::string> kMixedBoard = {
    "--areas",   "30", "--files",        "40", "--mix",  "list:1,disk:1,none:1",
    "--own-dir", "20", "--continuation", "30", "--seed", "7"};

TEST(Prefetch, WritesAndPrintsWhatOneThreadDoes) {
    struct Case {
        const char* what;
        const std::vector<std::string>& board;
        std::vector<std::string> first;
        std::vector<std::string> then;
    };
    const std::vector<Case> cases = {
        {"disk lookups, names with their own folder", kDiskBoard, {"-a"}, {"-a"}},
        {"every lookup mode", kMixedBoard, {"-a"}, {"-a"}},
        {"a selection", kMixedBoard, {"-a"}, {"AREA0001?", "AREA00003"}},
        {"index only", kDiskBoard, {"-g", "-a"}, {"-g", "-a"}},
        {"a large global index", kBigListBoard, {"-a"}, {"-a"}},
        {"a large global index merged with the old one",
         kBigListBoard,
         {"AREA0000?"},
         {"AREA0001?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome single = compileTwice(c.board, c.first, c.then, "1");
        for (const RunResult& run : single.runs) ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        expectSame(compileTwice(c.board, c.first, c.then, std::nullopt), single);
        expectSame(compileTwice(c.board, c.first, c.then, "16"), single);
    }
}

TEST(Prefetch, LowLimitOfOpenFilesChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    // Below the prefetch's floor of 64 it does not start; at and above it, its few
    // descriptors must never be the ones the loop lacks.
    for (const std::uint64_t limit : {12, 16, 63, 64, 70}) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        const Outcome single = compileTwice(kDiskBoard, {"-a"}, {"-a"}, "1", limit);
        expectSame(compileTwice(kDiskBoard, {"-a"}, {"-a"}, std::nullopt, limit), single);
    }
}

TEST(Prefetch, ListsReadAheadChangeNothing) {
    // Lists older than two seconds are read on the read-ahead's thread.
    const std::vector<std::string> boardArgs = {
        "--areas",        "30", "--files",   "40", "--mix",  "list:2,disk:1,none:1",
        "--continuation", "30", "--own-dir", "10", "--seed", "11"};
    const GeneratedBoard single(boardArgs);
    const GeneratedBoard readAhead(boardArgs);
    const GeneratedBoard withoutPrefetch(boardArgs);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-a"}, std::vector<std::string>{"AREA0001?", "AREA00003"},
          std::vector<std::string>{"-a"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult one = single.run(args, "1");
        ASSERT_EQ(one.exitCode, 0) << one.out << one.err;
        for (const auto& [board, threads] :
             {std::pair{&readAhead, std::optional<std::string>()},
              std::pair{&withoutPrefetch, std::optional<std::string>("2")}}) {
            const RunResult run = board->run(args, threads);
            EXPECT_EQ(run.exitCode, one.exitCode);
            EXPECT_EQ(run.out, one.out);
            EXPECT_EQ(run.err, one.err);
            EXPECT_TRUE(board->files() == single.files()) << "the files differ";
        }
    }
}

TEST(Prefetch, SmallStacksChangeNothing) {
    // Every thread's data of its own comes out of its stack: the prefetch's threads
    // must fit a small one.
    const GeneratedBoard board(kDiskBoard);
    const RunResult single = board.run({"-a"}, "1", std::nullopt, 128);
    ASSERT_EQ(single.exitCode, 0) << single.out << single.err;
    const Files files = board.files();
    const RunResult prefetched = board.run({"-a"}, std::nullopt, std::nullopt, 128);
    EXPECT_EQ(prefetched.signal, 0);
    EXPECT_EQ(prefetched.exitCode, 0) << prefetched.err;
    EXPECT_EQ(prefetched.out, single.out);
    EXPECT_TRUE(board.files() == files);
}

TEST(Prefetch, FilesChangedWhileItRunsAreReadAsTheLoopFindsThem) {
    // The loop waits at GAMES, whose .DAT another program holds, while the prefetch
    // and the read-ahead of lists go ahead over TOOLS; then TOOLS's list, a file of its
    // folder and a file named with its own folder change, and the hold ends. The run
    // must write what a run started after the change writes.
    BoardFixture board(TARNEL_FAULTY_BINARY);
    board.write("D:\\GAMES\\FILES.BBS", "A.ZIP Alpha\r\n");
    board.write("D:\\GAMES\\A.ZIP", "a");
    board.write("D:\\TOOLS\\FILES.BBS", "B.ZIP Beta\r\nD:\\OWN\\C.ZIP Own folder\r\n");
    board.write("D:\\TOOLS\\B.ZIP", "bb");
    board.write("D:\\OWN\\C.ZIP", "ccc");
    board.writeAreas({area("GAMES", "D:\\GAMES\\", board::kAreaDiskLookup),
                      area("TOOLS", "D:\\TOOLS\\", board::kAreaDiskLookup)});
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"TARNEL_RETRY_WAIT_MS", "100"}};
    ASSERT_EQ(board.run({"-a"}).exitCode, 0);
    // Lists this old are read ahead of the loop too (younger ones are left to it).
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    HeldLock hold(board.host("D:\\GAMES\\FILES.DAT"), true);
    auto running = std::async(std::launch::async, [&] { return board.run({"-a"}, env); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board.write("D:\\TOOLS\\FILES.BBS", "B.ZIP Beta\r\nD:\\OWN\\C.ZIP Own folder\r\nE.ZIP New\r\n");
    board.write("D:\\TOOLS\\B.ZIP", "bbbbbbb");
    board.write("D:\\TOOLS\\E.ZIP", "eeeee");
    board.write("D:\\OWN\\C.ZIP", "ccccccccccc");
    hold.release();
    const RunResult raced = running.get();
    ASSERT_EQ(raced.exitCode, 0) << raced.out << raced.err;
    const Files afterRace = filesOf(board.root());

    // Nothing changes since: a run on one thread finds every byte as it is.
    const RunResult again = board.run({"-a"}, {{"TARNEL_THREADS", "1"}});
    EXPECT_EQ(again.out, raced.out);
    EXPECT_TRUE(filesOf(board.root()) == afterRace) << "the raced run missed a change";
}

}  // namespace
}  // namespace tarnel::testing
