// The global index across areas: a selective run merging the old MaxFiles.Idx, one
// name in several areas, and slow areas that are indexed without files of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/host.h"

namespace tarnel::testing {
namespace {

using board::kAreaDiskLookup;
using board::kAreaNoLookup;
using board::kAreaNotAnAreaLow;
using board::kAreaNotCompiled;
using board::kAreaTypeCd;

class CompileMerge : public ::testing::Test {
  protected:
    BoardFixture board_{TARNEL_BINARY};
};

TEST_F(CompileMerge, SelectiveRunKeepsTheOtherAreasEntries) {
    if (kOnWindows) GTEST_SKIP() << kNoReadOnlyFolders;
    board_.write("D:\\A\\FILES.BBS", "A1.ZIP\r\nA2.ZIP\r\n");
    board_.write("D:\\B\\FILES.BBS", "SAME.ZIP new\r\nNEWB.ZIP\r\n");
    board_.mkdir("D:\\D");  // no list
    board_.write("D:\\E\\FILES.BBS", "E.ZIP\r\n");
    board_.makeReadOnly("D:\\E");
    board_.writeAreas({area("A", "D:\\A\\", kAreaNoLookup), area("B", "D:\\B\\", kAreaNoLookup),
                       area("C", "D:\\C\\", kAreaDiskLookup), area("D", "D:\\D\\", kAreaNoLookup),
                       area("E", "D:\\E\\", kAreaNoLookup)});

    // The old index, as an earlier run left it (record numbers as they were then),
    // with an entry already marked deleted and the start of an entry cut short.
    const std::vector<ExpectedEntry> keptA = {
        {"A1.ZIP", 0, 0}, {"A2.ZIP", 0, 1}, {"SAME.ZIP", 0, 4}};
    const ExpectedEntry keptC{"C.ZIP", 2, 3};      // C is skipped: its entries stay
    const ExpectedEntry ghost{"GHOST.ZIP", 7, 2};  // an area farea.dat no longer has
    std::string old = expectedIndex(keptA + std::vector<ExpectedEntry>{
                                                {"OLDB.ZIP", 1, 0},
                                                {"SAME.ZIP", 1, 5},
                                                keptC,
                                                {"D.ZIP", 3, 0},
                                                {"E.ZIP", 4, 7},
                                                ghost,
                                            });
    old += encodeIndexEntry({"DELETED.ZIP", 65535, 0});
    old += "TRUNC";
    board_.write(BoardFixture::kMaxFiles, old);
    board_.write(BoardFixture::kUniFiles, "stale");

    const RunResult result = board_.run({"B", "C", "D", "E"});
    EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) +
                              progress("B", "Ok") + progress("C", "Skip") + progress("D", "Void") +
                              progress("E", "RO") +
                              summary({.ok = 1, .readOnly = 1, .noFileList = 1, .notFound = 1}));
    EXPECT_EQ(result.exitCode, 0);
    // B is replaced, D (no list) loses its entries, E (read-only) is indexed anew.
    expectGlobalIndex(board_, keptA + areaEntries(1, {"SAME.ZIP", "NEWB.ZIP"}) +
                                  std::vector<ExpectedEntry>{keptC, ghost} +
                                  areaEntries(4, {"E.ZIP"}));
    EXPECT_FALSE(board_.exists("D:\\A\\FILES.DAT"));
}

TEST_F(CompileMerge, OneNameInSeveralAreas) {
    // Area numbers count every record, also those that are never compiled.
    board_.write("D:\\A\\FILES.BBS",
                 "ReadMe.Txt\r\n"
                 "README\r\n"
                 "ABCDEFGHIJKLMNOP.ZIP Long name\r\n"
                 "A\xE9.ZIP\r\n"
                 "AZ.ZIP\r\n");
    board_.write("D:\\B\\FILES.BBS", "README.TXT\r\nABCDEFGHIJKLXYZ\r\n");
    board_.write("D:\\C\\FILES.BBS", "readme.txt\r\n");
    board_.write("D:\\HIDDEN\\FILES.BBS", "README.TXT\r\n");
    board_.writeAreas({area("NOT AN AREA", "D:\\HIDDEN\\", kAreaNotAnAreaLow),
                       area("A", "D:\\A\\", kAreaNoLookup),
                       area("HIDDEN", "D:\\HIDDEN\\", kAreaNotCompiled),
                       area("B", "D:\\B\\", kAreaNoLookup), area("C", "D:\\C\\", kAreaNoLookup)});

    const RunResult result = board_.run({"-a"});
    EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) +
                              progress("A", "Ok") + progress("B", "Ok") + progress("C", "Ok") +
                              summary({.ok = 3}));
    EXPECT_EQ(result.exitCode, 0);

    const std::vector<std::string> namesA = {"ReadMe.Txt", "README", "ABCDEFGHIJKLMNOP.ZIP",
                                             "A\xE9.ZIP", "AZ.ZIP"};
    expectCompiledArea(board_, "D:\\A\\FILES", 1,
                       {{namesA[0], ""},
                        {namesA[1], ""},
                        {namesA[2], "Long name"},
                        {namesA[3], ""},
                        {namesA[4], ""}},
                       "");
    expectCompiledArea(board_, "D:\\B\\FILES", 3, {{"README.TXT", ""}, {"ABCDEFGHIJKLXYZ", ""}},
                       "");
    const std::vector<ExpectedEntry> all = areaEntries(1, namesA) +
                                           areaEntries(3, {"README.TXT", "ABCDEFGHIJKLXYZ"}) +
                                           areaEntries(4, {"readme.txt"});
    expectGlobalIndex(board_, all);
    // Spelled out for the name that three areas share: three entries in area order,
    // one unique entry from the smallest area number. Bytes above 0x7F sort last.
    const std::string maxFiles = board_.read(BoardFixture::kMaxFiles);
    const std::string readme = encodeIndexEntry({"README.TXT", 1, 0}) +
                               encodeIndexEntry({"README.TXT", 3, 0}) +
                               encodeIndexEntry({"README.TXT", 4, 0});
    EXPECT_NE(maxFiles.find(readme), std::string::npos);
    EXPECT_EQ(hexDump(board_.read(BoardFixture::kUniFiles)),
              hexDump(encodeIndexEntry({"ABCDEFGHIJKLMNOP", 1, 2}) +
                      encodeIndexEntry({"AZ.ZIP", 1, 4}) + encodeIndexEntry({"A\xE9.ZIP", 1, 3}) +
                      encodeIndexEntry({"README", 1, 1}) + encodeIndexEntry({"README.TXT", 1, 0})));
}

TEST_F(CompileMerge, SlowAreaWithoutItsOwnListIsIndexedOnly) {
    board_.write("D:\\CD\\FILES.BBS", "DISC.ZIP On the disc\r\n");
    board::AreaSpec ownList = area("CDLIST", "D:\\CD\\", kAreaNoLookup | kAreaTypeCd);
    ownList.list = "D:\\LISTS\\CD.BBS";
    board_.write(ownList.list, "LISTED.ZIP From the board's own list\r\n");
    board_.writeAreas({area("CDROM", "D:\\CD\\", kAreaNoLookup | kAreaTypeCd), ownList});

    const RunResult result = board_.run({"-a"});
    EXPECT_EQ(result.out, std::string(kBanner) + std::string(kDefaultContinuation) +
                              progress("CDROM", "Ok") + progress("CDLIST", "Ok") +
                              summary({.ok = 2}));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(board_.names("D:\\CD"), std::vector<std::string>{"FILES.BBS"});
    expectCompiledArea(board_, "D:\\LISTS\\CD", 1, {{"LISTED.ZIP", "From the board's own list"}},
                       "");
    expectGlobalIndex(board_, areaEntries(0, {"DISC.ZIP"}) + areaEntries(1, {"LISTED.ZIP"}));
}

}  // namespace
}  // namespace tarnel::testing
