// Faults of the machine met for real, never taken for facts of the board: too few
// file descriptors, a list that cannot be read, a list that is a pipe or a device.
// Each run must end the area that meets the fault with Err! and a line on standard
// error, and leave every file whole: its old bytes or the bytes of a clean run.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/host.h"
#include "testing/reliability_board.h"
#include "testing/run_program.h"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;

// Every output file of `after` holds either its bytes of `before` or those of
// `clean`, and no other file appeared or changed, but for the lock file left with
// its marker.
void expectWholeOrOld(const BoardFiles& before, const BoardFiles& clean, BoardFiles after) {
    if (after.contains(kBusyLockLeft)) {
        EXPECT_EQ(after.at(kBusyLockLeft), kBusyMarkerText);
        after.erase(kBusyLockLeft);
    }
    for (const auto& [name, bytes] : after) {
        SCOPED_TRACE(name);
        const bool old = before.contains(name) && before.at(name) == bytes;
        const bool fresh = clean.contains(name) && clean.at(name) == bytes;
        EXPECT_TRUE(old || fresh) << "neither the old nor the new bytes";
    }
    for (const auto& item : before) EXPECT_TRUE(after.contains(item.first)) << item.first;
}

// The statuses of a report, in order: "Ok", "Err!", ...
std::vector<std::string> statusesOf(const std::string& out) {
    std::vector<std::string> words;
    for (std::size_t at = out.find("Processing: "); at != std::string::npos;
         at = out.find("Processing: ", at + 1)) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        words.push_back(line.substr(line.rfind(' ') + 1));
    }
    return words;
}

BoardFiles cleanFiles(const BoardOptions& options) {
    const ReliabilityBoard board(options);
    const RunResult result = runProgram(TARNEL_BINARY, board.runOptions());
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return board.files();
}

TEST(MachineFaults, TooFewFileDescriptorsNeverPassForMissingFilesOrLists) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (it probes memory "
                    "through a pipe), so a limit this low fails the runtime, not the program";
#endif
#if defined(_WIN32)
    GTEST_SKIP() << kNoPosixMachine;
#else
    const BoardFiles clean = cleanFiles(BoardOptions::withOldOutputs());
    int failedRuns = 0;
    for (std::uint64_t limit = 5; limit <= 12; ++limit) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        const ReliabilityBoard board(BoardOptions::withOldOutputs());
        const BoardFiles before = board.files();
        RunOptions options = board.runOptions();
        options.maxOpenFiles = limit;
        const RunResult result = runProgram(TARNEL_BINARY, options);
        ASSERT_FALSE(result.timedOut);
        // So few that the program's own libraries could not be loaded: not a run.
        if (result.err.find("error while loading shared libraries") != std::string::npos) continue;

        const std::vector<std::string> statuses = statusesOf(result.out);
        int errors = 0;
        for (const std::string& status : statuses) {
            EXPECT_TRUE(status == "Ok" || status == "Err!") << status;
            errors += status == "Err!";
        }
        if (result.exitCode == 0) {
            EXPECT_EQ(errors, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(board.files(), clean);
        } else {
            ++failedRuns;
            // Every fault says why, in the system's words.
            EXPECT_NE(result.err.find("Too many open files"), std::string::npos) << result.err;
            if (errors > 0) {
                EXPECT_EQ(result.exitCode, 2);
            }
            // The global indexes: as a clean run writes them without the entries of
            // the failed areas (which had no old ones), or old when they failed.
            BoardFiles expected = clean;
            for (std::size_t area = 0; area < statuses.size(); ++area) {
                if (statuses[area] != "Err!") continue;
                expected[kMaxFiles] =
                    withoutEntriesFrom(expected[kMaxFiles], static_cast<std::uint16_t>(area), 0);
            }
            expected[kUniFiles] = uniqueNames(expected[kMaxFiles]);
            expectWholeOrOld(before, expected, board.files());
        }
    }
    EXPECT_GT(failedRuns, 0) << "no limit was low enough to matter";
#endif
}

// A board whose TOOLS list is replaced by something that is not a list to read.
class ListNotReadable : public ::testing::Test {
  protected:
    void run(const RunOptions& options, const std::string& why) {
        const RunResult result = runProgram(TARNEL_BINARY, options);
        ASSERT_FALSE(result.timedOut) << "the run hung on the list";
        EXPECT_EQ(result.out,
                  expectedReport({{"GAMES", "Ok"}, {"TOOLS", "Err!"}, {"TEXTS", "Ok"}}));
        EXPECT_EQ(result.err, "tarnel: D:\\TOOLS\\FILES.BBS: " + why + "\n");
        EXPECT_EQ(result.exitCode, 2);
        BoardFiles after = board_.files();
        // TOOLS keeps its old files, and its old entries in the global indexes
        // (none: the old index holds text, not entries of TOOLS).
        for (const char* name : {kToolsDat, kToolsDmp, kToolsIdx}) {
            EXPECT_EQ(after.at(name), std::string("old ") + name);
        }
        const std::string maxFiles = withoutEntriesFrom(clean_.at(kMaxFiles), 1, 0);
        EXPECT_EQ(after.at(kMaxFiles), maxFiles);
        EXPECT_EQ(after.at(kUniFiles), uniqueNames(maxFiles));
        for (const char* name : {kGamesDat, kGamesDmp, kGamesIdx, kTextsDat, kTextsDmp, kTextsIdx})
            EXPECT_EQ(after.at(name), clean_.at(name)) << name;
    }

    const BoardFiles clean_ = cleanFiles(BoardOptions::withOldOutputs());
    ReliabilityBoard board_{BoardOptions::withOldOutputs()};
    fs::path list_ = board_.root() / "TOOLS" / "FILES.BBS";
};

TEST_F(ListNotReadable, AFifoWhoseWriterNeverWritesIsNeverRead) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoPosixMachine;
#else
    fs::remove(list_);
    ASSERT_EQ(::mkfifo(list_.c_str(), 0644), 0);
    RunOptions options = board_.runOptions();
    options.timeout = std::chrono::seconds(20);
    run(options, "cannot read the list: Not a regular file");
#endif
}

TEST_F(ListNotReadable, ALinkToAnEndlessDeviceIsNeverRead) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoPosixMachine;
#endif
    fs::remove(list_);
    fs::create_symlink("/dev/zero", list_);
    RunOptions options = board_.runOptions();
    options.timeout = std::chrono::seconds(20);
    run(options, "cannot read the list: Not a regular file");
}

TEST_F(ListNotReadable, AListThatCannotBeOpenedIsAFaultNotAMissingList) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoPosixOwners;
#else
    fs::permissions(list_, fs::perms::none);
    RunOptions options = board_.runOptions();
    if (::geteuid() == 0) {
        // Root reads anything: the run goes as an ordinary user, who may write the
        // board but not read the list.
        for (const auto& item : fs::recursive_directory_iterator(board_.root())) {
            if (item.path() == list_) continue;
            fs::permissions(item.path(), item.is_directory() ? fs::perms::all : fs::perms(0666));
        }
        fs::permissions(board_.root(), fs::perms::all);
        options.user = std::make_pair(uid_t{65534}, gid_t{65534});
    }
    const RunResult probe = runProgram("/bin/cat", [&] {
        RunOptions o = options;
        o.args = {list_.string()};
        return o;
    }());
    if (probe.exitCode == 0) GTEST_SKIP() << "this user can read a file of mode 000 here";
    run(options, "cannot open the list: Permission denied");
#endif
}

TEST(AreaNames, ControlBytesArePrintedAsQuestionMarks) {
    const ReliabilityBoard board;
    board::AreaSpec area;
    area.name = std::string("GA\x1b[2JMES\x7f");
    area.download = "D:\\GAMES\\";
    area.flags = board::kAreaDiskLookup;
    board::writeHostFile(board.root() / "MAX" / "FAREA.DAT", board::encodeFareaDat({area}));
    const RunResult result = runProgram(TARNEL_BINARY, board.runOptions());
    EXPECT_EQ(result.out, expectedReport({{"GA?[2JMES?", "Ok"}}));
    EXPECT_EQ(result.exitCode, 0);
}

// Not a fault, but the one area that ends Err! with its files written: a list of
// more files than records can number keeps the first 65,535, for the sysop's sake.
TEST(AreaCut, AnAreaCutAtIts65535thFileIsWrittenAndReportedWithAnError) {
    const ReliabilityBoard board;
    std::string list;
    for (int i = 0; i < 65537; ++i) list += "F" + std::to_string(100000 + i) + ".TXT  x\r\n";
    board::writeHostFile(board.root() / "LISTS" / "TEXTS.BBS", list);
    const RunResult result = runProgram(TARNEL_BINARY, board.runOptions());
    EXPECT_EQ(result.out, expectedReport({{"GAMES", "Ok"}, {"TOOLS", "Ok"}, {"TEXTS", "Err!"}}));
    EXPECT_EQ(result.err, "tarnel: D:\\LISTS\\TEXTS.BBS: cut at its 65,535th file\n");
    EXPECT_EQ(result.exitCode, 2);
    const BoardFiles files = board.files();
    EXPECT_EQ(files.at(kTextsDat).size(), 65535u * 64);
    EXPECT_EQ(files.at(kTextsIdx).size(), 65535u * 16);
    std::size_t texts = 0;
    for (const std::string& entry : indexEntries(files.at(kMaxFiles)))
        texts += entryArea(entry) == 2;
    EXPECT_EQ(texts, 65535u);
}

}  // namespace
}  // namespace tarnel::testing
