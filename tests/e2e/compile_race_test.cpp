// Two runs over one board at the same time: the busy lock makes the second wait for
// the first, and the file base ends as one run leaves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/held_lock.h"

namespace tarnel::testing {
namespace {

using board::kAreaNoLookup;

const std::string kBusy = "FileBase is BUSY: timeout in 15min\n";

// More records than fit one write buffer.
constexpr int kListFiles = 2000;

std::string fileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.ZIP", i);
    return name;
}

class CompileRace : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string list;
        for (int i = 0; i < kListFiles; ++i) {
            bigFiles_.push_back({fileName(i), "File number " + std::to_string(i)});
            list += fileName(i) + " File number " + std::to_string(i) + "\r\n";
        }
        board_.write("D:\\BIG\\FILES.BBS", list);
        board_.write("D:\\SMALL\\FILES.BBS", "F00007.ZIP The same name\r\n");
        board_.writeAreas({area("BIG", "D:\\BIG\\", kAreaNoLookup, "Big"),
                           area("SMALL", "D:\\SMALL\\", kAreaNoLookup, "Small")});
    }

    std::future<RunResult> start() {
        return std::async(std::launch::async, [this] { return board_.run({"-a"}); });
    }

    // What each run prints, with or without the wait for the lock.
    static std::string output(bool waited) {
        return std::string(kBanner) + std::string(kDefaultContinuation) +
               (waited ? kBusy : std::string()) + progress("BIG", "Ok") + progress("SMALL", "Ok") +
               summary({.ok = 2});
    }

    // The file base as any single run leaves it, and no lock file.
    void expectFileBase() {
        expectCompiledArea(board_, "D:\\BIG\\FILES", 0, bigFiles_, "Big");
        expectCompiledArea(board_, "D:\\SMALL\\FILES", 1, {{"F00007.ZIP", "The same name"}},
                           "Small");
        std::vector<std::string> names;
        for (const ExpectedFile& file : bigFiles_) names.push_back(file.name);
        expectGlobalIndex(board_, areaEntries(0, names) + areaEntries(1, {"F00007.ZIP"}));
        EXPECT_FALSE(board_.exists(BoardFixture::kBusyLock));
    }

    BoardFixture board_{TARNEL_BINARY};
    std::vector<ExpectedFile> bigFiles_;
};

TEST_F(CompileRace, SecondRunWaitsForTheFirst) {
    // The board reads BIG's .DAT for a while: the run that takes the busy lock first
    // waits to rewrite it, and so holds the lock long enough for the other run to
    // find it taken, however fast the machine.
    HeldLock reader(board_.host("D:\\BIG\\FILES.DAT"), false);
    std::future<RunResult> first = start();
    std::future<RunResult> second = start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    reader.release();
    const RunResult a = first.get();
    const RunResult b = second.get();
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_EQ(b.exitCode, 0);
    // Whichever took the lock first, the other one waited for it.
    const bool aWaited = a.out.find(kBusy) != std::string::npos;
    EXPECT_EQ(a.out, output(aWaited));
    EXPECT_EQ(b.out, output(!aWaited));
    expectFileBase();
}

TEST_F(CompileRace, RunsWaitWhileAnotherProgramHoldsTheLock) {
    HeldLock held(board_.host(BoardFixture::kBusyLock), true);
    std::future<RunResult> first = start();
    std::future<RunResult> second = start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    held.release();
    const RunResult a = first.get();
    const RunResult b = second.get();
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_EQ(b.exitCode, 0);
    EXPECT_EQ(a.out, output(true));
    EXPECT_EQ(b.out, output(true));
    expectFileBase();
}

}  // namespace
}  // namespace tarnel::testing
