// Runs killed at random moments, and readers during runs: every file TARNEL writes
// holds its whole old bytes or its whole new bytes at every instant, and the next
// run (the nightly "tarnel -n") leaves the base exactly as a clean "tarnel -a".
//
// TARNEL_KILLS sets the number of kills (a few by default; scripts/kill-test.sh
// runs the long form). The figures are printed at the end of the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "testing/host.h"
#include "testing/reliability_board.h"
#include "testing/run_program.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBigFiles = 12000;  // makes a run last long enough to be hit mid-way

const char* const kLists[] = {"GAMES/FILES.BBS", "TOOLS/FILES.BBS", "LISTS/TEXTS.BBS",
                              "FULL/FILES.BBS"};

// The files a run writes: every .DAT, .DMP and .IDX but the file-area data file.
bool isOutput(const std::string& name) {
    std::string extension = fs::path(name).extension().string();
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name != "MAX/FAREA.DAT" &&
           (extension == ".DAT" || extension == ".DMP" || extension == ".IDX");
}

bool isHidden(const std::string& name) {
    return fs::path(name).filename().string().starts_with(".");
}

// The second version of a list: every line's text ends with '!', which moves every
// later offset of the .DMP, and one more file comes last, so that each compiled
// file and the global indexes differ between the two.
std::string changed(const std::string& list) {
    std::string out;
    bool crlf = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bool lineEnd = (list[i] == '\r' && i + 1 < list.size() && list[i + 1] == '\n') ||
                             (list[i] == '\n' && (i == 0 || list[i - 1] != '\r'));
        if (lineEnd) out += '!';
        crlf = crlf || list[i] == '\r';
        out += list[i];
    }
    return out + "ADDED.ZIP  Added in the second version" + (crlf ? "\r\n" : "\n");
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class KillAndRead : public ::testing::Test {
  protected:
    KillAndRead() : board_(options()) {
        for (const char* list : kLists) listsA_[list] = readWhole(board_.root() / list);
    }

    static BoardOptions options() {
        BoardOptions options;
        options.bigFiles = kBigFiles;
        return options;
    }

    void writeLists(bool second) {
        for (const auto& [name, bytes] : listsA_) {
            board::writeHostFile(board_.root() / name, second ? changed(bytes) : bytes);
        }
    }

    RunResult run(std::vector<std::string> args,
                  std::optional<std::chrono::milliseconds> killAfter = std::nullopt) {
        RunOptions options = board_.runOptions({}, std::move(args));
        if (killAfter) options.timeout = *killAfter;
        return runProgram(TARNEL_BINARY, options);
    }

    ReliabilityBoard board_;
    std::map<std::string, std::string> listsA_;
};

TEST_F(KillAndRead, KilledRunsLeaveWholeFilesAndTheNextRunRepairs) {
    int kills = 4;
    if (const char* wanted = std::getenv("TARNEL_KILLS")) kills = std::max(1, std::atoi(wanted));

    ASSERT_EQ(run({"-a"}).exitCode, 0);
    const BoardFiles filesA = board_.files();
    writeLists(true);
    const auto start = Clock::now();
    ASSERT_EQ(run({"-a"}).exitCode, 0);
    const auto runTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const BoardFiles filesB = board_.files();

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(1, std::max<long>(2, runTime.count() * 5 / 4));
    int landed = 0;
    int finished = 0;
    int mixedFiles = 0;
    int repaired = 0;
    int hiddenLeft = 0;
    int attempts = 0;
    while (landed < kills && attempts < kills * 20) {
        ++attempts;
        // The old base: compiled from the first lists, older than the second ones.
        for (const auto& [name, bytes] : filesA) {
            if (isOutput(name)) board::writeHostFile(board_.root() / name, bytes);
        }
        for (const auto& item : fs::recursive_directory_iterator(board_.root())) {
            const std::string name = item.path().lexically_relative(board_.root()).generic_string();
            if (!item.is_regular_file()) continue;
            if (isHidden(name) || name == kBusyLockLeft) fs::remove(item.path());
        }
        const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& [name, bytes] : filesA) {
            if (isOutput(name)) fs::last_write_time(board_.root() / name, past);
        }
        const BoardFiles before = board_.files();

        const RunResult killed = run({"-a"}, std::chrono::milliseconds(delay(random)));
        if (!killed.timedOut) {
            ++finished;
            continue;
        }
        // Mid-run: killed while it held the busy lock, whose file it then leaves (a
        // kill before the lock or after its release is checked all the same).
        const bool midRun = board_.files().contains(kBusyLockLeft);
        landed += midRun;
        for (const auto& [name, bytes] : board_.files()) {
            if (isHidden(name)) {
                ++hiddenLeft;
                continue;
            }
            if (name == kBusyLockLeft) continue;
            const bool whole = (before.contains(name) && before.at(name) == bytes) ||
                               (filesB.contains(name) && filesB.at(name) == bytes);
            if (!whole) ++mixedFiles;
            EXPECT_TRUE(whole) << name << " after kill " << attempts;
        }

        const RunResult next = run({"-n"});
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        const BoardFiles repairedFiles = board_.files();
        const bool same = repairedFiles == filesB;
        std::string differing;
        for (const auto& [name, bytes] : repairedFiles) {
            if (!filesB.contains(name) || filesB.at(name) != bytes) differing += " " + name;
        }
        for (const auto& item : filesB) {
            if (!repairedFiles.contains(item.first)) differing += " (missing) " + item.first;
        }
        EXPECT_TRUE(same) << "the run after kill " << attempts
                          << " left another base:" << differing;
        repaired += same && midRun;
    }
    std::cout << "kills landed mid-run: " << landed << " of " << attempts
              << " runs (finished first: " << finished << ", a clean run takes " << runTime.count()
              << " ms)\n"
              << "files neither old nor new after a kill: " << mixedFiles << "\n"
              << "hidden files left by killed runs (removed by the next): " << hiddenLeft << "\n"
              << "bases identical to a clean -a after the next -n: " << repaired << " of " << landed
              << "\n";
    EXPECT_EQ(landed, kills) << "too few kills landed while a run was working";
}

TEST_F(KillAndRead, AReaderNeverSeesAMixOfOldAndNew) {
    if (kOnWindows) GTEST_SKIP() << kReadersBlockReplacement;
    ASSERT_EQ(run({"-a"}).exitCode, 0);
    const BoardFiles filesA = board_.files();
    writeLists(true);
    ASSERT_EQ(run({"-a"}).exitCode, 0);
    const BoardFiles filesB = board_.files();
    const std::vector<std::string> watched = {kMaxFiles, "FULL/FILES.DAT", kGamesDat};
    for (const std::string& name : watched) ASSERT_NE(filesA.at(name), filesB.at(name)) << name;

    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::atomic<int> mixed = 0;
    std::thread reader([&] {
        while (!stop) {
            for (const std::string& name : watched) {
                const std::string bytes = readWhole(board_.root() / name);
                if (bytes != filesA.at(name) && bytes != filesB.at(name)) ++mixed;
                ++reads;
            }
        }
    });
    for (int i = 0; i < 6; ++i) {
        writeLists(i % 2 == 0);
        EXPECT_EQ(run({"-a"}).exitCode, 0);
    }
    stop = true;
    reader.join();
    std::cout << "reads during 6 runs: " << reads << ", neither whole old nor whole new: " << mixed
              << "\n";
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(reads, 0);
}

// The marker of a run that did not finish, found in whatever case the lock file has,
// makes any run a full one; a lock file without it changes nothing.
TEST(RepairRun, TheMarkerMakesAnyRunCompileEveryAreaAndWriteTheIndexesInFull) {
    const ReliabilityBoard board(BoardOptions::withOldOutputs());
    ASSERT_EQ(runProgram(TARNEL_BINARY, board.runOptions()).exitCode, 0);
    const BoardFiles clean = board.files();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-g"}, {"-n"}, {"-s"}, {"-q", "GAMES"}, {"-u", "TOOLS"}}) {
        SCOPED_TRACE(args.front());
        for (const char* file : kOutputFiles) {
            board::writeHostFile(board.root() / file, std::string("old ") + file);
        }
        board::writeHostFile(board.root() / "IDX" / "filebase.bsy", kBusyMarkerText);
        const RunResult result = runProgram(TARNEL_BINARY, board.runOptions({}, args));
        EXPECT_EQ(result.err, "tarnel: the last run did not finish; compiling all areas\n");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(board.files(), clean);
    }
    // Without the marker, -g leaves the area files alone.
    for (const char* file : kOutputFiles) {
        board::writeHostFile(board.root() / file, std::string("old ") + file);
    }
    board::writeHostFile(board.root() / "IDX" / "FileBase.Bsy", "");
    const RunResult plain = runProgram(TARNEL_BINARY, board.runOptions({}, {"-g"}));
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(board.files().at(kGamesDat), std::string("old ") + kGamesDat);
}

}  // namespace
}  // namespace tarnel::testing
