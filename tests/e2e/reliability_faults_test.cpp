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

#include "testing/reliability_board.h"
#include "testing/run_program.h"

namespace tarnel::testing {
namespace {

// A failed area: its three files, and its number in the global index.
struct FailedArea {
    std::uint16_t area;
    const char* dat;
    const char* dmp;
    const char* idx;
};

constexpr FailedArea kGames{0, kGamesDat, kGamesDmp, kGamesIdx};
constexpr FailedArea kTools{1, kToolsDat, kToolsDmp, kToolsIdx};
constexpr FailedArea kTexts{2, kTextsDat, kTextsDmp, kTextsIdx};

struct FaultCase {
    const char* faults;  // TARNEL_FAULTS
    std::vector<std::pair<std::string, std::string>> statuses;
    int exitCode;
    std::optional<FailedArea> failed;                    // the area that ends Err!
    bool globalFault;                                    // the global indexes were not written
    std::string err;                                     // standard error
    std::optional<FailedArea> unwritten = std::nullopt;  // indexed, its old files kept (WP)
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

    // Whole or old: a failed area keeps its three old files and leaves the global
    // indexes as a clean run would write them without its entries (it had no
    // readable old ones); failed global indexes are both old. Everything else is
    // as the clean run left it.
    static void expectFiles(const FaultCase& c, BoardFiles got) {
        BoardFiles want = clean_;
        if (c.unwritten) {
            for (const char* name : {c.unwritten->dat, c.unwritten->dmp, c.unwritten->idx}) {
                want[name] = std::string("old ") + name;
            }
        }
        if (c.failed) {
            for (const char* name : {c.failed->dat, c.failed->dmp, c.failed->idx}) {
                want[name] = std::string("old ") + name;
            }
            want[kMaxFiles] = withoutEntriesFrom(clean_.at(kMaxFiles), c.failed->area, 0);
            want[kUniFiles] = uniqueNames(want[kMaxFiles]);
        }
        if (c.globalFault) {
            for (const char* name : {kMaxFiles, kUniFiles}) want[name] = std::string("old ") + name;
            want[kBusyLockLeft] = kBusyMarkerText;
        }
        for (const auto& [name, bytes] : got) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(want.contains(name)) << "a file was added";
            if (want.contains(name)) {
                EXPECT_EQ(bytes, want.at(name));
            }
        }
        EXPECT_EQ(got.size(), want.size()) << "files added or removed";
    }

    static inline int cleanExit_ = -1;
    static inline std::string cleanOut_;
    static inline BoardFiles clean_;
};

TEST_F(FaultInjection, EveryCompiledFileFailingToOpenWriteOrClose) {
    const std::string full = ": No space left on device\n";
    const std::string io = ": Input/output error\n";
    const std::string denied = ": Permission denied\n";
    // clang-format off
    const std::vector<FaultCase> cases = {
        // Per-area files: the area ends with Err! (exit code 2) and keeps all three
        // old files; the others are Ok.
        {"write:\\GAMES\\FILES.DMP:1", statuses("Err!", "Ok", "Ok"), 2, kGames, false,
         "tarnel: D:\\GAMES\\FILES.DMP: cannot write" + full},
        {"write:\\TOOLS\\FILES.DAT:1", statuses("Ok", "Err!", "Ok"), 2, kTools, false,
         "tarnel: D:\\TOOLS\\FILES.DAT: cannot write" + full},
        {"close:\\GAMES\\FILES.DMP:1", statuses("Err!", "Ok", "Ok"), 2, kGames, false,
         "tarnel: D:\\GAMES\\FILES.DMP: cannot write" + io},
        {"close:\\TOOLS\\FILES.DAT:1", statuses("Ok", "Err!", "Ok"), 2, kTools, false,
         "tarnel: D:\\TOOLS\\FILES.DAT: cannot write" + io},
        {"write:\\LISTS\\TEXTS.IDX:1", statuses("Ok", "Ok", "Err!"), 2, kTexts, false,
         "tarnel: D:\\LISTS\\TEXTS.IDX: cannot write" + full},
        {"close:\\TOOLS\\FILES.IDX:1", statuses("Ok", "Err!", "Ok"), 2, kTools, false,
         "tarnel: D:\\TOOLS\\FILES.IDX: cannot write" + io},
        // Held or read-only old files: a .DAT refused is WP, as the board's holds
        // always were; any other file refused fails the area.
        {"open:\\GAMES\\FILES.DAT:1", statuses("WP", "Ok", "Ok"), 0, std::nullopt, false, "",
         kGames},
        {"open:\\TOOLS\\FILES.DMP:1", statuses("Ok", "Err!", "Ok"), 2, kTools, false,
         "tarnel: D:\\TOOLS\\FILES.DMP: cannot open" + denied},
        {"open:\\LISTS\\TEXTS.IDX:1", statuses("Ok", "Ok", "Err!"), 2, kTexts, false,
         "tarnel: D:\\LISTS\\TEXTS.IDX: cannot open" + denied},
        // The new file beside an old one cannot be created.
        {"open:\\GAMES\\FILES.DMP:2", statuses("Err!", "Ok", "Ok"), 2, kGames, false,
         "tarnel: D:\\GAMES\\FILES.DMP: cannot create" + denied},
        // The global indexes: every area Ok, exit code 9, both files old, whichever
        // of them failed.
        {"write:MaxFiles.Idx:1", kAllOk, 9, std::nullopt, true,
         "tarnel: D:\\IDX\\MaxFiles.Idx: cannot write" + full},
        {"close:MaxFiles.Idx:1", kAllOk, 9, std::nullopt, true,
         "tarnel: D:\\IDX\\MaxFiles.Idx: cannot write" + io},
        {"open:MaxFiles.Idx:1", kAllOk, 9, std::nullopt, true,
         "tarnel: D:\\IDX\\MaxFiles.Idx: cannot open" + denied},
        {"write:UniFiles.Idx:1", kAllOk, 9, std::nullopt, true,
         "tarnel: D:\\IDX\\UniFiles.Idx: cannot write" + full},
        {"close:UniFiles.Idx:1", kAllOk, 9, std::nullopt, true,
         "tarnel: D:\\IDX\\UniFiles.Idx: cannot write" + io},
        {"open:UniFiles.Idx:1", kAllOk, 9, std::nullopt, true,
         "tarnel: D:\\IDX\\UniFiles.Idx: cannot open" + denied},
        // Both at once: the areas with errors decide the exit code, the line about
        // the global index is printed all the same.
        {"write:\\LISTS\\TEXTS.IDX:1,write:MaxFiles.Idx:1", statuses("Ok", "Ok", "Err!"), 2,
         kTexts, true,
         "tarnel: D:\\LISTS\\TEXTS.IDX: cannot write" + full +
             "tarnel: D:\\IDX\\MaxFiles.Idx: cannot write" + full},
    };
    // clang-format on
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.faults);
        const ReliabilityBoard board(BoardOptions::withOldOutputs());
        const RunResult result =
            runProgram(TARNEL_FAULTY_BINARY, board.runOptions({{"TARNEL_FAULTS", c.faults}}));
        EXPECT_EQ(result.out, expectedReport(c.statuses));
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, c.exitCode);
        BoardFiles files = board.files();
        if (c.globalFault) {
            // Failed global indexes make the next run a repair run: every area, both
            // indexes in full, as a clean run leaves them.
            expectFiles(c, files);
            const RunResult repair = runProgram(TARNEL_BINARY, board.runOptions({}, {"-n"}));
            EXPECT_EQ(repair.err, "tarnel: the last run did not finish; compiling all areas\n");
            EXPECT_EQ(repair.exitCode, 0);
            EXPECT_EQ(board.files(), clean_);
        } else {
            expectFiles(c, files);
        }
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
