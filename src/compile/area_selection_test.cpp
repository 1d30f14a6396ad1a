/*
 * Tests the area selection on farea.dat records built in memory or written to a mapped drive.
 * selectedAreas plays the compile loop's pass over the records and lists the names it would
 * compile. contents reads back the stored patterns and folders. Table rows cover the switches and
 * patterns, the -n date test against files written with set ages, and the -u scan of upload
 * folders, each row on a fresh selection.
 */
#include "compile/area_selection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "compile/area_status.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using board::AreaSpec;
using Names = std::vector<std::string>;

constexpr std::uint16_t kSelect = CompileFlags::SelectAreas;

// Areas default to one shared download folder and no flags, so only the tests of folders or dates
// give their own.
AreaSpec area(std::string name, std::string download = "C:\\FILES\\", std::uint16_t flags = 0) {
    AreaSpec spec;
    spec.name = std::move(name);
    spec.download = std::move(download);
    spec.flags = flags;
    return spec;
}

// The areas that a compile loop over these records would compile: records marked
// as not being areas and NotCompiled areas never reach the test.
Names selectedAreas(AreaSelection& selection, const std::vector<AreaSpec>& areas,
                    std::uint16_t flags) {
    FileAreaReader reader;
    EXPECT_EQ(reader.openBytes(board::encodeFareaDat(areas)), 0);
    Names names;
    while (const FileAreaRecord* record = reader.next(true)) {
        if ((record->areaFlags() & AreaFlags::NotCompiled) != 0) continue;
        if (selection.isAreaSelected(*record, flags)) names.emplace_back(record->name());
    }
    return names;
}

Names contents(StringList& list) {
    Names items;
    // next(true) starts from the first item and next(false) goes on, so the items come back in the
    // order they were added.
    for (const std::string* item = list.next(true); item != nullptr; item = list.next(false)) {
        items.push_back(*item);
    }
    return items;
}

TEST(AreaSelectionTest, SwitchesAndPatterns) {
    const std::vector<AreaSpec> areas = {
        area("MUSIC", "C:\\MUSIC\\", AreaFlags::TypeCd),
        area("Music"),
        area("MUSIC.IMPORT"),
        area("NEWS"),
        area("CDROM", "C:\\CD\\", AreaFlags::TypeCd | AreaFlags::NoNewListTest),
        area("HIDDEN", "C:\\HIDDEN\\", AreaFlags::NotCompiled),
        area("MARKED", "C:\\MARKED\\", AreaFlags::NotAnAreaHigh),
    };
    struct Row {
        const char* what;
        Names patterns;
        std::uint16_t flags;
        Names expected;
    };
    // MARKED is absent even from the no-selection row, so the reader's pass leaves it out before
    // any test; HIDDEN is dropped by selectedAreas. With -s only the TypeCd areas go, whatever the
    // patterns or -n. "?USIC" takes MUSIC and Music but not MUSIC.IMPORT. With two patterns, NEWS
    // comes before CDROM because names follow record order, not pattern order.
    const Row rows[] = {
        {"no selection", {}, 0, {"MUSIC", "Music", "MUSIC.IMPORT", "NEWS", "CDROM"}},
        {"patterns without SelectAreas",
         {"NEWS"},
         0,
         {"MUSIC", "Music", "MUSIC.IMPORT", "NEWS", "CDROM"}},
        {"-s with MUSIC",
         {"MUSIC"},
         kSelect | CompileFlags::SkipTypeCd,
         {"Music", "MUSIC.IMPORT", "NEWS"}},
        {"-s alone", {}, kSelect | CompileFlags::SkipTypeCd, {"Music", "MUSIC.IMPORT", "NEWS"}},
        {"-s overrides -n",
         {},
         kSelect | CompileFlags::SkipTypeCd | CompileFlags::NewListsOnly,
         {"Music", "MUSIC.IMPORT", "NEWS"}},
        {"case-insensitive pattern", {"music*"}, kSelect, {"MUSIC", "Music", "MUSIC.IMPORT"}},
        {"plain name in another case", {"news"}, kSelect, {"NEWS"}},
        {"trailing dot", {"NEWS."}, kSelect, {"NEWS"}},
        {"question marks", {"?USIC"}, kSelect, {"MUSIC", "Music"}},
        {"two patterns", {"CD*", "NEWS"}, kSelect, {"NEWS", "CDROM"}},
        {"pattern matching nothing", {"NOSUCH"}, kSelect, {}},
        {"NotCompiled never selected", {"HIDDEN", "MARKED"}, kSelect, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AreaSelection selection;
        for (const std::string& pattern : row.patterns) selection.addArea(pattern, std::nullopt);
        // Patterns are stored as given and in order: no case folding, and the trailing dot stays.
        EXPECT_EQ(contents(selection.areaPatterns()), row.patterns);
        EXPECT_EQ(selectedAreas(selection, areas, row.flags), row.expected);
    }
}

class AreaSelectionFilesTest : public ::testing::Test {
  protected:
    // Writes a file whose last-write time lies `age` in the past.
    void writeAged(const std::string& relative, std::chrono::minutes age) {
        const std::filesystem::path path = tmp / relative;
        board::writeHostFile(path, "x");
        std::filesystem::last_write_time(path, now_ - age);
    }

    testing::TempDir tmp;
    testing::DriveMapping drive{'C', tmp.path()};

  private:
    // Taken once when the fixture is built, so every aged file is dated from the same instant and
    // the 60 and 120 minute ages keep their order.
    std::filesystem::file_time_type now_ = std::filesystem::file_time_type::clock::now();
};

// With -n each list is dated against the .IDX beside it. NEWER (list 60 minutes old, index 120) is
// selected and OLDER is not. EQUAL fails the strict comparison, NEVER has no index, NOTEST carries
// NoNewListTest, and MISSING has neither file.
TEST_F(AreaSelectionFilesTest, NewListTest) {
    using std::chrono::minutes;
    const minutes newer{60}, older{120};
    writeAged("NEWER/FILES.BBS", newer);
    writeAged("NEWER/FILES.IDX", older);
    writeAged("OLDER/files.bbs", older);
    writeAged("OLDER/files.idx", newer);
    writeAged("EQUAL/FILES.BBS", newer);
    writeAged("EQUAL/FILES.IDX", newer);
    writeAged("NEVER/FILES.BBS", newer);
    writeAged("NOTEST/FILES.BBS", newer);
    writeAged("NOTEST/FILES.IDX", older);
    // An explicit list is dated against its own .IDX, not against the download folder.
    writeAged("LISTS/EXPLICIT.BBS", newer);
    writeAged("LISTS/EXPLICIT.IDX", older);
    // STALE's own download folder holds a newer FILES.BBS, yet its explicit list is older than its
    // index, so STALE is not selected.
    writeAged("LISTS/STALE.BBS", older);
    writeAged("LISTS/STALE.IDX", newer);
    writeAged("STALE/FILES.BBS", newer);
    writeAged("STALE/FILES.IDX", older);
    // A list without an extension gets .IDX added, so NOEXT is dated against NOEXT.IDX and is
    // selected.
    writeAged("LISTS/NOEXT", newer);
    writeAged("LISTS/NOEXT.IDX", older);
    // Download folders whose list path is 143 and 144 characters long.
    const std::string fits(130, 'L'), tooLong(131, 'L');
    writeAged(fits + "/FILES.BBS", newer);
    writeAged(fits + "/FILES.IDX", older);
    writeAged(tooLong + "/FILES.BBS", newer);
    writeAged(tooLong + "/FILES.IDX", older);
    ASSERT_EQ(("C:\\" + fits + "\\files.bbs").size(), 143u);

    AreaSpec explicitList = area("EXPLICIT", "C:\\EXPLICIT\\");
    explicitList.list = "C:\\LISTS\\EXPLICIT.BBS";
    AreaSpec staleList = area("STALE", "C:\\STALE\\");
    staleList.list = "C:\\LISTS\\STALE.BBS";
    AreaSpec noExtension = area("NOEXT", "C:\\NOEXT\\");
    noExtension.list = "C:\\LISTS\\NOEXT";
    const std::vector<AreaSpec> areas = {
        area("NEWER", "C:\\NEWER\\"),
        area("OLDER", "C:\\OLDER\\"),
        area("EQUAL", "C:\\EQUAL\\"),
        area("NEVER", "C:\\NEVER\\"),
        area("NOTEST", "C:\\NOTEST\\", AreaFlags::NoNewListTest),
        explicitList,
        staleList,
        noExtension,
        area("FITS", "C:\\" + fits + "\\"),
        area("TOOLONG", "C:\\" + tooLong + "\\"),
        area("MISSING", "C:\\MISSING\\"),
    };

    struct Row {
        const char* what;
        Names patterns;
        std::uint16_t flags;
        Names expected;
    };
    const std::uint16_t newLists = kSelect | CompileFlags::NewListsOnly;
    // Only with -n does an area matching no pattern get in. A pattern still adds OLDER and NOTEST,
    // which the date test alone leaves out. Without -n, NEVER is selected by its name alone.
    const Row rows[] = {
        {"-n alone", {}, newLists, {"NEWER", "EXPLICIT", "NOEXT", "FITS"}},
        {"-n with a pattern", {"older"}, newLists, {"NEWER", "OLDER", "EXPLICIT", "NOEXT", "FITS"}},
        {"-n and an area it does not test",
         {"NOTEST"},
         newLists,
         {"NEWER", "NOTEST", "EXPLICIT", "NOEXT", "FITS"}},
        {"dates count only with -n", {"NEVER"}, kSelect, {"NEVER"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AreaSelection selection;
        for (const std::string& pattern : row.patterns) selection.addArea(pattern, std::nullopt);
        EXPECT_EQ(selectedAreas(selection, areas, row.flags), row.expected);
    }
}

TEST_F(AreaSelectionFilesTest, UploadPathScan) {
    AreaSpec marked = area("UPMARKED", "C:\\ELSEWHERE\\", AreaFlags::NotAnAreaLow);
    marked.upload = "C:\\MARKED\\";
    auto uploader = [](std::string name, std::string download, std::string upload,
                       std::uint16_t flags = 0) {
        AreaSpec spec = area(std::move(name), std::move(download), flags);
        spec.upload = std::move(upload);
        return spec;
    };
    const std::vector<AreaSpec> areas = {
        uploader("UPLOADS", "C:\\UP\\", "C:\\INCOMING\\"),
        uploader("Uploads", "C:\\UP2\\", "C:\\SECOND\\"),
        area("FILES", "c:\\incoming"),
        area("MORE", "C:\\SECOND\\"),
        uploader("UPEMPTY", "C:\\UPE\\", ""),
        uploader("upempty", "C:\\UPE2\\", "C:\\LATE\\"),
        uploader("UPHIDDEN", "C:\\UPH\\", "C:\\HIDDEN\\", AreaFlags::NotCompiled),
        area("LATE", "C:\\LATE\\"),
        area("HID", "C:\\HIDDEN\\"),
        marked,
        area("MK", "C:\\MARKED\\"),
        area("NESTED", "C:\\INCOMING\\NESTED\\"),
    };
    board::writeHostFile(tmp / "MAX" / "FAREA.DAT", board::encodeFareaDat(areas));

    struct Row {
        const char* what;
        Names arguments;
        Names paths;
        Names selected;
    };
    // Duplicate arguments collect the folder twice, but FILES is still listed once, because each
    // record is tested once.
    const Row rows[] = {
        {"plain name: the first area of that name", {"UPLOADS"}, {"C:\\INCOMING\\"}, {"FILES"}},
        {"plain name in another case", {"uploads"}, {"C:\\INCOMING\\"}, {"FILES"}},
        {"wildcard: every matching area",
         {"UP*"},
         {"C:\\INCOMING\\", "C:\\SECOND\\", "C:\\LATE\\", "C:\\HIDDEN\\"},
         {"FILES", "MORE", "LATE", "HID"}},
        {"plain name whose first area has no upload folder", {"UPEMPTY"}, {}, {}},
        {"argument matching nothing", {"NOSUCH"}, {}, {}},
        {"duplicates kept",
         {"UPLOADS", "UPLOADS"},
         {"C:\\INCOMING\\", "C:\\INCOMING\\"},
         {"FILES"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AreaSelection selection;
        for (const std::string& argument : row.arguments) {
            selection.addArea(argument, "C:\\MAX\\FAREA");
        }
        EXPECT_EQ(contents(selection.areaPaths()), row.paths);
        // -u collects folders only; no argument becomes a name pattern.
        EXPECT_EQ(contents(selection.areaPatterns()), Names{});
        EXPECT_EQ(selectedAreas(selection, areas, kSelect), row.selected);
    }
}

// A missing file, a file written with another value for encodeFareaDat's second argument, a
// two-byte file and an unmapped drive each leave both lists empty; addArea just returns.
TEST_F(AreaSelectionFilesTest, UploadPathScanOfAnUnreadableFileAddsNothing) {
    AreaSpec uploads = area("UPLOADS", "C:\\UP\\");
    uploads.upload = "C:\\INCOMING\\";
    board::writeHostFile(tmp / "BAD.DAT", board::encodeFareaDat({uploads}, 0x12345678));
    board::writeHostFile(tmp / "SHORT.DAT", "\x3a\x95");
    for (const char* path : {"C:\\MISSING.DAT", "C:\\BAD.DAT", "C:\\SHORT.DAT", "Q:\\FAREA.DAT"}) {
        SCOPED_TRACE(path);
        AreaSelection selection;
        selection.addArea("UPLOADS", path);
        EXPECT_TRUE(selection.areaPaths().empty());
        EXPECT_TRUE(selection.areaPatterns().empty());
    }
}

}  // namespace
}  // namespace tarnel
