// Failing opens, writes and closes of every compiled file, injected into the test
// build of the program: each run must end with the status and exit code that its
// failure calls for, compile the other areas as usual, and change no file beyond
// the failing one and what follows from it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reliability_board.h"
#include "testing/run_program.h"

namespace tarnel::testing {
namespace {

// How a run with a fault leaves a file, next to what the clean run wrote.
enum class Left {
    Clean,        // the same bytes as the clean run
    Old,          // untouched: the text it had before the run
    Empty,        // created (or truncated) and left empty
    CleanPrefix,  // cut short: a strict, non-empty prefix of the clean bytes
};

// An area that stopped at a failed addFile: its .DAT holds the records written
// before, its .DMP their texts, and its index entries end at the same record.
struct StoppedArea {
    std::uint16_t area;
    const char* dat;
    const char* dmp;
    const char* idx;
};

struct FaultCase {
    FaultCase(const char* faults, std::vector<std::pair<std::string, std::string>> statuses,
              int exitCode, bool globalFault, std::map<std::string, Left> left,
              std::optional<StoppedArea> stopped = std::nullopt)
        : faults(faults),
          statuses(std::move(statuses)),
          exitCode(exitCode),
          globalFault(globalFault),
          left(std::move(left)),
          stopped(stopped) {}

    const char* faults;  // TARNEL_FAULTS
    std::vector<std::pair<std::string, std::string>> statuses;
    int exitCode;
    bool globalFault;                  // the global index was not written
    std::map<std::string, Left> left;  // files not left as the clean run leaves them
    std::optional<StoppedArea> stopped;
};

std::vector<std::pair<std::string, std::string>> statuses(const char* games, const char* tools,
                                                          const char* texts) {
    return {{"GAMES", games}, {"TOOLS", tools}, {"TEXTS", texts}};
}

const auto kAllOk = statuses("Ok", "Ok", "Ok");

class FaultInjection : public ::testing::Test {
  protected:
    // The clean run that every faulty run is compared with, over a board like theirs.
    static void SetUpTestSuite() {
        const ReliabilityBoard board(BoardOptions::withOldOutputs());
        const RunResult result = runProgram(TARNEL_BINARY, board.runOptions());
        cleanExit_ = result.exitCode;
        cleanOut_ = result.out;
        clean_ = board.files();
    }

    void SetUp() override {
        ASSERT_EQ(cleanExit_, 0) << cleanOut_;
        ASSERT_EQ(cleanOut_, expectedReport(kAllOk));
        for (const char* file : kOutputFiles)
            ASSERT_NE(clean_.at(file), std::string("old ") + file);
    }

    static void expectFiles(const FaultCase& c, const BoardFiles& got) {
        std::vector<std::string> cleanNames;
        std::vector<std::string> gotNames;
        for (const auto& item : clean_) cleanNames.push_back(item.first);
        for (const auto& item : got) gotNames.push_back(item.first);
        EXPECT_EQ(gotNames, cleanNames) << "files added or removed";

        std::map<std::string, bool> checked;
        if (c.stopped) expectStopped(*c.stopped, got, checked);
        for (const auto& [name, bytes] : got) {
            if (checked[name] || !clean_.contains(name)) continue;
            SCOPED_TRACE(name);
            const std::string& cleanBytes = clean_.at(name);
            const auto how = c.left.find(name);
            switch (how == c.left.end() ? Left::Clean : how->second) {
                case Left::Clean:
                    EXPECT_EQ(bytes, cleanBytes);
                    break;
                case Left::Old:
                    EXPECT_EQ(bytes, "old " + name);
                    break;
                case Left::Empty:
                    EXPECT_EQ(bytes, "");
                    break;
                case Left::CleanPrefix:
                    EXPECT_GT(bytes.size(), 0u);
                    EXPECT_LT(bytes.size(), cleanBytes.size());
                    EXPECT_EQ(bytes, cleanBytes.substr(0, bytes.size()));
                    break;
            }
        }
    }

    static void expectStopped(const StoppedArea& stop, const BoardFiles& got,
                              std::map<std::string, bool>& checked) {
        SCOPED_TRACE(stop.dat);
        const std::string& dat = got.at(stop.dat);
        const std::string& cleanDat = clean_.at(stop.dat);
        ASSERT_EQ(dat.size() % 64, 0u);
        const auto kept = static_cast<std::uint16_t>(dat.size() / 64);
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, cleanDat.size() / 64);
        EXPECT_EQ(dat, cleanDat.substr(0, dat.size()));

        const std::string& dmp = got.at(stop.dmp);
        const std::string& cleanDmp = clean_.at(stop.dmp);
        EXPECT_GE(dmp.size(), 3u);
        EXPECT_LT(dmp.size(), cleanDmp.size());
        EXPECT_EQ(dmp, cleanDmp.substr(0, dmp.size()));

        EXPECT_EQ(got.at(stop.idx), withoutEntriesFrom(clean_.at(stop.idx), stop.area, kept));
        const std::string maxFiles = withoutEntriesFrom(clean_.at(kMaxFiles), stop.area, kept);
        EXPECT_EQ(got.at(kMaxFiles), maxFiles);
        EXPECT_EQ(got.at(kUniFiles), uniqueNames(maxFiles));
        for (const char* name : {stop.dat, stop.dmp, stop.idx, kMaxFiles, kUniFiles}) {
            checked[name] = true;
        }
    }

    static inline int cleanExit_ = -1;
    static inline std::string cleanOut_;
    static inline BoardFiles clean_;
};

TEST_F(FaultInjection, EveryCompiledFileFailingToOpenWriteOrClose) {
    // clang-format off
    const std::vector<FaultCase> cases = {
        // Per-area files: the area ends with Err! (exit code 2), the others are Ok.
        {"write:\\GAMES\\FILES.DMP:14", statuses("Err!", "Ok", "Ok"), 2, false, {},
         StoppedArea{0, kGamesDat, kGamesDmp, kGamesIdx}},
        {"write:\\TOOLS\\FILES.DAT:3", statuses("Ok", "Err!", "Ok"), 2, false, {},
         StoppedArea{1, kToolsDat, kToolsDmp, kToolsIdx}},
        // The .DMP header: the area is read and indexed, nothing of it written.
        {"write:\\LISTS\\TEXTS.DMP:1", statuses("Ok", "Ok", "Err!"), 2, false,
         {{kTextsDat, Left::Empty}, {kTextsDmp, Left::Empty}, {kTextsIdx, Left::Old}}},
        // A failed close still leaves everything written.
        {"close:\\GAMES\\FILES.DMP:1", statuses("Err!", "Ok", "Ok"), 2, false, {}},
        {"close:\\TOOLS\\FILES.DAT:1", statuses("Ok", "Err!", "Ok"), 2, false, {}},
        {"write:\\LISTS\\TEXTS.IDX:1", statuses("Ok", "Ok", "Err!"), 2, false,
         {{kTextsIdx, Left::Empty}}},
        {"write:\\GAMES\\FILES.IDX:2", statuses("Err!", "Ok", "Ok"), 2, false,
         {{kGamesIdx, Left::CleanPrefix}}},
        {"close:\\TOOLS\\FILES.IDX:1", statuses("Ok", "Err!", "Ok"), 2, false, {}},
        // Files that cannot be created.
        {"open:\\GAMES\\FILES.DAT:1", statuses("WP", "Ok", "Ok"), 0, false,
         {{kGamesDat, Left::Old}, {kGamesDmp, Left::Old}, {kGamesIdx, Left::Old}}},
        {"open:\\TOOLS\\FILES.DMP:1", statuses("Ok", "Err!", "Ok"), 2, false,
         {{kToolsDat, Left::Empty}, {kToolsDmp, Left::Old}, {kToolsIdx, Left::Old}}},
        {"open:\\LISTS\\TEXTS.IDX:1", statuses("Ok", "Ok", "Err!"), 2, false,
         {{kTextsIdx, Left::Old}}},
        // The global index: every area Ok, exit code 9; UniFiles.Idx is not touched
        // once MaxFiles.Idx failed.
        {"write:MaxFiles.Idx:1", kAllOk, 9, true,
         {{kMaxFiles, Left::Empty}, {kUniFiles, Left::Old}}},
        {"write:MaxFiles.Idx:3", kAllOk, 9, true,
         {{kMaxFiles, Left::CleanPrefix}, {kUniFiles, Left::Old}}},
        {"close:MaxFiles.Idx:1", kAllOk, 9, true, {{kUniFiles, Left::Old}}},
        {"open:MaxFiles.Idx:1", kAllOk, 9, true, {{kMaxFiles, Left::Old}, {kUniFiles, Left::Old}}},
        {"write:UniFiles.Idx:1", kAllOk, 9, true, {{kUniFiles, Left::Empty}}},
        {"write:UniFiles.Idx:2", kAllOk, 9, true, {{kUniFiles, Left::CleanPrefix}}},
        {"close:UniFiles.Idx:1", kAllOk, 9, true, {}},
        {"open:UniFiles.Idx:1", kAllOk, 9, true, {{kUniFiles, Left::Old}}},
        // Both at once: the areas with errors decide the exit code, the line about
        // the global index is printed all the same.
        {"write:\\LISTS\\TEXTS.IDX:1,write:MaxFiles.Idx:1", statuses("Ok", "Ok", "Err!"), 2, true,
         {{kTextsIdx, Left::Empty}, {kMaxFiles, Left::Empty}, {kUniFiles, Left::Old}}},
    };
    // clang-format on
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.faults);
        const ReliabilityBoard board(BoardOptions::withOldOutputs());
        const RunResult result =
            runProgram(TARNEL_FAULTY_BINARY, board.runOptions({{"TARNEL_FAULTS", c.faults}}));
        EXPECT_EQ(result.out, expectedReport(c.statuses, c.globalFault ? kGlobalIndexFault : ""));
        EXPECT_EQ(result.exitCode, c.exitCode);
        expectFiles(c, board.files());
    }
}

// Without a fault the test build compiles exactly as the program does.
TEST_F(FaultInjection, TestBuildWithoutFaultsMatchesTheProgram) {
    const ReliabilityBoard board(BoardOptions::withOldOutputs());
    const RunResult result = runProgram(TARNEL_FAULTY_BINARY, board.runOptions());
    EXPECT_EQ(result.out, cleanOut_);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(board.files(), clean_);
}

// The program itself reads neither variable of the test build.
TEST_F(FaultInjection, ProgramIgnoresTheTestBuildVariables) {
    const ReliabilityBoard board(BoardOptions::withOldOutputs());
    const RunResult result = runProgram(
        TARNEL_BINARY, board.runOptions({{"TARNEL_FAULTS", "write:.DAT:1,close:MaxFiles.Idx:1"},
                                         {"TARNEL_RETRY_WAIT_MS", "bad"}}));
    EXPECT_EQ(result.out, cleanOut_);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(board.files(), clean_);
}

}  // namespace
}  // namespace tarnel::testing
