#include "testing/list_dialects.h"

#include <cstdlib>

#include "board/board_writer.h"

namespace tarnel::testing {

const std::vector<ListDialect>& listDialects() {
    static const std::vector<ListDialect> dialects = {
        {"BOX.BBS",
         // A CP437 frame around the heading, then a tree drawn in UTF-8.
         "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n"
         "\xba UTILS \xba\r\n"
         "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\r\n"
         "ARJ.EXE     Archiver\r\n"
         "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 tools/   - a folder\r\n"
         "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 LHA.EXE  - drawn, not listed\r\n"
         "LHA.EXE     Another archiver\r\n"},
        {"COUNTERS.BBS",
         // Download counters in brackets, continuation text behind '|' at column 32.
         "175B917A.ZIP   [0]              RBBS-PC 17.5\xe1 Wide Area BETA\n"
         "                               | contains RBBS-PC.EXE optimized for\n"
         "                               | AT-class machines\n"
         "PCBFIX.ZIP     [12]             Fixes for PCBoard \n"
         "                               |\n"
         "NOTES.TXT      [3]              No continuation\n"},
        {"DATES.BBS",
         // Sizes and dates month first; a four-digit year is no date of the list.
         "10VIDEOS.ZIP     7027  12-04-93  Top Ten Movie Video Rental Bulletin\r\n"
         "                               | generator.\r\n"
         "1LPPL110.ZIP     7899  06-19-93  Oneliners v1.10\r\n"
         "Y2K.ZIP           512  01-02-00  After the turn\r\n"
         "NEWER.ZIP       12345  01-15-2024  Four-digit year\r\n"
         "CP/M             100  03-04-85  Heading with a slash\r\n"},
        {"CTRLZ.BBS",
         // The list ends at the Ctrl-Z that begins a line, whatever follows it.
         "ONE.ZIP  First\r\n"
         "TWO.ZIP  Second\x1a rest of the line\r\n"
         "THREE.ZIP  Third\r\n"
         "\x1a"
         "FOUR.ZIP  Behind the end\r\n"},
        {"BLANKS.BBS",
         // Blank and whitespace-only lines between and after entries; LF line ends,
         // tabs, and a last line without its line feed.
         "\n"
         "FIRST.ZIP\tTab before the text\n"
         "\n"
         "   \t  \n"
         "                                   Indented beyond the column\n"
         "          Indented less: a comment\n"
         "SECOND.ZIP Name only below\n"
         "THIRD.ZIP\n"
         "LAST.ZIP No line feed"},
        {"LONG.BBS",
         // One line of 1,500 characters, then an entry whose continuation lines add
         // up to more than a description holds.
         "LONG.ZIP " + std::string(1491, 'x') + "\r\n" + "NEXT.ZIP Read whole\r\n" +
             "MANY.ZIP Start\r\n" +
             [] {
                 std::string lines;
                 for (int i = 0; i < 30; ++i) {
                     lines += std::string(31, ' ') +
                              std::string(99, static_cast<char>('a' + i % 26)) + "\r\n";
                 }
                 return lines;
             }() +
             "AFTER.ZIP After the long one\r\n"},
    };
    return dialects;
}

void writeListDialects(const std::filesystem::path& folder) {
    for (const ListDialect& list : listDialects()) {
        board::writeHostFile(folder / list.name, list.bytes);
    }
}

std::optional<std::filesystem::path> sharedListsFolder() {
    const char* value = std::getenv("TARNEL_SHARED_LISTS");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace tarnel::testing
