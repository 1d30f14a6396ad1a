// Which areas a run compiles: area patterns, -a, -s, -u and -n, and how the choice
// decides between a merged and a rebuilt global index.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/board_fixture.h"

namespace tarnel::testing {
namespace {

using board::kAreaNoLookup;
using board::kAreaNoNewListTest;
using board::kAreaNotCompiled;
using board::kAreaTypeCd;

struct Compiled {
    std::string area;
    std::uint16_t number;
};

// What a run prints when these areas compile Ok, in this order.
std::string okRun(const std::vector<Compiled>& areas,
                  std::string_view continuation = kDefaultContinuation) {
    std::string out = std::string(kBanner) + std::string(continuation);
    for (const Compiled& c : areas) out += progress(c.area, "Ok");
    Counts counts;
    counts.ok = static_cast<unsigned>(areas.size());
    return out + summary(counts);
}

class CompileSelection : public ::testing::Test {
  protected:
    // Writes an area whose list names one file, <number>.ZIP, so that the global
    // index shows which areas were compiled.
    board::AreaSpec listedArea(std::string name, std::string download, std::uint16_t number,
                               std::uint16_t flags = kAreaNoLookup) {
        board_.write(download + "FILES.BBS", fileName(number) + " A file\r\n");
        return area(std::move(name), std::move(download), flags);
    }

    static std::string fileName(std::uint16_t number) { return std::to_string(number) + ".ZIP"; }

    // The global entries of the compiled areas, after the old ones a merge keeps.
    static std::vector<ExpectedEntry> entriesOf(const std::vector<Compiled>& areas,
                                                std::vector<ExpectedEntry> kept) {
        for (const Compiled& c : areas) kept.push_back({fileName(c.number), c.number, 0});
        return kept;
    }

    BoardFixture board_{TARNEL_BINARY};
};

TEST_F(CompileSelection, PatternsAllAreasSlowAreasAndUploadPaths) {
    board::AreaSpec uploads = listedArea("UPLOADS", "D:\\UP\\", 3);
    uploads.upload = "d:\\inbox";  // compared as a full path: case and last backslash aside
    board::AreaSpec up2 = listedArea("UP2", "D:\\UP2\\", 6);
    up2.upload = "D:\\MUSIC\\";
    board::AreaSpec hidden = listedArea("MUSIC.HIDDEN", "D:\\HIDDEN\\", 7, kAreaNotCompiled);
    hidden.upload = "D:\\MUSIC\\";
    board_.writeAreas({
        listedArea("MUSIC.IMPORT", "D:\\MUSICIMP\\", 0),
        listedArea("Music", "D:\\MUSIC\\", 1),
        listedArea("MUSICAL", "D:\\CD\\", 2, kAreaNoLookup | kAreaTypeCd),
        uploads,
        listedArea("INBOX", "D:\\INBOX\\", 4),
        area("Fresh", "d:\\Inbox\\", kAreaNoLookup),  // reads D:\INBOX\FILES.BBS too
        up2,
        hidden,
    });
    const Compiled musicImport{"MUSIC.IMPORT", 0}, music{"Music", 1}, musical{"MUSICAL", 2},
        upl{"UPLOADS", 3}, inbox{"INBOX", 4}, fresh{"Fresh", 5}, upTwo{"UP2", 6};
    // Fresh lists the file of INBOX.
    auto entries = [&](const std::vector<Compiled>& areas, std::vector<ExpectedEntry> kept) {
        std::vector<ExpectedEntry> result = entriesOf(areas, std::move(kept));
        for (ExpectedEntry& e : result)
            if (e.area == 5) e.name = fileName(4);
        return result;
    };
    const ExpectedEntry old{"OLD.ZIP", 99, 3};

    struct Row {
        std::vector<std::string> args;
        std::vector<Compiled> compiled;
        bool merged;
    };
    const std::vector<Row> rows = {
        {{"music*"}, {musicImport, music, musical}, true},
        {{"MUSIC"}, {music}, true},
        {{"?usic", "inbox", "NOPE"}, {music, inbox}, true},
        {{"*.*"}, {musicImport, music, musical, upl, inbox, fresh, upTwo}, true},
        // The star takes the first matching character and never tries a later one.
        {{"*ic"}, {music}, true},
        // -a: the arguments count for nothing and the index is rebuilt.
        {{"-a", "NOPE"}, {musicImport, music, musical, upl, inbox, fresh, upTwo}, false},
        // -s: every area but the slow ones, whatever the arguments.
        {{"-s"}, {musicImport, music, upl, inbox, fresh, upTwo}, true},
        {{"-s", "MUSICAL"}, {musicImport, music, upl, inbox, fresh, upTwo}, true},
        // -u: the areas fed from the upload folders of the areas named.
        {{"-u", "uploads"}, {inbox, fresh}, true},
        {{"-u", "UP*"}, {music, inbox, fresh}, true},
        {{"-u", "INBOX", "UPLOADS"}, {inbox, fresh}, true},
        // An area left out of the compile still names its upload folder.
        {{"-u", "MUSIC.HIDDEN"}, {music}, true},
        {{"-u", "NOPE"}, {}, true},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& arg : row.args) trace += arg + " ";
        SCOPED_TRACE(trace);
        board_.write(BoardFixture::kMaxFiles, encodeIndexEntry(old));

        const RunResult result = board_.run(row.args);
        EXPECT_EQ(result.out, okRun(row.compiled));
        EXPECT_EQ(result.exitCode, 0);
        std::vector<ExpectedEntry> kept;
        if (row.merged) kept.push_back(old);
        expectGlobalIndex(board_, entries(row.compiled, kept));
    }
}

TEST_F(CompileSelection, NewListsOnly) {
    const CalendarTime older{2020, 1, 1, 12, 0, 0};
    const CalendarTime newer{2020, 1, 1, 12, 0, 2};
    struct AreaDates {
        board::AreaSpec spec;
        std::string list;
        std::optional<CalendarTime> listTime;
        std::optional<CalendarTime> indexTime;  // none: never compiled
    };
    board::AreaSpec explicitList = area("EXPLICIT", "D:\\X\\", kAreaNoLookup);
    explicitList.list = "D:\\LISTS\\EXPL.BBS";
    const std::vector<AreaDates> areas = {
        {area("NEWER", "D:\\NEWER\\", kAreaNoLookup), "D:\\NEWER\\FILES", newer, older},
        {area("OLDER", "D:\\OLDER\\", kAreaNoLookup), "D:\\OLDER\\FILES", older, newer},
        {area("EQUAL", "D:\\EQUAL\\", kAreaNoLookup), "D:\\EQUAL\\FILES", newer, newer},
        {area("NEVER", "D:\\NEVER\\", kAreaNoLookup), "D:\\NEVER\\FILES", newer, std::nullopt},
        {area("NOTEST", "D:\\NOTEST\\", kAreaNoLookup | kAreaNoNewListTest), "D:\\NOTEST\\FILES",
         newer, older},
        {explicitList, "D:\\LISTS\\EXPL", newer, older},
        {area("NEWS", "D:\\NEWS\\", kAreaNoLookup), "D:\\NEWS\\FILES", older, newer},
    };
    std::vector<board::AreaSpec> specs;
    for (const AreaDates& a : areas) specs.push_back(a.spec);
    board_.writeAreas(specs);

    struct Row {
        std::vector<std::string> args;
        std::vector<Compiled> compiled;
    };
    const std::vector<Row> rows = {
        {{"-n"}, {{"NEWER", 0}, {"EXPLICIT", 5}}},
        {{"-n", "NEWS"}, {{"NEWER", 0}, {"EXPLICIT", 5}, {"NEWS", 6}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        // Lists and area indexes with their dates; the compiled areas rewrite them.
        for (std::size_t i = 0; i < areas.size(); ++i) {
            const AreaDates& a = areas[i];
            board_.write(a.list + ".BBS", fileName(static_cast<std::uint16_t>(i)) + " x\r\n");
            board_.setModified(a.list + ".BBS", *a.listTime);
            if (a.indexTime) {
                board_.write(a.list + ".IDX", "");
                board_.setModified(a.list + ".IDX", *a.indexTime);
            }
        }
        board_.write(BoardFixture::kMaxFiles, "");

        const RunResult result = board_.run(row.args);
        EXPECT_EQ(result.out, okRun(row.compiled));
        EXPECT_EQ(result.exitCode, 0);
        expectGlobalIndex(board_, entriesOf(row.compiled, {}));
    }
}

}  // namespace
}  // namespace tarnel::testing
