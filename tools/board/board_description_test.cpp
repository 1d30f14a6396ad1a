/*
 * Checks readBoardDescription against whole description texts. One sound description has every
 * value compared after reading. A table of faulty texts follows, each compared with the exact
 * errors and warnings it yields. Messages carry the file name passed in, here "d", and the line
 * where the fault is seen.
 */
#include "board/board_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::board {
namespace {

constexpr const char* kPrm = "[prm]\nindex = C:\\MAX\\\nfarea = C:\\MAX\\FAREA\n";

TEST(BoardDescriptionTest, ReadsSoundDescriptions) {
    // Exercises the lenient parts of the format at once: a leading UTF-8 byte order mark, CRLF
    // line ends mixed with LF, a section name and a flag word in another case, blanks around keys
    // and values that are trimmed, both comment signs, and flag words split by a comma as well as
    // by blanks.
    const BoardDescription d = readBoardDescription("b.txt",
                                                    "\xEF\xBB\xBF# a comment\r\n"
                                                    "[PRM]\r\n"
                                                    "  index = C:\\MAX\\  \r\n"
                                                    "farea=C:\\MAX\\FAREA\n"
                                                    "flags = DiskLookup\n"
                                                    "; another\n"
                                                    "[area UTILS]\n"
                                                    "download = C:\\FILES\\UTILS\\\n"
                                                    "upload = C:\\UP\\\n"
                                                    "list = C:\\MAX\\UTILS.BBS\n"
                                                    "text = Utilities and more\n"
                                                    "flags = disk, cd notcompiled\n"
                                                    "dateformat = 3\n"
                                                    "[area GAMES]\n"
                                                    "download = /srv/bbs/games/\n");
    // Both lists are compared whole, so any stray warning also fails the test, such as one for a
    // folder without a trailing separator.
    EXPECT_EQ(d.errors, std::vector<std::string>{});
    EXPECT_EQ(d.warnings, std::vector<std::string>{});
    EXPECT_EQ(d.prm.indexDir, "C:\\MAX\\");
    EXPECT_EQ(d.prm.fileAreaData, "C:\\MAX\\FAREA");
    // The prm flag word DiskLookup, matched whatever its case, yields exactly this value.
    EXPECT_EQ(d.prm.prmFlags, kPrmDiskLookupDefault);
    ASSERT_EQ(d.areas.size(), 2u);
    EXPECT_EQ(d.areas[0].name, "UTILS");
    EXPECT_EQ(d.areas[0].download, "C:\\FILES\\UTILS\\");
    EXPECT_EQ(d.areas[0].upload, "C:\\UP\\");
    EXPECT_EQ(d.areas[0].list, "C:\\MAX\\UTILS.BBS");
    EXPECT_EQ(d.areas[0].areaText, "Utilities and more");
    // disk, cd and notcompiled each set their own bit, and no other bit is set.
    EXPECT_EQ(d.areas[0].flags, kAreaDiskLookup | kAreaTypeCd | kAreaNotCompiled);
    EXPECT_EQ(d.areas[0].dateFormat, 3);
    // An area with download alone is sound, since upload, list, text, flags and dateformat may all
    // be left out, and a Unix path is kept as it stands.
    EXPECT_EQ(d.areas[1].name, "GAMES");
    EXPECT_EQ(d.areas[1].download, "/srv/bbs/games/");
}

// Every fault with its line; a description with any of them writes nothing.
TEST(BoardDescriptionTest, FaultsWithTheirLines) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    } rows[] = {
        {"empty", "", {"d: no [prm] section: the .PRM needs at least 'index' and 'farea'"}, {}},
        {"no farea", "[prm]\nindex = C:\\MAX\\\n", {"d:1: [prm] has no 'farea'"}, {}},
        {"key before a section",
         "index = C:\\\n" + std::string(kPrm),
         {"d:1: 'index' before the first section ([prm] or [area NAME])"},
         {}},
        {"not a key line",
         std::string(kPrm) + "what\n",
         {"d:4: expected 'key = value', a [section] header or a comment"},
         {}},
        {"unknown prm key",
         std::string(kPrm) + "colour = red\n",
         {"d:4: unknown key 'colour' in [prm]; known keys: index, farea, flags"},
         {}},
        {"area without download",
         std::string(kPrm) + "[area A]\ntext = a\n",
         {"d:4: [area A] has no 'download'"},
         {}},
        {"unknown flag word",
         std::string(kPrm) + "[area A]\ndownload = C:\\A\\\nflags = disk fast\n",
         {"d:6: unknown flag word 'fast' in [area A]; known words: disk, nolookup, listdate, cd, "
          "nonewtest, notcompiled"},
         {}},
        {"bad date format",
         std::string(kPrm) + "[area A]\ndownload = C:\\A\\\ndateformat = 4\n",
         {"d:6: dateformat '4' in [area A]: expected 0 (mm-dd-yy), 1 (dd-mm-yy), 2 (yy-mm-dd) "
          "or 3 (yymmdd)"},
         {}},
        {"folder without a separator",
         std::string(kPrm) + "[area A]\ndownload = C:\\A\n",
         {},
         {"d:5: 'download' does not end in a separator; file names are appended to it directly "
          "(C:\\AFILES.BBS) (warning)"}},
    };
    // SCOPED_TRACE adds the row's name to any failure inside the loop, since all rows share one
    // place in the source.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const BoardDescription d = readBoardDescription("d", r.text);
        EXPECT_EQ(d.errors, r.errors);
        EXPECT_EQ(d.warnings, r.warnings);
    }
}

}  // namespace
}  // namespace tarnel::board
