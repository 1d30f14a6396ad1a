// Switches that change what a run writes rather than which areas it compiles: -g
// (global index only), -d (one-line .DMP texts) and -c (continuation lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/board_fixture.h"

namespace tarnel::testing {
namespace {

using board::kAreaNoLookup;
using board::kAreaTypeCd;

class CompileOptions : public ::testing::Test {
  protected:
    BoardFixture board_{TARNEL_BINARY};
};

TEST_F(CompileOptions, GlobalIndexOnlyTouchesNoAreaFiles) {
    // Old area files that a normal run would rewrite, a read-only list folder, and
    // an area never compiled before.
    board_.write("D:\\OLD\\FILES.BBS", "A.ZIP a\r\nB.ZIP b\r\n");
    board_.write("D:\\OLD\\FILES.DAT", "old dat");
    board_.write("D:\\OLD\\FILES.DMP", "old dmp");
    board_.write("D:\\OLD\\FILES.IDX", "old idx");
    board_.write("D:\\RO\\FILES.BBS", "C.ZIP c\r\n");
    board_.makeReadOnly("D:\\RO");
    board_.write("D:\\NEW\\FILES.BBS", "A.ZIP again\r\n");
    board_.writeAreas({area("OLD", "D:\\OLD\\", kAreaNoLookup),
                       area("RDONLY", "D:\\RO\\", kAreaNoLookup),
                       area("NEW", "D:\\NEW\\", kAreaNoLookup | kAreaTypeCd)});
    board_.write(BoardFixture::kMaxFiles, encodeIndexEntry({"GONE.ZIP", 0, 0}));

    const RunResult result = board_.run({"-g"});
    // Without per-area files no area is read-only: all three are Ok.
    EXPECT_EQ(result.out, std::string(kBanner) + "Compiling Global Index Only\n\n" +
                              std::string(kDefaultContinuation) + progress("OLD", "Ok") +
                              progress("RDONLY", "Ok") + progress("NEW", "Ok") +
                              summary({.ok = 3}));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(board_.read("D:\\OLD\\FILES.DAT"), "old dat");
    EXPECT_EQ(board_.read("D:\\OLD\\FILES.DMP"), "old dmp");
    EXPECT_EQ(board_.read("D:\\OLD\\FILES.IDX"), "old idx");
    EXPECT_EQ(board_.names("D:\\RO"), std::vector<std::string>{"FILES.BBS"});
    EXPECT_EQ(board_.names("D:\\NEW"), std::vector<std::string>{"FILES.BBS"});
    // Rebuilt from this run's lists alone.
    expectGlobalIndex(board_, areaEntries(0, {"A.ZIP", "B.ZIP"}) + areaEntries(1, {"C.ZIP"}) +
                                  areaEntries(2, {"A.ZIP"}));
}

TEST_F(CompileOptions, UniqueLineDmp) {
    board_.write("D:\\A\\FILES.BBS", "A.ZIP First line\r\n" + std::string(31, ' ') +
                                         "second line\r\n" + "B.ZIP One line\r\n");
    // Every text goes through the same writer, the area text included.
    board_.writeAreas({area("A", "D:\\A\\", kAreaNoLookup, "Area\ntext")});
    const std::vector<ExpectedFile> files = {{"A.ZIP", "First line\nsecond line"},
                                             {"B.ZIP", "One line"}};
    struct Row {
        std::vector<std::string> args;
        bool uniqueLine;
    };
    for (const Row& row : std::vector<Row>{{{"-a"}, false}, {{"-d", "-a"}, true}}) {
        SCOPED_TRACE(row.args.front());
        const RunResult result = board_.run(row.args);
        EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) +
                                  progress("A", "Ok") + summary({.ok = 1}));
        EXPECT_EQ(result.exitCode, 0);
        expectCompiledArea(board_, "D:\\A\\FILES", 0, files, "Area\ntext", row.uniqueLine);
    }
}

TEST_F(CompileOptions, ContinuationSetting) {
    const std::string deep = std::string(33, ' ') + "deep";
    board_.write("D:\\A\\FILES.BBS", "A.ZIP first\r\n" + deep + "\r\n" +
                                         "  + plus\r\n"
                                         "B.ZIP second\r\n"
                                         "  + plus\r\n" +
                                         deep + "\r\n" + "C.ZIP third\r\n");
    board_.writeAreas({area("A", "D:\\A\\", kAreaNoLookup)});

    struct Row {
        std::string switchText;
        std::string line;
        std::vector<ExpectedFile> files;
    };
    const std::vector<Row> rows = {
        // The default: blanks up to column 31; a shallower line ends the entry.
        {"",
         "Continuation: 31 ' '.",
         {{"A.ZIP", "first\n  deep"}, {"B.ZIP", "second"}, {"C.ZIP", "third"}}},
        {"-c",
         "No Multi-Line support.",
         {{"A.ZIP", "first"}, {"B.ZIP", "second"}, {"C.ZIP", "third"}}},
        {"-c2",
         "Continuation: 02 ' '.",
         {{"A.ZIP", "first\n" + deep.substr(2) + "\n+ plus"},
          {"B.ZIP", "second\n+ plus\n" + deep.substr(2)},
          {"C.ZIP", "third"}}},
        // A character: lines whose first text is that character, after some blanks.
        {"-c5+",
         "Continuation: 05 '+'.",
         {{"A.ZIP", "first"}, {"B.ZIP", "second\nplus"}, {"C.ZIP", "third"}}},
        {"-c29#43",
         "Continuation: 29 '+'.",
         {{"A.ZIP", "first"}, {"B.ZIP", "second\nplus"}, {"C.ZIP", "third"}}},
        // Column 0: every later line continues the first entry.
        {"-c0",
         "Continuation: 00 ' '.",
         {{"A.ZIP",
           "first\n" + deep + "\n  + plus\nB.ZIP second\n  + plus\n" + deep + "\nC.ZIP third"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.switchText);
        std::vector<std::string> args = {"-a"};
        if (!row.switchText.empty()) args.insert(args.begin(), row.switchText);
        const RunResult result = board_.run(args);
        EXPECT_EQ(result.out, std::string(kBanner) + row.line + "\n\n" + progress("A", "Ok") +
                                  summary({.ok = 1}));
        EXPECT_EQ(result.exitCode, 0);
        expectCompiledArea(board_, "D:\\A\\FILES", 0, row.files, "");
    }
}

}  // namespace
}  // namespace tarnel::testing
