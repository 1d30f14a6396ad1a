// The inspection tool on small file bases laid out by the expected-bytes builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "format/expected_bytes.h"
#include "testing/host.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel::testing {
namespace {

// The inspection binary from the build folder; every test here runs it as a separate process
// through runProgram, so the tests see only its exit code and its two output streams.
const std::filesystem::path kTool = TARNEL_BUILD_DIR "/tarnel-inspect";

using format::put16;
using format::put32;

// One file of an area, turned by encodeArea into a format::ExpectedFile. With flags 0x0001 the dat
// listing prints "-". Date and time are DOS words, and zero prints as "-" in both stamp columns.
struct FileSpec {
    std::string name;
    std::string description;
    std::optional<std::string> directory;
    std::uint16_t flags = 0x0001;
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The three compiled files of one area. The .DAT holds 64-byte records whose offsets point into
// the .DMP texts, and the .IDX holds 16-byte entries of name, area number and record number.
struct AreaBytes {
    std::string dat;
    std::string dmp;
    std::string idx;
};

// An area's three files as the compiler lays them out: for each file its
// description, directory and area text in the .DMP, then its 64-byte record.
AreaBytes encodeArea(const std::vector<FileSpec>& files, std::uint16_t area,
                     const std::string& areaText) {
    // Built in the order of the specs, so record n of the .DAT is files[n]. The names keep that
    // order, so the area index maps each name to its record number.
    std::vector<format::ExpectedFile> expected;
    std::vector<std::string> names;
    for (const FileSpec& f : files) {
        expected.emplace_back(f.name, f.description, f.directory, f.flags,
                              format::Stamp{f.date, f.time}, f.size);
        names.push_back(f.name);
    }
    // The .DAT and .DMP come from one call because each record holds offsets into the .DMP that
    // only this layout fixes.
    format::AreaBytes bytes = format::expectedAreaFiles(expected, areaText);
    // The index entries carry the area number given here. GAMES is built with 0 and UTILS with 2,
    // matching their places in farea.dat.
    return {std::move(bytes.dat), std::move(bytes.dmp),
            format::expectedIndex(format::areaEntries(area, names))};
}

// 2024-01-02 03:04:06 as DOS words.
constexpr std::uint16_t kDate = (44 << 9) | (1 << 5) | 2;
// The time word keeps the seconds halved in its low five bits, so 3 prints as 06. The date counts
// years from 1980, so 44 is 2024.
constexpr std::uint16_t kTime = (3 << 11) | (4 << 5) | 3;

// Covers a two-line description, a directory of its own with zero stamps and flags 0x0003 (listed
// as "missing"), and a name longer than twelve characters. The records and index hold that name
// cut to "ARCHIVE2024.", and flags 0x0031 are listed as "t,b".
const std::vector<FileSpec> kGames = {
    {"DOOM.ZIP", "Doom shareware\nEpisode one", std::nullopt, 0x0001, 2345678, kDate, kTime},
    {"README.TXT", "Read me first", "D:\\DOCS\\", 0x0003, 0, 0, 0},
    {"ARCHIVE2024.ZIP", "Old things", std::nullopt, 0x0031, 10, kDate, kTime},
};
// Shares README.TXT with GAMES, so the global index holds that name twice. The two entries are
// told apart and ordered by area number.
const std::vector<FileSpec> kUtils = {
    {"PKZIP.EXE", "Zip", std::nullopt, 0x0001, 42, kDate, kTime},
    {"README.TXT", "Utilities", std::nullopt, 0x0001, 7, kDate, kTime},
};

// The files of a board on drive D: farea.dat with the areas GAMES (0, its list in
// its download folder), a record that is not an area (1), UTILS (2, an explicit list
// path) and CDROM (3, a slow medium without a list path of its own, so without
// files); the compiled files of GAMES and UTILS, and the global indexes.
struct Base {
    // Bytes of farea.dat and of the two global indexes. UniFiles lacks one entry of MaxFiles, so
    // the two can be checked apart.
    std::string farea, maxFiles, uniFiles;
    // Only GAMES and UTILS have compiled files. HIDDEN and CDROM have none.
    AreaBytes games, utils;
};

Base makeBase() {
    // The position in this vector is the area number that index entries and error messages use.
    std::vector<board::AreaSpec> areas(4);
    areas[0].name = "GAMES";
    areas[0].download = "D:\\GAMES\\";
    areas[0].areaText = "Games area";
    areas[1].name = "HIDDEN";
    areas[1].download = "D:\\HIDDEN\\";
    // check reports this record's flags as 0x8000 when a global entry points at it.
    areas[1].flags = board::kAreaNotAnAreaHigh;
    areas[2].name = "UTILS";
    areas[2].download = "D:\\UTILS\\";
    // UTILS is found by this list path and not by its download folder; the error for a missing
    // .DAT names D:\LISTS\UTILS.DAT, the same path with its extension swapped.
    areas[2].list = "D:\\LISTS\\UTILS.BBS";
    areas[3].name = "CDROM";
    areas[3].download = "D:\\CDROM\\";
    // CDROM has no files, yet the global index below holds CDGAME.ZIP in area 3, and check still
    // passes. An entry of this area is not matched against any .DAT.
    areas[3].flags = board::kAreaTypeCd;

    Base base;
    base.farea = board::encodeFareaDat(areas);
    // The area text passed here must equal the one in farea.dat, since every record of the area
    // points at it in the .DMP.
    base.games = encodeArea(kGames, 0, "Games area");
    // An empty area text; the dat listing shows it as a bare "area:" label.
    base.utils = encodeArea(kUtils, 2, "");
    // Given in any order; the idx listing expects them sorted by name, then by area. That puts
    // ARCHIVE2024. at entry 0 and the two README.TXT entries at 4 (area 0) and 5 (area 2).
    std::vector<format::ExpectedEntry> all = {{"DOOM.ZIP", 0, 0},        {"README.TXT", 0, 1},
                                              {"ARCHIVE2024.ZIP", 0, 2}, {"PKZIP.EXE", 2, 0},
                                              {"README.TXT", 2, 1},      {"CDGAME.ZIP", 3, 0}};
    base.maxFiles = format::expectedIndex(all);
    // Dropping UTILS' README.TXT leaves 5 entries, while the areas named are still GAMES, UTILS
    // and CDROM.
    std::erase_if(
        all, [](const format::ExpectedEntry& r) { return r.name == "README.TXT" && r.area == 2; });
    // Built from the shortened list after MaxFiles, so the two indexes differ by just that entry.
    base.uniFiles = format::expectedIndex(all);
    return base;
}

// The files are written in names of mixed case, as a board moved from DOS has them.
class InspectTest : public ::testing::Test {
  protected:
    // Each test starts with the intact base on disk. Tests that damage files write a copy, then
    // write the base again.
    void SetUp() override { write(base); }

    // Overwrites every file of the base under the same names. Calling it with the intact base
    // after a damaged one restores the folder completely.
    void write(const Base& b) const {
        dir.write("farea.dat", b.farea);
        dir.write("MaxFiles.Idx", b.maxFiles);
        dir.write("UniFiles.Idx", b.uniFiles);
        dir.write("games/files.dat", b.games.dat);
        dir.write("games/FILES.dmp", b.games.dmp);
        dir.write("games/Files.Idx", b.games.idx);
        // The UTILS files sit where its list path points, D:\LISTS\, with the list's base name.
        dir.write("Lists/UTILS.DAT", b.utils.dat);
        dir.write("Lists/UTILS.DMP", b.utils.dmp);
        dir.write("Lists/UTILS.IDX", b.utils.idx);
    }

    // Maps drive D to the temp folder and runs inside it. Relative paths in args and drive-D paths
    // in farea.dat then reach the same files.
    RunResult inspect(std::vector<std::string> args) const {
        RunOptions options;
        options.args = std::move(args);
        options.env = {{"TARNEL_DRIVE_D", dir.path().string()}};
        options.workingDirectory = dir.path();
        return runProgram(kTool, options);
    }

    // Both areas are named by their list files (.BBS, in another case than on disk). The reports
    // show the .DAT actually found, so the tool derives the area files from these names.
    const std::vector<std::string> kCheckAll = {"check",      "games/FILES.BBS", "Lists/utils.bbs",
                                                "--maxfiles", "MaxFiles.Idx",    "--farea",
                                                "farea.dat"};

    // Declared before base, so every member exists when SetUp writes.
    TempDir dir;
    // Never changed; tests damage copies of it.
    const Base base = makeBase();
};

// tarnel-inspect names host files as the host writes them: on Windows with '\' and in
// the case the configuration gives. Compared in the POSIX form, on Windows without case.
std::string hostNeutral(std::string text) {
    // On POSIX the output must match byte for byte.
    if (!kOnWindows) return text;
    // Applied to both the output and the expected text, so only case and the separator are
    // ignored.
    for (char& c : text) {
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST_F(InspectTest, CheckPassesOnACorrectBase) {
    // One line per area and one for the global index, each naming the file the tool opened, with
    // the record and entry counts.
    RunResult r = inspect(kCheckAll);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(hostNeutral(r.out), hostNeutral("games/files.dat: 3 records, 3 index entries: ok\n"
                                              "Lists/UTILS.DAT: 2 records, 2 index entries: ok\n"
                                              "MaxFiles.Idx: 6 entries of 3 areas: ok\n"));
    EXPECT_EQ(r.err, "");

    // The "--option=path" form works as well as a separate argument. A check with only a global
    // index reads no area list.
    r = inspect({"check", "--maxfiles=UniFiles.Idx", "--farea=farea.dat"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "UniFiles.Idx: 5 entries of 3 areas: ok\n");

    // An area without files: an empty .DAT and .IDX, a .DMP of its header alone.
    dir.write("empty/AREA.DAT", "");
    // The .DMP of an area without files still holds its three zero header bytes. A shorter one
    // counts as a fault, as the truncation test shows.
    dir.write("empty/AREA.DMP", std::string(3, '\0'));
    dir.write("empty/AREA.IDX", "");
    r = inspect({"check", "empty/AREA.DAT"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(hostNeutral(r.out), hostNeutral("empty/AREA.DAT: 0 records, 0 index entries: ok\n"));
}

// Record r of games/files.dat, field at `at`.
std::size_t field(std::size_t record, std::size_t at) {
    // Records are 64 bytes long, so field(1, 42) is 106, the description offset of the second
    // record.
    return record * 64 + at;
}

// Each row damages one copy of the base and expects exit code 2 with a single error line that
// begins with the given message. Some messages stop before a part the test does not fix, such as a
// path or a length.
TEST_F(InspectTest, CheckNamesTheFirstFault) {
    struct Row {
        const char* what;
        std::function<void(Base&)> damage;
        std::string message;
    };
    // Taken from the intact base; the first row's message quotes both this size and the bad offset
    // 10 past it.
    const std::uint32_t dmpSize = static_cast<std::uint32_t>(base.games.dmp.size());
    const std::vector<Row> rows = {
        {"description offset beyond the .DMP",
         [&](Base& t) { put32(t.games.dat, field(1, 42), dmpSize + 10); },
         "games/files.dat: record 1 (\"README.TXT\"): description offset " +
             std::to_string(dmpSize + 10) + " points past the end (" + std::to_string(dmpSize) +
             " bytes) of games/FILES.dmp"},
        {"directory offset into the header", [](Base& t) { put32(t.games.dat, field(1, 46), 1); },
         "games/files.dat: record 1 (\"README.TXT\"): directory offset 1 lies inside the 3-byte "
         "header of games/FILES.dmp"},
        {"area text offset 0", [](Base& t) { put32(t.games.dat, field(0, 16), 0); },
         "games/files.dat: record 0 (\"DOOM.ZIP\"): area text offset 0 lies inside the 3-byte "
         "header of games/FILES.dmp"},
        {"text without its NUL: the last byte of the .DMP",
         [](Base& t) { t.games.dmp.back() = 'x'; },
         "games/files.dat: record 2 (\"ARCHIVE2024.\"): area text offset "},
        {"text length running past the end", [&](Base& t) { put16(t.games.dmp, 3, 0x7FFF); },
         "games/files.dat: record 0 (\"DOOM.ZIP\"): description offset 3 holds a text of 32767 "
         "bytes that runs past the end"},
        {"offset into the middle of a text", [](Base& t) { put32(t.games.dat, field(0, 42), 5); },
         "games/files.dat: record 0 (\"DOOM.ZIP\"): description offset 5 holds a text of "},
        {"two faults: the one of the earlier record is named",
         [](Base& t) {
             // Record 2 is damaged first and record 1 second, yet record 1 is reported, so faults
             // are named in record order and not in the order they were made.
             put32(t.games.dat, field(2, 42), 1);
             put32(t.games.dat, field(1, 42), 2);
         },
         "games/files.dat: record 1 (\"README.TXT\"): description offset 2"},
        {"header bytes of the .DMP", [](Base& t) { t.games.dmp[1] = 7; },
         "games/FILES.dmp: the 3 header bytes are not zero"},
        {"record length byte", [](Base& t) { t.games.dat[field(2, 13)] = 0; },
         "games/files.dat: record 2 (\"ARCHIVE2024.\"): byte 13 is 0, not 64"},
        {"name end byte", [](Base& t) { t.games.dat[field(0, 12)] = 'X'; },
         "games/files.dat: record 0 (\"DOOM.ZIP\"): byte 12 is 0x58, not 0"},
        {"truncated record", [](Base& t) { t.games.dat.resize(t.games.dat.size() - 10); },
         "games/files.dat: record 2 is cut short: 54 of 64 bytes"},
        {"area index entry past the end of the .DAT",
         [](Base& t) { put16(t.games.idx, 16 + 14, 7); },
         "games/Files.Idx: entry 1 (\"DOOM.ZIP\", area 0, record 7): points past the end of "
         "games/files.dat (3 records)"},
        {"area index entry naming another file", [](Base& t) { put16(t.games.idx, 16 + 14, 1); },
         "games/Files.Idx: entry 1 (\"DOOM.ZIP\", area 0, record 1): the name differs from "
         "\"README.TXT\" in record 1 of games/files.dat"},
        {"area index out of order",
         [](Base& t) {
             // Swaps the first two 16-byte entries. DOOM.ZIP then precedes ARCHIVE2024., which
             // breaks the name order.
             std::string first = t.games.idx.substr(0, 16);
             t.games.idx.replace(0, 16, t.games.idx.substr(16, 16));
             t.games.idx.replace(16, 16, first);
         },
         "games/Files.Idx: entry 1 (\"ARCHIVE2024.\", area 0, record 2): out of order after entry "
         "0 (\"DOOM.ZIP\", area 0)"},
        {"area index without the last record", [](Base& t) { t.games.idx.resize(32); },
         "games/files.dat: record 1 (\"README.TXT\"): has no entry in games/Files.Idx"},
        {"area index with a cut entry", [](Base& t) { t.games.idx.resize(40); },
         "games/Files.Idx: entry 2 is cut short: 8 of 16 bytes"},
        {"global entry past the end of its area's .DAT",
         [](Base& t) { put16(t.maxFiles, 16 * 3 + 14, 5); },
         "MaxFiles.Idx: entry 3 (\"PKZIP.EXE\", area 2, record 5): points past the end of "},
        {"global entry naming another file", [](Base& t) { put16(t.maxFiles, 16 * 2 + 14, 2); },
         "MaxFiles.Idx: entry 2 (\"DOOM.ZIP\", area 0, record 2): the name differs from "
         "\"ARCHIVE2024.\" in record 2 of "},
        {"global entry of an area farea.dat does not hold",
         [](Base& t) { put16(t.maxFiles, 16 * 5 + 12, 9); },
         "MaxFiles.Idx: entry 5 (\"README.TXT\", area 9, record 1): farea.dat holds no record 9 "
         "(it holds 4 records)"},
        {"global entry of a record that is not an area",
         [](Base& t) { put16(t.maxFiles, 16 * 5 + 12, 1); },
         "MaxFiles.Idx: entry 5 (\"README.TXT\", area 1, record 1): record 1 of farea.dat is not "
         "a file area (flags 0x8000)"},
        {"global entry marked deleted", [](Base& t) { put16(t.maxFiles, 16 * 0 + 12, 0xFFFF); },
         "MaxFiles.Idx: entry 0 (\"ARCHIVE2024.\", area 65535, record 2): the area number 65535 "
         "marks a deleted entry"},
        {"global index out of order: same name, areas descending",
         [](Base& t) {
             // Swaps entries 4 and 5, the two README.TXT entries. Area 2 then comes before area 0
             // under the same name.
             std::string a = t.maxFiles.substr(16 * 4, 16);
             t.maxFiles.replace(16 * 4, 16, t.maxFiles.substr(16 * 5, 16));
             t.maxFiles.replace(16 * 5, 16, a);
         },
         "MaxFiles.Idx: entry 5 (\"README.TXT\", area 0, record 1): out of order after entry 4 "
         "(\"README.TXT\", area 2)"},
    };
    // Every row starts from a fresh copy of the intact base, so its damage is the only one on
    // disk.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Base damaged = base;
        row.damage(damaged);
        write(damaged);
        RunResult r = inspect(kCheckAll);
        // Exit code 2 means the files were read but hold a fault.
        EXPECT_EQ(r.exitCode, 2);
        // rfind with position 0 tests for a prefix. hostNeutral is applied to both sides because
        // the message names host paths.
        EXPECT_EQ(hostNeutral(r.err).rfind(hostNeutral("tarnel-inspect: " + row.message), 0), 0u)
            << r.err;
        // Exactly one line: check stops at the first fault.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Restores the folder so the next row sees none of this row's damage.
        write(base);
    }
}

TEST_F(InspectTest, DatListsRecordsWithTheirTexts) {
    // Named in another case than on disk, and found all the same.
    RunResult r = inspect({"dat", "games/FILES.DAT"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Multi-line descriptions continue under the label. The "dir:" line appears only for the
    // record that has a directory, and zero stamps print as "-".
    EXPECT_EQ(r.out,
              "  rec  name          flags                    size  modified             created\n"
              "    0  DOOM.ZIP      0x0001 -              2345678  2024-01-02 03:04:06  "
              "2024-01-02 03:04:06\n"
              "       desc: Doom shareware\n"
              "             Episode one\n"
              "       area: Games area\n"
              "    1  README.TXT    0x0003 missing              0  -                    -\n"
              "       desc: Read me first\n"
              "       dir:  D:\\DOCS\\\n"
              "       area: Games area\n"
              "    2  ARCHIVE2024.  0x0031 t,b                 10  2024-01-02 03:04:06  "
              "2024-01-02 03:04:06\n"
              "       desc: Old things\n"
              "       area: Games area\n");

    // The list path finds the same files; an empty area text shows as a bare label.
    r = inspect({"dat", "Lists/Utils.Bbs"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Opening by the list path reaches the same records as naming the .DAT directly.
    EXPECT_NE(r.out.find("    0  PKZIP.EXE     0x0001 -                   42  2024-01-02 03:04:06"),
              std::string::npos)
        << r.out;
    // The empty area text of UTILS leaves nothing after the label, not even a space.
    EXPECT_NE(r.out.find("       desc: Zip\n       area:\n"), std::string::npos) << r.out;
}

TEST_F(InspectTest, IdxListsEntriesWithAreaNames) {
    // With farea.dat the listing adds each area's name, taken from the record whose number the
    // entry holds.
    RunResult r = inspect({"idx", "MaxFiles.Idx", "--farea", "farea.dat"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "  entry  name           area  record  area name\n"
              "      0  ARCHIVE2024.      0       2  GAMES\n"
              "      1  CDGAME.ZIP        3       0  CDROM\n"
              "      2  DOOM.ZIP          0       0  GAMES\n"
              "      3  PKZIP.EXE         2       0  UTILS\n"
              "      4  README.TXT        0       1  GAMES\n"
              "      5  README.TXT        2       1  UTILS\n");

    // Without farea.dat, and entries whose area number names no area.
    Base odd = base;
    // Rewrites the area words (offset 12) of the three sorted entries: 1 is the record that is not
    // an area, 7 is past farea.dat's four records, and 0xFFFF marks a deleted entry.
    put16(odd.games.idx, 12, 1);
    put16(odd.games.idx, 16 + 12, 7);
    put16(odd.games.idx, 32 + 12, 0xFFFF);
    write(odd);
    // Without --farea, idx prints any area number as it stands and still exits 0. Listing is not
    // checking.
    r = inspect({"idx", "games/Files.Idx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "  entry  name           area  record\n"
              "      0  ARCHIVE2024.      1       2\n"
              "      1  DOOM.ZIP          7       0\n"
              "      2  README.TXT    65535       1\n");
    // With farea.dat, each odd area number gets a note in place of a name rather than causing an
    // error.
    r = inspect({"idx", "games/Files.Idx", "--farea=farea.dat"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("ARCHIVE2024.      1       2  (not a file area)\n"), std::string::npos);
    EXPECT_NE(r.out.find("DOOM.ZIP          7       0  (no such area)\n"), std::string::npos);
    EXPECT_NE(r.out.find("README.TXT    65535       1  (deleted entry)\n"), std::string::npos);
}

TEST_F(InspectTest, BadFilesGiveAClearMessage) {
    // The expected messages contain POSIX error texts, which Windows does not give.
    if (kOnWindows) GTEST_SKIP() << kPosixErrorTexts;
    // The line is 55 bytes, so the .IDX made of it holds three whole 16-byte entries and 7 bytes
    // of a fourth.
    const std::string text = "This is no file base at all, only a few words of text.\n";
    // For both dat and check the .DMP header fault is reported, so the .DMP header is checked
    // before any record.
    dir.write("junk.DAT", text + text);
    dir.write("junk.DMP", text);
    dir.write("junk.IDX", text);
    // Ten bytes: record 0 is cut short, 10 of 64 bytes.
    dir.write("short.DAT", "0123456789");
    dir.write("short.DMP", std::string(3, '\0'));
    // One full record of 0xFF bytes. Its name is shown with escapes, and byte 12, which must be 0,
    // is reported.
    dir.write("ones.DAT", std::string(64, '\xFF'));
    dir.write("ones.DMP", std::string(3, '\0'));
    // Used as farea.dat, it is too short to hold the signature.
    dir.write("tiny.dat", "AB");
    // A farea.dat whose single area lies on drive E, with an index entry that points into it, so
    // check has to find a file there.
    std::vector<board::AreaSpec> onE(1);
    onE[0].name = "FAR";
    onE[0].download = "E:\\GAMES\\";
    dir.write("efarea.dat", board::encodeFareaDat(onE));
    dir.write("e.idx", format::expectedIndex({{"DOOM.ZIP", 0, 0}}));
    // The intact base is written again, and then only the UTILS .DAT is removed. A global check
    // then cannot read area 2.
    Base noUtils = base;
    write(noUtils);
    std::filesystem::remove(dir / "Lists/UTILS.DAT");

    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{"dat", "junk.DAT"}, 2, "junk.DMP: the 3 header bytes are not zero"},
        {{"check", "junk.DAT"}, 2, "junk.DMP: the 3 header bytes are not zero"},
        {{"idx", "MaxFiles.Idx", "--farea", "junk.DAT"},
         2,
         "junk.DAT: not a file area data file (signature 0x73696854)"},
        {{"idx", "junk.IDX"}, 2, "junk.IDX: entry 3 is cut short: 7 of 16 bytes"},
        {{"dat", "short.DAT"}, 2, "short.DAT: record 0 is cut short: 10 of 64 bytes"},
        {{"dat", "ones.DAT"},
         2,
         "ones.DAT: record 0 (\"\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\"): "
         "byte 12 is 0xFF, not 0"},
        {{"check", "--maxfiles", "MaxFiles.Idx", "--farea", "tiny.dat"},
         2,
         "tiny.dat: not a file area data file (2 bytes, shorter than its signature)"},
        {{"dat", "missing.DAT"}, 3, "cannot read missing.DAT: No such file or directory"},
        {{"idx", "games"}, 3, "cannot read games: Is a directory"},
        {{"check", "games/FILES.BBS", "--maxfiles", "e.idx", "--farea", "efarea.dat"},
         3,
         "cannot find E:\\GAMES\\FILES.DAT (area 0): drive E: is not mapped (set TARNEL_DRIVE_E)"},
        {{"check", "--maxfiles", "MaxFiles.Idx", "--farea", "farea.dat"},
         3,
         "cannot read " + (dir / "Lists/UTILS.DAT").string() +
             " (D:\\LISTS\\UTILS.DAT, area 2): No such file or directory"},
    };
    // Exit code 3 marks a file that cannot be read or found, as against 2 for a fault in a file
    // that was read.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        RunOptions options;
        options.args = row.args;
        // TARNEL_DRIVE_E is given as nullopt; the drive-E row expects the tool to report that
        // drive E: is not mapped.
        options.env = {{"TARNEL_DRIVE_D", dir.path().string()}, {"TARNEL_DRIVE_E", std::nullopt}};
        options.workingDirectory = dir.path();
        RunResult r = runProgram(kTool, options);
        EXPECT_EQ(r.exitCode, row.exitCode);
        // The whole error stream must be exactly this one line.
        EXPECT_EQ(r.err, "tarnel-inspect: " + row.message + "\n");
    }
}

TEST_F(InspectTest, CommandLine) {
    struct Row {
        std::vector<std::string> args;
        std::string error;
    };
    // Each usage error gives exit code 1, nothing on stdout, and the message followed by a hint
    // line about --help.
    const std::vector<Row> rows = {
        {{}, "no command given (dat, idx or check)"},
        {{"list", "x"}, "unknown command 'list'"},
        {{"dat"}, "dat takes exactly one path"},
        {{"idx", "a", "b"}, "idx takes exactly one path"},
        {{"dat", "x", "--farea", "f"}, "--farea belongs to idx and check"},
        {{"idx", "x", "--maxfiles", "m"}, "--maxfiles belongs to check"},
        {{"check", "x", "--maxfiles", "m"}, "check takes --maxfiles and --farea together"},
        {{"check"}, "check needs an area or --maxfiles"},
        {{"idx", "x", "--bogus"}, "unknown option '--bogus'"},
        {{"idx", "x", "-v"}, "unknown option '-v'"},
        {{"idx", "x", "--farea"}, "option '--farea' needs a path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        RunResult r = inspect(row.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tarnel-inspect: " + row.error +
                             "\nTry 'tarnel-inspect --help' for more information.\n");
    }

    // Help is given whether asked for alone or after a command, on stdout with exit code 0.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"check", "-h"}}) {
        RunResult r = inspect(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("Usage: tarnel-inspect dat AREA\n", 0), 0u) << r.out;
        // The help text lists the exit codes; code 3 is the one for a file that cannot be read.
        EXPECT_NE(r.out.find("  3  a file cannot be read\n"), std::string::npos);
    }

    // After "--" a name that begins with a dash is a path.
    dir.write("-odd.IDX", "");
    // Without "--" this path would be taken as an unknown option; with it, the empty index is
    // listed.
    RunResult r = inspect({"idx", "--", "-odd.IDX"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Every cut of an area's files or of farea.dat is a fault that check names, never
// a crash or a clean bill.
TEST_F(InspectTest, EveryTruncationIsAFault) {
    // Exactly one of the two member pointers is set: file for farea.dat in Base, or areaFile for a
    // file of the GAMES area.
    struct Target {
        const char* what;
        std::string Base::*file = nullptr;
        std::string AreaBytes::*areaFile = nullptr;
    };
    for (const Target& target :
         {Target{"farea.dat", &Base::farea, nullptr}, Target{".DAT", nullptr, &AreaBytes::dat},
          Target{".DMP", nullptr, &AreaBytes::dmp}, Target{".IDX", nullptr, &AreaBytes::idx}}) {
        Base cut = base;
        // A reference into the copy, so each cut below changes what write puts on disk.
        std::string& bytes = target.file ? cut.*target.file : cut.games.*target.areaFile;
        const std::string whole = bytes;
        // Every length from 0 up to one byte short of the whole. Even the empty file must be
        // reported as a fault.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(std::string(target.what) + " cut to " + std::to_string(length));
            bytes = whole.substr(0, length);
            write(cut);
            RunResult r = inspect(kCheckAll);
            // A nonzero signal would mean a crash, which no cut may cause.
            ASSERT_EQ(r.signal, 0);
            // Exit code 2, never 0: every cut is reported as a fault of the file.
            ASSERT_EQ(r.exitCode, 2) << r.err;
            ASSERT_EQ(r.err.rfind("tarnel-inspect: ", 0), 0u) << r.err;
        }
    }
}

}  // namespace
}  // namespace tarnel::testing
