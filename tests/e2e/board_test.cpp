// tarnel-board, the tool that turns a text description of a board into its .PRM
// and farea.dat: what it writes for a sound description, and what it says (and
// does not write) for a faulty one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::readFile;
using tarnel::testing::RunOptions;
using tarnel::testing::runProgram;
using tarnel::testing::RunResult;
using tarnel::testing::TempDir;

using namespace std::string_literals;

// Every run starts this one binary, found in the build directory.
const fs::path kBoardTool = TARNEL_BUILD_DIR "/tarnel-board";

// Each test gets a fresh TempDir, which is also the working directory of every run, so relative
// names such as board.txt and out/ resolve inside it.
class BoardTool : public ::testing::Test {
  protected:
    RunResult run(std::vector<std::string> args) const {
        RunOptions options;
        options.args = std::move(args);
        options.workingDirectory = dir_.path();
        return runProgram(kBoardTool, options);
    }

    // Describes the board and asks for both files.
    RunResult describe(const std::string& description) const {
        // Overwrites board.txt on each call, so a loop of cases reuses one file. Nothing creates
        // out/ beforehand, so a successful run must create it, and its absence later shows that
        // nothing was written.
        dir_.write("board.txt", description);
        return run({"board.txt", "out/MAX.PRM", "out/FAREA.DAT"});
    }

    // Shared by every run of one test, so files left by an earlier run or case are still there for
    // the next.
    TempDir dir_;
};

// The expected bytes come from board::encodePrm and board::encodeFareaDat, so this checks how the
// description maps onto the specs, not the byte layout. Values are trimmed, a section name runs to
// the last ']' (keeping "[MOD]"), and ';' or '#' inside a value stays text, since only lines that
// start with them are comments.
TEST_F(BoardTool, WritesTheDescribedBoard) {
    // CRLF line ends, comments, keys and words in any case, commas between words,
    // blanks around values, an empty value.
    const RunResult result = describe(
        "# An example\r\n"
        "[PRM]\r\n"
        "  Index =  C:\\MAX\\IDX\\  \r\n"
        "farea=C:\\MAX\\FAREA.CTL\r\n"
        "flags = DiskLookup\r\n"
        "\r\n"
        "; the first area\r\n"
        "[area Music [MOD] Files]\r\n"
        "download = C:\\FILES\\MUSIC\\\r\n"
        "upload = \r\n"
        "list = C:\\MAX\\MUSIC.BBS\r\n"
        "text = Songs & sounds; #1 of the board\r\n"
        "flags = cd,listdate  NONEWTEST\r\n"
        "dateformat = 3\r\n"
        "[Area OLD]\r\n"
        "\tdownload\t=\tD:\\OLD\\\r\n"
        "flags = disk nolookup notcompiled\r\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The area count in the second line is taken from the [area] sections that were read, here
    // two.
    EXPECT_EQ(result.out, "wrote out/MAX.PRM\nwrote out/FAREA.DAT (2 areas)\n");

    board::PrmSpec prm;
    prm.indexDir = "C:\\MAX\\IDX\\";
    prm.fileAreaData = "C:\\MAX\\FAREA.CTL";
    // The word "DiskLookup" maps to this bit, matched whatever its case.
    prm.prmFlags = board::kPrmDiskLookupDefault;
    EXPECT_EQ(readFile(dir_ / "out/MAX.PRM"), board::encodePrm(prm));

    // The empty "upload =" leaves the field at its default, so music.upload is not set here
    // either.
    board::AreaSpec music;
    music.name = "Music [MOD] Files";
    music.download = "C:\\FILES\\MUSIC\\";
    music.list = "C:\\MAX\\MUSIC.BBS";
    music.areaText = "Songs & sounds; #1 of the board";
    // "cd,listdate  NONEWTEST" shows that commas and runs of blanks both separate flag words.
    music.flags = board::kAreaTypeCd | board::kAreaListSizeDate | board::kAreaNoNewListTest;
    music.dateFormat = 3;
    // "[Area OLD]" shows that the section keyword is matched in any case, and its tabbed line
    // shows that tabs around '=' are trimmed like blanks.
    board::AreaSpec old;
    old.name = "OLD";
    old.download = "D:\\OLD\\";
    old.flags = board::kAreaDiskLookup | board::kAreaNoLookup | board::kAreaNotCompiled;
    // Records are expected in the order their sections appear in the description.
    EXPECT_EQ(readFile(dir_ / "out/FAREA.DAT"), board::encodeFareaDat({music, old}));
}

TEST_F(BoardTool, RefusesAFaultyDescriptionAndWritesNothing) {
    const std::string prm = "[prm]\nindex = C:\\MAX\\\nfarea = C:\\MAX\\FAREA\n";
    struct Case {
        std::string description;
        std::string err;  // before the closing "nothing written"
    };
    // Faults are reported in reading order with their own line, followed by whole-section checks
    // such as a missing 'download', which cite the section's header line. A key that fails to
    // parse also leaves its section without that key, so a second message follows. The keys of an
    // unknown section are skipped without further messages. Every err line ends in '\n'.
    const std::vector<Case> cases = {
        {"index = C:\\MAX\\\n" + prm,
         "board.txt:1: 'index' before the first section ([prm] or [area NAME])\n"},
        {prm + "[area UTILS]\ndownload = C:\\U\\\nflags = disk cdrom\n",
         "board.txt:6: unknown flag word 'cdrom' in [area UTILS]; known words: disk, "
         "nolookup, listdate, cd, nonewtest, notcompiled\n"},
        {prm + "flags = disk\n",
         "board.txt:4: unknown flag word 'disk' in [prm]; known words: disklookup\n"},
        {prm + "[area A]\ndownload = C:\\A\\\n\ndownload = C:\\B\\\n",
         "board.txt:7: 'download' given twice in [area A] (first on line 5)\n"},
        {prm + "[area A]\ndownlaod = C:\\A\\\n",
         "board.txt:5: unknown key 'downlaod' in [area A]; known keys: download, upload, list, "
         "text, flags, dateformat\n"
         "board.txt:4: [area A] has no 'download'\n"},
        // The keys of a section that could not be read are passed over.
        {prm + "[areas]\ndownload = C:\\A\\\n",
         "board.txt:4: unknown section [areas]: expected [prm] or [area NAME]\n"},
        {prm + "[area X\n", "board.txt:4: section header without its closing ']'\n"},
        {prm + "[area X] # note\n",
         "board.txt:4: text after the closing ']' of a section header\n"},
        {prm + "[area]\ndownload = C:\\A\\\n",
         "board.txt:4: [area] without a name: write [area NAME]\n"},
        {prm + "[area A]\ndownload C:\\A\\\n",
         "board.txt:5: expected 'key = value', a [section] header or a comment\n"
         "board.txt:4: [area A] has no 'download'\n"},
        {prm + "[area A]\ndownload = C:\\A\\\ndateformat = 4\n",
         "board.txt:6: dateformat '4' in [area A]: expected 0 (mm-dd-yy), 1 (dd-mm-yy), "
         "2 (yy-mm-dd) or 3 (yymmdd)\n"},
        {prm + "[area A]\ndownload = C:\\A\\\ntext = " + std::string(16380, 'x') + "\n",
         "board.txt:4: [area A]: its texts take 16391 bytes, more than the 16384 an area "
         "record holds\n"},
        {prm + "[area A]\ndownload = C:\\A\\\ntext = a\0b\n"s,
         "board.txt:6: 'text' holds a NUL byte, which no stored text can hold\n"},
        {"[area A]\ndownload = C:\\A\\\n",
         "board.txt: no [prm] section: the .PRM needs at least 'index' and 'farea'\n"},
        {"[prm]\nindex = C:\\MAX\\\n", "board.txt:1: [prm] has no 'farea'\n"},
        {prm + "[prm]\nindex = D:\\\n",
         "board.txt:4: a second [prm] section (the first is on line 1)\n"
         "board.txt:5: 'index' given twice in [prm] (first on line 2)\n"},
        // Every fault is reported, each with its line.
        {"[prm]\nfarea = F\nflags = x\n[area A]\ndateformat = 9\n",
         "board.txt:3: unknown flag word 'x' in [prm]; known words: disklookup\n"
         "board.txt:5: dateformat '9' in [area A]: expected 0 (mm-dd-yy), 1 (dd-mm-yy), "
         "2 (yy-mm-dd) or 3 (yymmdd)\n"
         "board.txt:1: [prm] has no 'index'\n"
         "board.txt:4: [area A] has no 'download'\n"},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters because one description carries a 16380-byte text.
        SCOPED_TRACE(c.description.substr(0, 200));
        std::string expected;
        // Prefixes every line with the tool name. end is one past each '\n', so this relies on
        // every err line ending in one.
        for (std::size_t at = 0; at < c.err.size();) {
            const std::size_t end = c.err.find('\n', at) + 1;
            expected += "tarnel-board: " + c.err.substr(at, end - at);
            at = end;
        }
        expected += "tarnel-board: nothing written\n";
        const RunResult result = describe(c.description);
        // Exit 2 is for a faulty description. The command-line test shows 1 for usage errors and 3
        // for files that cannot be read or written.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
        // Because dir_ is shared, any case that wrote out/ would also fail every case after it.
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
}

// The path check needs a trailing separator on 'index' and 'download' only. The warning shows the
// joined name, for example C:\MAX followed by MaxFiles.Idx giving C:\MAXMaxFiles.Idx. 'farea' is a
// file name, so C:\MAX\FAREA draws no warning.
TEST_F(BoardTool, WarnsOfAFolderWithoutItsSeparator) {
    const RunResult result = describe(
        "[prm]\nindex = C:\\MAX\nfarea = C:\\MAX\\FAREA\n[area A]\ndownload = C:\\A\n"
        "[area B]\ndownload = /srv/bbs/files/utils\n");
    // Warnings do not stop the run: it exits 0 and both files are written.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err,
              "tarnel-board: board.txt:2: 'index' does not end in a separator; file names are "
              "appended to it directly (C:\\MAXMaxFiles.Idx) (warning)\n"
              "tarnel-board: board.txt:5: 'download' does not end in a separator; file names are "
              "appended to it directly (C:\\AFILES.BBS) (warning)\n"
              "tarnel-board: board.txt:7: 'download' does not end in a separator; file names are "
              "appended to it directly (/srv/bbs/files/utilsFILES.BBS) (warning)\n");
    EXPECT_TRUE(fs::exists(dir_ / "out/FAREA.DAT"));
}

// A trailing '/' counts as a separator just as '\' does, so these Unix folders draw no warning.
TEST_F(BoardTool, UnixPathsEndInASlash) {
    const RunResult result = describe(
        "[prm]\nindex = /srv/bbs.d/max/\nfarea = /srv/bbs.d/max/farea\n"
        "[area UTILS]\ndownload = /srv/bbs.d/files/utils/\nupload = /srv/bbs.d/upload/\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(dir_ / "out/FAREA.DAT"));
}

TEST_F(BoardTool, CommandLine) {
    dir_.write("board.txt", "[prm]\nindex = C:\\\nfarea = C:\\FAREA\n[area A]\ndownload = C:\\\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::string tryHelp = "Try 'tarnel-board --help' for more information.\n";
    // One argument only checks the description. Two arguments are a usage error, because PRM and
    // FAREA must come together. "." names a folder, so writing the .PRM fails with exit 3.
    const std::vector<Case> cases = {
        // The description alone is only checked.
        {{"board.txt"}, 0, "board.txt: 1 area, ok\n", ""},
        {{}, 1, "", "tarnel-board: no description given\n" + tryHelp},
        {{"board.txt", "MAX.PRM"},
         1,
         "",
         "tarnel-board: expected DESCRIPTION, or DESCRIPTION PRM FAREA\n" + tryHelp},
        {{"-x", "board.txt"}, 1, "", "tarnel-board: unknown option '-x'\n" + tryHelp},
        {{"missing.txt"},
         3,
         "",
         "tarnel-board: cannot read missing.txt: No such file or directory\n"},
        // A folder where the .PRM should go.
        {{"board.txt", ".", "FAREA.DAT"}, 3, "", "tarnel-board: cannot write .\n"},
    };
    for (const Case& c : cases) {
        std::string trace = "args:";
        for (const std::string& a : c.args) trace += " '" + a + "'";
        SCOPED_TRACE(trace);
        const RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // No case, including the one whose .PRM target is a folder, leaves a FAREA.DAT in the working
    // directory.
    EXPECT_FALSE(fs::exists(dir_ / "FAREA.DAT"));

    const RunResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind(prefix, 0) returns 0 only when the help text starts with the usage line, so the rest
    // of the text is left open.
    EXPECT_EQ(help.out.rfind("Usage: tarnel-board DESCRIPTION [PRM FAREA]\n", 0), 0u);
}

}  // namespace
}  // namespace tarnel
