// Runs that meet other processes: several runs over one board at once, a holder of
// the busy lock that outlasts the wait, a list that another process holds with all
// sharing denied, and every other file of a run held beyond its retries.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_fs.h"
#include "testing/child_process.h"
#include "testing/reliability_board.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::pair<std::string, std::string>> kAllOk = {
    {"GAMES", "Ok"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}};

// What a second process does that holds a file of the board with all sharing denied, as the
// board software or a second run would, until released.
HoldRequest holdDenyAll(const std::string& dosPath, bool create) {
    // Denying all takes a write lock, which only a descriptor open for writing can hold.
    platform::OpenRequest request;
    request.access = create ? platform::Access::Write : platform::Access::ReadWrite;
    request.create = create;
    request.share = platform::ShareMode::DenyAll;
    return HoldRequest{dosPath, request};
}

// What one run over a fresh board leaves, for the runs that share a board.
BoardFiles singleRunFiles() {
    const ReliabilityBoard board;
    const RunResult result = runProgram(TARNEL_BINARY, board.runOptions());
    EXPECT_EQ(result.exitCode, 0) << result.out;
    return board.files();
}

TEST(Concurrency, RunsStartedTogetherTakeTurnsThroughTheBusyLock) {
    struct Row {
        int runs;
        bool lockHeldAtStart;  // every run meets a held lock and must wait its turn
    };
    const BoardFiles single = singleRunFiles();
    ASSERT_TRUE(single.contains(kMaxFiles));
    const std::string plain = expectedReport(kAllOk);
    const std::string waited = expectedReport(kAllOk, "", kBusyLine);

    for (const Row row : {Row{2, false}, Row{4, false}, Row{2, true}, Row{4, true}}) {
        SCOPED_TRACE(std::to_string(row.runs) +
                     (row.lockHeldAtStart ? " runs, lock held" : " runs"));
        const ReliabilityBoard board;
        const DriveMapping drive('D', board.root());
        std::optional<ChildProcess> holder;
        if (row.lockHeldAtStart) {
            holder.emplace(holdDenyAll("D:\\IDX\\FileBase.Bsy", true));
            ASSERT_EQ(holder->ready(), 0);
        }

        std::vector<std::future<RunResult>> runs;
        for (int i = 0; i < row.runs; ++i) {
            runs.push_back(std::async(std::launch::async, [&board] {
                return runProgram(TARNEL_BINARY, board.runOptions());
            }));
        }
        if (holder) {
            // Long enough for every run to meet the lock on a busy machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            holder->release();
        }
        for (auto& run : runs) {
            const RunResult result = run.get();
            EXPECT_EQ(result.exitCode, 0) << result.out;
            if (row.lockHeldAtStart) {
                EXPECT_EQ(result.out, waited);
            } else {
                EXPECT_TRUE(result.out == plain || result.out == waited) << result.out;
            }
        }
        // The last run to let go deletes the lock file; the file base is the one a
        // single run writes.
        EXPECT_FALSE(hasBusyLockFile(board.root() / "IDX"));
        EXPECT_EQ(board.files(), single);
    }
}

TEST(Concurrency, LockHolderOutlastingTheWaitEndsTheRunWithExitCode6) {
    const ReliabilityBoard board(BoardOptions::withOldOutputs());
    const BoardFiles before = board.files();
    const DriveMapping drive('D', board.root());
    ChildProcess holder(holdDenyAll("D:\\IDX\\FileBase.Bsy", true));
    ASSERT_EQ(holder.ready(), 0);

    // 900 retries of 5 ms each instead of 15 minutes.
    constexpr int kWaitMs = 5;
    const auto start = Clock::now();
    const RunResult result =
        runProgram(TARNEL_FAULTY_BINARY,
                   board.runOptions({{"TARNEL_RETRY_WAIT_MS", std::to_string(kWaitMs)}}));
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(result.out, std::string(kBanner) + kBoardContinuation + kBusyLine + "TimeOut !\n");
    EXPECT_EQ(result.exitCode, 6);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900 * kWaitMs));
    // Nothing was compiled, and the holder's lock file is still there.
    BoardFiles after = board.files();
    EXPECT_EQ(after.erase("IDX/FileBase.Bsy"), 1u);
    EXPECT_EQ(after, before);
}

TEST(Concurrency, ListHeldWithAllSharingDeniedIsWaitedFor) {
    const BoardFiles single = singleRunFiles();
    struct Row {
        const char* what;
        int waitMs;          // the retry wait of the run; the list is tried 21 times
        int releaseAfterMs;  // when the holder lets go; 0: only after the run
        const char* tools;   // TOOLS's status
    };
    const std::vector<Row> rows = {
        {"holder lets go within the retries", 100, 500, "Ok"},
        {"holder outlasts the retries", 10, 0, "Err!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ReliabilityBoard board;
        const DriveMapping drive('D', board.root());
        ChildProcess holder(holdDenyAll("D:\\TOOLS\\FILES.BBS", false));
        ASSERT_EQ(holder.ready(), 0);

        auto run = std::async(std::launch::async, [&] {
            return runProgram(
                TARNEL_FAULTY_BINARY,
                board.runOptions({{"TARNEL_RETRY_WAIT_MS", std::to_string(row.waitMs)}}));
        });
        if (row.releaseAfterMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(row.releaseAfterMs));
            // Unhindered, the run takes a few milliseconds: it is waiting for the list.
            EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            holder.release();
        }
        const RunResult result = run.get();
        holder.release();

        EXPECT_EQ(result.out,
                  expectedReport({{"GAMES", "Ok"}, {"TOOLS", row.tools}, {"TEXTS", "Ok"}}));
        const BoardFiles files = board.files();
        if (std::string(row.tools) == "Ok") {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(files, single);
            continue;
        }
        // A list held beyond its retries is a fault, not a missing list: the area
        // ends with an error, writes none of its files, and keeps its old entries (it
        // had none).
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err,
                  "tarnel: D:\\TOOLS\\FILES.BBS: cannot open the list: Held by another process\n");
        EXPECT_FALSE(files.contains(kToolsDat));
        EXPECT_FALSE(files.contains(kToolsDmp));
        EXPECT_FALSE(files.contains(kToolsIdx));
        std::string maxFiles;
        for (const std::string& entry : indexEntries(single.at(kMaxFiles))) {
            if (entryArea(entry) != 1) maxFiles += entry;
        }
        EXPECT_EQ(files.at(kMaxFiles), maxFiles);
        for (const char* same :
             {kGamesDat, kGamesDmp, kGamesIdx, kTextsDat, kTextsDmp, kTextsIdx}) {
            EXPECT_EQ(files.at(same), single.at(same)) << same;
        }
    }
}

// Every other file of the run held by another process for longer than its retries
// allow: each open gives up after its own count of retries, and the run goes on or
// ends as that file's failure calls for.
TEST(Concurrency, FilesHeldBeyondTheirRetries) {
    struct Row {
        const char* dosPath;
        std::vector<std::string> args;
        std::string out;
        int exitCode;
        std::vector<const char*> rewritten;  // outputs the run still writes
        std::string err;
    };
    const std::string start = std::string(kBanner) + kBoardContinuation;
    const std::vector<Row> rows = {
        {"D:\\MAX\\MAX.PRM",
         {"-a"},
         std::string(kBanner) + "Error Reading D:\\MAX\\MAX\n",
         4,
         {},
         ""},
        {"D:\\MAX\\FAREA.DAT",
         {"-a"},
         expectedReport({}),
         8,
         {},
         "tarnel: D:\\MAX\\FAREA.DAT: cannot read the file area data: Held by another process\n"},
        // A selective run merges with the old MaxFiles.Idx: held, neither global file
        // is written, and the lock file keeps its marker for the next run.
        {"D:\\IDX\\MaxFiles.Idx",
         {"GAMES"},
         expectedReport({{"GAMES", "Ok"}}),
         9,
         {kGamesDat, kGamesDmp, kGamesIdx},
         "tarnel: D:\\IDX\\MaxFiles.Idx: cannot open: Held by another process\n"},
        {"D:\\GAMES\\FILES.DAT",
         {"-a"},
         expectedReport({{"GAMES", "WP"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}}),
         0,
         {kToolsDat, kToolsDmp, kToolsIdx, kTextsDat, kTextsDmp, kTextsIdx, kMaxFiles, kUniFiles},
         ""},
        // A failing area keeps all three of its old files.
        {"D:\\GAMES\\FILES.IDX",
         {"-a"},
         expectedReport({{"GAMES", "Err!"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}}),
         2,
         {kToolsDat, kToolsDmp, kToolsIdx, kTextsDat, kTextsDmp, kTextsIdx, kMaxFiles, kUniFiles},
         "tarnel: D:\\GAMES\\FILES.IDX: cannot open: Held by another process\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dosPath);
        const ReliabilityBoard board(BoardOptions::withOldOutputs());
        const BoardFiles before = board.files();
        const DriveMapping drive('D', board.root());
        ChildProcess holder(holdDenyAll(row.dosPath, false));
        ASSERT_EQ(holder.ready(), 0);

        const RunResult result = runProgram(
            TARNEL_FAULTY_BINARY, board.runOptions({{"TARNEL_RETRY_WAIT_MS", "10"}}, row.args));
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.err, row.err);

        // Only the outputs the run could still write changed. (Windows lets no one read
        // the held file, this test included.)
        holder.release();
        BoardFiles after = board.files();
        if (row.exitCode == 9) {
            EXPECT_EQ(after[kBusyLockLeft], kBusyMarkerText);
            after.erase(kBusyLockLeft);
        }
        for (const char* file : row.rewritten) {
            EXPECT_NE(after.at(file), before.at(file)) << file;
            after[file] = before.at(file);
        }
        EXPECT_EQ(after, before);
    }
}

}  // namespace
}  // namespace tarnel::testing
