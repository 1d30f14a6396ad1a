/*
 * Tests for FilesBbsReader that write lists into a temporary folder reached as drive L and read
 * them back entry by entry through readList. Each expectation is an Entry holding name,
 * description, flags, date and size, compared field by field. Table-driven cases cover which lines
 * are entries, the two continuation rules, size-and-date pairs, flag words, cutting to the buffer
 * limits, Ctrl-Z, path naming, shared opening and restarting. Generated dialect lists and, when a
 * folder is configured, shared real lists are checked for known entries and for limits that must
 * hold under every setting.
 */
#include "filelist/files_bbs_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_fs.h"
#include "support/shared_open.h"
#include "testing/list_dialects.h"
#include "testing/retry_wait.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using testing::DriveMapping;
using testing::ScopedEnv;
using testing::TempDir;

// Midnight UTC of a few dates; the tests run with TZ=UTC0.
constexpr std::uint32_t k1999_12_31 = 946598400u;
constexpr std::uint32_t k2000_02_29 = 951782400u;
constexpr std::uint32_t k1993_12_04 = 754963200u;
constexpr std::uint32_t k1993_06_19 = 740448000u;
constexpr std::uint32_t k1993_10_09 = 750124800u;
constexpr std::uint32_t k2000_01_02 = 946771200u;
constexpr std::uint32_t k1985_03_04 = 478742400u;

// Short names for the flag bits, so expected flags read as 1 | kT | kB, where 1 is
// EntryFlags::Listed.
constexpr std::uint16_t kT = EntryFlags::FreeTime;
constexpr std::uint16_t kB = EntryFlags::FreeBytes;

// The defaults are the constructor arguments most tests use: the column rule at column 31, no
// size-and-date pairs, names kept to 143 characters, descriptions to 2047 and lines to 1023. Cases
// change a single field with a designated initializer, such as {.dateFormat = 0}.
struct Settings {
    char continuationChar = ' ';
    int continuationColumn = 31;
    std::int16_t dateFormat = -1;
    int nameSize = 144;
    int descriptionSize = 2048;
    int lineSize = 1024;
};

// The defaults match an entry read from a list without pairs (flags Listed, date 0, size
// kNoListSize), so most cases give only a name and a description. Cases with pairs must write size
// 0 explicitly where the reader finds no pair.
struct Entry {
    std::string name;
    std::string description;
    std::uint16_t flags = EntryFlags::Listed;
    std::uint32_t date = 0;
    std::uint32_t size = kNoListSize;

    // The defaulted comparison covers all five fields, so EXPECT_EQ on whole vectors also checks
    // flags, dates and sizes.
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Makes mismatch output readable. A line feed prints as \n, and bytes below 0x20 or from 0x7F up
// print as \x and two hex digits. For example, byte 0xB3 gives the digits kHex[0xB] = 'b' and
// kHex[3] = '3'.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Lets gtest print an Entry when EXPECT_EQ fails and when a check streams `<< e`.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{\"" << escaped(e.name) << "\", \"" << escaped(e.description) << "\", flags "
               << e.flags << ", date " << e.date << ", size " << e.size << "}";
}

struct Listing {
    std::vector<Entry> entries;
    // 0 here means the loop stopped at its cap rather than at a result from the reader.
    int end = 0;  // the result that ended the reading
};

// Reuses one FileEntry for the whole list, as the reader is meant to be used, and copies each
// result out before the next call overwrites it. Only the first call passes firstCall = true,
// which opens the list.
Listing readList(std::string_view path, const Settings& s) {
    FilesBbsReader reader(path, s.nameSize, s.descriptionSize, s.lineSize, s.continuationChar,
                          s.continuationColumn, s.dateFormat);
    FileEntry entry;
    Listing listing;
    int result = reader.nextEntry(entry, true);
    // The cap of 100000 entries stops a reader that never reports an end. Listing.end then stays
    // 0, and the callers' check for 1 fails instead of the test hanging.
    while (result == 0 && listing.entries.size() < 100000) {
        listing.entries.push_back(
            {entry.name, entry.description, entry.flags, entry.listDate, entry.listSize});
        result = reader.nextEntry(entry, false);
    }
    listing.end = result;
    return listing;
}

// In ListDialectsTest the label is the name of a list file already written and list stays empty.
struct ListCase {
    const char* label;
    Settings settings;
    std::string list;
    std::vector<Entry> expected;
};

// Members are built in declaration order, so dir_ exists before drive_ maps L onto its path.
// TZ=UTC0 makes parsed dates equal the midnight-UTC constants.
class FilesBbsReaderTest : public ::testing::Test {
  protected:
    // Writes a list into the folder of drive L and gives its DOS path.
    std::string writeList(std::string_view bytes, const std::string& name = "FILES.BBS") {
        // The returned DOS path is what the reader opens, for example "L:\\FILES.BBS".
        dir_.write(name, bytes);
        return "L:\\" + name;
    }

    // Reads each case's list with its settings and compares all entries.
    void checkCases(const std::vector<ListCase>& cases) {
        // Every case must end with 1, the end of the list. -1 would mean the list never opened.
        for (const ListCase& c : cases) {
            SCOPED_TRACE(c.label);
            const Listing listing = readList(writeList(c.list), c.settings);
            EXPECT_EQ(listing.end, 1);
            EXPECT_EQ(listing.entries, c.expected);
        }
    }

    TempDir dir_;
    DriveMapping drive_{'L', dir_.path()};
    ScopedEnv tz_{"TZ", "UTC0"};
};

// Exercises the entry-line test. "-----" and "-x" are entries because the dash rule also needs a
// blank or tab right after it. 0x01 is below 0x80, so it starts an entry. The explicit lengths 39
// and 17 keep the embedded NUL bytes in the std::string. The reader sees each line only up to its
// NUL, so "hidden" is lost and a line starting with NUL counts as empty. Doubled quotes inside a
// quoted name give one quote, and "" gives an empty name.
TEST_F(FilesBbsReaderTest, TellsEntryLinesFromOtherLines) {
    // clang-format off
    const std::vector<ListCase> cases = {
        {"empty file", {}, "", {}},
        {"comment lines only",
         {},
         "  indented comment\r\n"
         "\tcomment after a tab\r\n"
         "- dash and blank\r\n"
         "-\tdash and tab\r\n"
         "\xb3 box drawing\r\n"
         "\xc9\xcd\xcd\xbb\r\n"
         "\r\n",
         {}},
        {"dashes and other starts are entries",
         {},
         "-----\r\n"
         "-x text\r\n"
         "\x01" "CTRL text\r\n"
         "#1 note\r\n",
         {{"-----", ""}, {"-x", "text"}, {"\x01" "CTRL", "text"}, {"#1", "note"}}},
        {"name only, no line end", {}, "FILE.ZIP", {{"FILE.ZIP", ""}}},
        {"quoted names",
         {},
         "\"MY FILE.ZIP\" text\r\n"
         "\"\" empty name\r\n"
         "\"say \"\"hi\"\".TXT\"\tquoted quotes\r\n",
         {{"MY FILE.ZIP", "text"}, {"", "empty name"}, {"say \"hi\".TXT", "quoted quotes"}}},
        {"blanks before the description go, blanks at its end stay",
         {},
         "FILE.ZIP \t  text  with  blanks   \r\n",
         {{"FILE.ZIP", "text  with  blanks   "}}},
        {"LF line ends and a NUL inside a line",
         {},
         std::string("A.ZIP one\nB.ZIP two\0hidden\nC.ZIP three\n", 39),
         {{"A.ZIP", "one"}, {"B.ZIP", "two"}, {"C.ZIP", "three"}}},
        {"a line starting with NUL is no entry",
         {},
         std::string("\0X.ZIP x\nA.ZIP a\n", 17),
         {{"A.ZIP", "a"}}},
    };
    // clang-format on
    checkCases(cases);
}

// Traces of the continuation rules. Under the column rule at 31, a line of 35 blanks then "more"
// continues from column 31, keeping 4 blanks. A line of only blanks joins as an empty text: after
// "first" it adds "\n", after an empty description it adds nothing. A line indented less than 31
// ends the entry, is held as the look-ahead and is then skipped as a non-entry line, and so is the
// indented orphan after it.
TEST_F(FilesBbsReaderTest, JoinsContinuationLines) {
    const std::string blanks31(31, ' ');
    // Character rule with '+' at column 29. "   + more text" gives "more text", because one blank
    // after the character is dropped. "\t+  two blanks" keeps the second blank. " +" gives an
    // empty text. "+PLUS.ZIP" has no blank before the '+', and the column is not 0, so it starts a
    // new entry named "+PLUS.ZIP".
    const Settings plus29{.continuationChar = '+', .continuationColumn = 29};
    // With column 0 the character may stand at the line's start: "|b" gives "b", and "  | c" gives
    // "c". bar5 needs at least one blank, so "|b" becomes an entry of its own.
    const Settings bar0{.continuationChar = '|', .continuationColumn = 0};
    const Settings bar5{.continuationChar = '|', .continuationColumn = 5};
    // clang-format off
    const std::vector<ListCase> cases = {
        {"empty and all-blank lines after an entry",
         {},
         "A.ZIP first\r\n"
         "\r\n"
         "B.ZIP\r\n"
         "     \t   \r\n"
         "C.ZIP third\r\n"
         + std::string(40, ' ') + "\r\n"
         "D.ZIP fourth\r\n",
         {{"A.ZIP", "first\n"}, {"B.ZIP", ""}, {"C.ZIP", "third\n"}, {"D.ZIP", "fourth"}}},
        {"text beyond the column keeps the blanks past it",
         {},
         "A.ZIP first\r\n" + std::string(35, ' ') + "more\r\n" + blanks31 + "last\r\n",
         {{"A.ZIP", "first\n    more\nlast"}}},
        {"tabs count as one column each",
         {},
         "A.ZIP first\r\n" + std::string(31, '\t') + "x\r\n" + std::string(32, '\t') + "y\r\n",
         {{"A.ZIP", "first\nx\n\ty"}}},
        {"a shallower indented line ends the entry and is passed over",
         {},
         "A.ZIP first\r\n"
         "          not a continuation\r\n"
         + blanks31 + "orphan\r\n"
         "B.ZIP second\r\n",
         {{"A.ZIP", "first"}, {"B.ZIP", "second"}}},
        {"a comment line ends the continuation",
         {},
         "A.ZIP first\r\n"
         "- note\r\n"
         + blanks31 + "orphan\r\n",
         {{"A.ZIP", "first"}}},
        {"the next entry is read after the look-ahead",
         {},
         "A.ZIP a\r\nB.ZIP b\r\n" + blanks31 + "b2\r\nC.ZIP c",
         {{"A.ZIP", "a"}, {"B.ZIP", "b\nb2"}, {"C.ZIP", "c"}}},
        {"character rule: the text follows the character and one blank",
         plus29,
         "A.ZIP first\r\n"
         "   + more text\r\n"
         "\t+  two blanks\r\n"
         " +\r\n"
         " +x\r\n"
         "+PLUS.ZIP plus\r\n"
         " + after\r\n",
         {{"A.ZIP", "first\nmore text\n two blanks\n\nx"}, {"+PLUS.ZIP", "plus\nafter"}}},
        {"character rule: an indented line without the character ends the entry",
         plus29,
         "A.ZIP a\r\n" + blanks31 + "text\r\n   + lost\r\nB.ZIP b\r\n",
         {{"A.ZIP", "a"}, {"B.ZIP", "b"}}},
        {"character rule with column 0 needs no blank before the character",
         bar0,
         "A.ZIP a\r\n|b\r\n  | c\r\n",
         {{"A.ZIP", "a\nb\nc"}}},
        {"character rule with another column needs a blank",
         bar5,
         "A.ZIP a\r\n|b\r\n",
         {{"A.ZIP", "a"}, {"|b", ""}}},
        {"column -1: nothing read ahead, indented lines passed over",
         {.continuationColumn = -1},
         "A.ZIP a\r\n" + blanks31 + "indented\r\n\r\n\tB.ZIP tabbed\r\nB.ZIP b\r\n",
         {{"A.ZIP", "a"}, {"B.ZIP", "b"}}},
        {"blank rule with column 0: one entry",
         {.continuationColumn = 0},
         "A.ZIP a\r\nB.ZIP b\r\n  c\r\n\r\nD.ZIP d",
         {{"A.ZIP", "a\nB.ZIP b\n  c\n\nD.ZIP d"}}},
        {"blank rule with a column below -1 reads as column 0",
         {.continuationColumn = -5},
         "A.ZIP a\r\nB.ZIP b\r\n  c\r\n   \r\n",
         {{"A.ZIP", "a\nB.ZIP b\n  c\n"}}},
        {"character rule with a column below -1 still needs a blank",
         {.continuationChar = '+', .continuationColumn = -5},
         "A.ZIP a\r\n  + b\r\n+C.ZIP c\r\n",
         {{"A.ZIP", "a\nb"}, {"+C.ZIP", "c"}}},
        {"a NUL character matches only lines of blanks",
         {.continuationChar = '\0', .continuationColumn = 31},
         "A.ZIP a\r\n   \r\n\t\r\n" + blanks31 + "text\r\n",
         {{"A.ZIP", "a\n\n"}}},
        {"a NUL character with column 0 matches the empty line too",
         {.continuationChar = '\0', .continuationColumn = 0},
         "A.ZIP a\r\n\r\n  \r\nB.ZIP b\r\n",
         {{"A.ZIP", "a\n\n"}, {"B.ZIP", "b"}}},
    };
    // clang-format on
    checkCases(cases);
}

// The two words after the name are tried first as date then size, and else as size then date.
// "12345 12-31-99" fails the first order and succeeds the second. "02-29-00" with nothing after it
// pairs with an empty word, which reads as size 0. When no pair is found the date and size are 0
// and the cursor stays put, so both words stay in the description, as in "12-31-99 Some text".
TEST_F(FilesBbsReaderTest, ReadsSizeAndDatePairs) {
    const Settings mdy{.dateFormat = 0};
    // clang-format off
    const std::vector<ListCase> cases = {
        {"size then date",
         mdy, "F.ZIP 12345 12-31-99 Text\r\n", {{"F.ZIP", "Text", 1, k1999_12_31, 12345}}},
        {"date then size",
         mdy, "F.ZIP\t12-31-99\t12345\tText\r\n", {{"F.ZIP", "Text", 1, k1999_12_31, 12345}}},
        {"a date alone gives size 0",
         mdy, "F.ZIP 02-29-00\r\n", {{"F.ZIP", "", 1, k2000_02_29, 0}}},
        {"a date and a text word is no pair",
         mdy,
         "F.ZIP 12-31-99 Some text\r\n",
         {{"F.ZIP", "12-31-99 Some text", 1, 0, 0}}},
        {"no date at all", mdy, "F.ZIP Some text\r\n", {{"F.ZIP", "Some text", 1, 0, 0}}},
        {"an invalid date keeps both words",
         mdy, "F.ZIP 100 02-29-01 x\r\n", {{"F.ZIP", "100 02-29-01 x", 1, 0, 0}}},
        {"a size of ten digits is read from its first nine",
         mdy,
         "F.ZIP 1234567890 12-31-99 x\r\n",
         {{"F.ZIP", "x", 1, k1999_12_31, 123456789}}},
        {"nine digits, and leading zeros",
         mdy,
         "A 999999999 12-31-99 a\r\nB 000000007 12-31-99 b\r\nC 0 12-31-99 c\r\n",
         {{"A", "a", 1, k1999_12_31, 999999999},
          {"B", "b", 1, k1999_12_31, 7},
          {"C", "c", 1, k1999_12_31, 0}}},
        {"sizes convert as the standard unsigned conversion does",
         mdy,
         "A 12-31-99 -5 a\r\n"
         "B 12-31-99 -1 b\r\n"
         "C 12-31-99 +7 c\r\n"
         "D 12-31-99 7x d\r\n"
         "E 12-31-99 -0 e\r\n"
         "F 12-31-99 \v7 f\r\n"
         "G 12-31-99 + g\r\n"
         "H 12-31-99 \"\" h\r\n"
         "I 12-31-99 \"1 2\" i\r\n",
         {{"A", "a", 1, k1999_12_31, 4294967291u},
          {"B", "12-31-99 -1 b", 1, 0, 0},
          {"C", "c", 1, k1999_12_31, 7},
          {"D", "12-31-99 7x d", 1, 0, 0},
          {"E", "e", 1, k1999_12_31, 0},
          {"F", "f", 1, k1999_12_31, 7},
          {"G", "12-31-99 + g", 1, 0, 0},
          {"H", "h", 1, k1999_12_31, 0},
          {"I", "12-31-99 \"1 2\" i", 1, 0, 0}}},
        {"each date format",
         {.dateFormat = 1},
         "F.ZIP 31.12.99 100 x\r\nG.ZIP 12-31-99 100 y\r\n",
         {{"F.ZIP", "x", 1, k1999_12_31, 100}, {"G.ZIP", "12-31-99 100 y", 1, 0, 0}}},
        {"format 2",
         {.dateFormat = 2}, "F.ZIP 100 99/12/31 x\r\n", {{"F.ZIP", "x", 1, k1999_12_31, 100}}},
        {"format 3",
         {.dateFormat = 3}, "F.ZIP 991231 100 x\r\n", {{"F.ZIP", "x", 1, k1999_12_31, 100}}},
        {"a date followed by an invalid size is not tried the other way round",
         {.dateFormat = 3},
         "F.ZIP 991231 99123x x\r\nG.ZIP 99123x 991231 y\r\n",
         {{"F.ZIP", "991231 99123x x", 1, 0, 0}, {"G.ZIP", "y", 1, 944179200u, 991231}}},
        {"format 255",
         {.dateFormat = 255}, "F.ZIP 100 12/31/99 x\r\n", {{"F.ZIP", "x", 1, k1999_12_31, 100}}},
        {"other formats read as the default",
         {.dateFormat = 4},
         "F.ZIP 100 12.31.99 x\r\n",
         {{"F.ZIP", "x", 1, k1999_12_31, 100}}},
        {"negative formats other than -1 read as the default",
         {.dateFormat = -2},
         "F.ZIP 100 12-31-99 x\r\n",
         {{"F.ZIP", "x", 1, k1999_12_31, 100}}},
        {"no pairs looked for", {}, "F.ZIP 100 12-31-99 x\r\n", {{"F.ZIP", "100 12-31-99 x"}}},
        {"flag words before the pair hide it",
         mdy,
         "F.ZIP /t 100 12-31-99 x\r\n",
         {{"F.ZIP", "100 12-31-99 x", 1 | kT, 0, 0}}},
        {"flag words after the pair",
         mdy,
         "F.ZIP 100 12-31-99 /b x\r\n",
         {{"F.ZIP", "x", 1 | kB, k1999_12_31, 100}}},
        {"the pair and continuation lines",
         mdy,
         "F.ZIP 100 12-31-99 x\r\n" + std::string(31, ' ') + "more\r\n",
         {{"F.ZIP", "x\nmore", 1, k1999_12_31, 100}}},
    };
    // clang-format on
    checkCases(cases);
}

// A flag word is any word starting with '/' right after the name or the pair. Each t or b in it,
// in either case, sets its bit, so "/bin/tools" sets both. "/acdefghit" has its 't' as the tenth
// character, past the nine the reader keeps, while in "/acdefghb" the 'b' is ninth. A word
// starting with a quote is not a flag word even if "/t" is quoted.
TEST_F(FilesBbsReaderTest, ReadsFlagWords) {
    // clang-format off
    const std::vector<ListCase> cases = {
        {"a path-like first word is taken for flags",
         {}, "F /bin/tools x\r\n", {{"F", "x", 1 | kT | kB}}},
        {"several flag words, either case",
         {},
         "F /T /b x\r\nG /Bt y\r\nH /tb\r\n",
         {{"F", "x", 1 | kT | kB}, {"G", "y", 1 | kT | kB}, {"H", "", 1 | kT | kB}}},
        {"other letters are ignored", {}, "F /x /a x\r\n", {{"F", "x"}}},
        {"only the first nine characters count",
         {},
         "F /acdefghit x\r\nG /acdefghb x\r\n",
         {{"F", "x"}, {"G", "x", 1 | kB}}},
        {"flags only right after the name", {}, "F x /t\r\n", {{"F", "x /t"}}},
        {"a flag word with quotes inside",
         {},
         "F /\"t b\" x\r\nG \"/t\" y\r\n",
         {{"F", "x", 1 | kT | kB}, {"G", "\"/t\" y"}}},
    };
    // clang-format on
    checkCases(cases);
}

// Traces the limits. A 200-character name keeps 143. The long description grows to 1000 + 1 + 900
// = 1901. The 'c' line adds a line feed and 2047 - 1902 = 145 characters. At 2047, "d" and "e" are
// consumed without being added.
TEST_F(FilesBbsReaderTest, CutsOverlongParts) {
    const std::string name200(200, 'N');
    const std::string a1000(1000, 'a');
    const std::string b900(900, 'b');
    const std::string blanks(31, ' ');
    // descriptionSize 11 gives a limit of 10. "abcdefgh" (8) takes a line feed and 10 - 9 = 1
    // character. With "abcdefghi" (9), 9 + 1 >= 10, so nothing more is added. An empty description
    // takes 10 characters and no line feed.
    const Settings small{.descriptionSize = 11};
    // clang-format off
    const std::vector<ListCase> cases = {
        {"a name beyond 143 characters",
         {}, name200 + " text\r\n", {{name200.substr(0, 143), "text"}}},
        {"a description filled to 2047 characters by continuation lines",
         {},
         "F " + a1000 + "\r\n" + blanks + b900 + "\r\n" + blanks + std::string(200, 'c') + "\r\n" +
             blanks + "d\r\n" + blanks + "e\r\nG next\r\n",
         {{"F", a1000 + "\n" + b900 + "\n" + std::string(145, 'c')}, {"G", "next"}}},
        {"a small description: room for a line feed and one character",
         small,
         "F abcdefgh\r\n" + blanks + "xyz\r\n",
         {{"F", "abcdefgh\nx"}}},
        {"a small description with one place left takes nothing more",
         small,
         "F abcdefghi\r\n" + blanks + "xyz\r\n",
         {{"F", "abcdefghi"}}},
        {"an empty small description takes text without a line feed",
         small,
         "F\r\n" + blanks + "0123456789ABC\r\n",
         {{"F", "0123456789"}}},
        {"the line of the entry is cut", small, "F 0123456789ABC\r\n", {{"F", "0123456789"}}},
        {"a line of 1023 characters is whole, one of 1024 loses its last",
         {},
         "F " + std::string(1021, 'x') + "\r\nG " + std::string(1022, 'y') + "\r\nH h\r\n",
         {{"F", std::string(1021, 'x')}, {"G", std::string(1021, 'y')}, {"H", "h"}}},
        {"a small line buffer",
         {.lineSize = 8}, "ABCDEFGHIJ rest\r\nK L\r\n", {{"ABCDEFG", ""}, {"K", "L"}}},
        {"a small name buffer", {.nameSize = 4}, "ABCDEFGHIJ rest\r\n", {{"ABC", "rest"}}},
    };
    // clang-format on
    checkCases(cases);
}

// A Ctrl-Z at a line's start ends the list for good, even in the look-ahead line and with bytes
// after it. Inside a line it drops only the rest of that line, and reading goes on. Past the kept
// 1023 characters of an overlong line it has no effect.
TEST_F(FilesBbsReaderTest, CtrlZEndsTheLineOrTheList) {
    const std::string blanks(31, ' ');
    // clang-format off
    const std::vector<ListCase> cases = {
        {"as the last byte", {}, "A a\r\n\x1a", {{"A", "a"}}},
        {"at the start of a line, with more after it", {}, "A a\r\n\x1a" "B b\r\n", {{"A", "a"}}},
        {"inside a line: the rest of that line goes",
         {},
         "A a\x1a junk\r\nB b\r\n",
         {{"A", "a"}, {"B", "b"}}},
        {"inside a continuation line",
         {},
         "A a\r\n" + blanks + "x\x1a y\r\n" + blanks + "z\r\n",
         {{"A", "a\nx\nz"}}},
        {"at the start of the line read ahead",
         {}, "A a\r\n\x1a" + blanks + "x\r\nB b\r\n", {{"A", "a"}}},
        {"beyond the kept part of an overlong line",
         {},
         "A " + std::string(1100, 'x') + "\x1a\r\nB b\r\n",
         {{"A", std::string(1021, 'x')}, {"B", "b"}}},
    };
    // clang-format on
    checkCases(cases);
}

// A list as a board keeps it: CRLF line ends, a header, box drawing, quoted names,
// flags, continuation lines, an overlong line, a Ctrl-Z mid-line and at the end.
TEST_F(FilesBbsReaderTest, ReadsAWholeListEntryByEntry) {
    // 9 characters of "LONG.ZIP " plus 1491 make 1500. The buffer keeps 1023, so the description
    // holds 1023 - 9 = 1014 characters.
    const std::string longText(1491, 'L');  // with "LONG.ZIP " the line has 1500 characters
    const std::string list = std::string() +
                             "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n"
                             "\xba Utilities \xba\r\n"
                             "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\r\n"
                             "\r\n"
                             "- Uploaded this week -\r\n"
                             "PKZ204G.EXE   PKZIP 2.04g \xb3 the archiver\r\n"
                             "                               Self-extracting, with manuals\r\n"
                             "                               and the \xb3 bar kept.\r\n"
                             "\"LONG NAME.TXT\"   A long name in quotes\r\n"
                             "FREE.ZIP   /t /B  Free download\r\n"
                             "LONG.ZIP " +
                             longText +
                             "\r\n"
                             "AFTER.ZIP  Read after the long line\r\n"
                             "                                  indented by 34\r\n"
                             "\r\n"
                             "TRUNC.ZIP  Ends here\x1a and this is gone\r\n"
                             "                               Still a continuation\r\n"
                             "LAST.ZIP   The last one\r\n"
                             "\x1a";
    // The header, box and comment lines are skipped as non-entries. "indented by 34" keeps 3
    // blanks past column 31. The empty line after it adds a trailing "\n" to AFTER.ZIP. The text
    // after the mid-line Ctrl-Z in TRUNC.ZIP is dropped, but its continuation line is still
    // joined.
    const Listing listing = readList(writeList(list), Settings{});
    const std::vector<Entry> expected = {
        {"PKZ204G.EXE",
         "PKZIP 2.04g \xb3 the archiver\nSelf-extracting, with manuals\nand the \xb3 bar kept."},
        {"LONG NAME.TXT", "A long name in quotes"},
        {"FREE.ZIP", "Free download", 1 | kT | kB},
        {"LONG.ZIP", longText.substr(0, 1023 - 9)},
        {"AFTER.ZIP", "Read after the long line\n   indented by 34\n"},
        {"TRUNC.ZIP", "Ends here\nStill a continuation"},
        {"LAST.ZIP", "The last one"},
    };
    // Checking the count first keeps the indexing of listing.entries in range.
    ASSERT_EQ(listing.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listing.entries[i], expected[i]);
    }
    EXPECT_EQ(listing.end, 1);
}

// "Files.Bbs" is appended only when the path's name part is empty: after a backslash, a slash or a
// drive colon, or for an empty path. The rows that open a file named FILES.BBS under the name
// Files.Bbs rely on the mapped drive matching names without regard to case.
TEST_F(FilesBbsReaderTest, AppendsTheDefaultListName) {
    dir_.mkdir("SUB");
    dir_.write("SUB/FILES.BBS", "SUB.ZIP in the folder\r\n");
    dir_.write("FILES.BBS", "ROOT.ZIP at the root\r\n");
    struct Row {
        std::string path;
        std::string opened;
        std::string firstName;  // empty: no list
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"L:\\SUB\\", "L:\\SUB\\Files.Bbs", "SUB.ZIP"},
        {"L:\\", "L:\\Files.Bbs", "ROOT.ZIP"},
        {"L:", "L:Files.Bbs", "ROOT.ZIP"},
        {"L:/SUB/", "L:/SUB/Files.Bbs", "SUB.ZIP"},  // '/' separates too
        {"L:\\SUB\\FILES.BBS", "L:\\SUB\\FILES.BBS", "SUB.ZIP"},
        {"L:\\SUB", "L:\\SUB", ""},  // a folder is no list
        {"L:\\MISSING.BBS", "L:\\MISSING.BBS", ""},
        {"", "Files.Bbs", "-"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        FilesBbsReader reader(row.path, 144, 2048, 1024, ' ', 31, -1);
        EXPECT_EQ(reader.listPath(), row.opened);
        // A "-" row checks only the resulting path and never opens it.
        if (row.firstName == "-") continue;
        FileEntry entry;
        const int result = reader.nextEntry(entry, true);
        if (row.firstName.empty()) {
            EXPECT_EQ(result, -1);
            // The open failed, so the stream stays closed and a later call without firstCall also
            // gives -1.
            EXPECT_EQ(reader.nextEntry(entry, false), -1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(entry.name, row.firstName);
        }
    }
}

// "L:\" (3) plus the folder plus "\Files.Bbs" (10) is folder + 13. A folder of 130 gives exactly
// 143 and opens. A folder of 131 gives 144, which is refused, so nextEntry returns -1. Both path
// forms reach the same length.
TEST_F(FilesBbsReaderTest, RefusesAListPathBeyond143Characters) {
    // "L:\" + folder + "\Files.Bbs": a folder of 130 characters makes 143.
    for (const std::size_t folderLength : {130u, 131u}) {
        SCOPED_TRACE(folderLength);
        const std::string folder(folderLength, 'D');
        dir_.write(folder + "/FILES.BBS", "A.ZIP a\r\n");
        for (const std::string& path : {"L:\\" + folder + "\\", "L:\\" + folder + "\\Files.Bbs"}) {
            FilesBbsReader reader(path, 144, 2048, 1024, ' ', 31, -1);
            FileEntry entry;
            EXPECT_EQ(reader.listPath().size(), folderLength + 13);
            EXPECT_EQ(reader.nextEntry(entry, true), folderLength == 130 ? 0 : -1);
        }
    }
}

TEST_F(FilesBbsReaderTest, OpensWhileOthersReadOrWriteButWaitsOutALock) {
    const std::string path = writeList("A.ZIP a\r\n");
    // This keeps the retries short, which the DenyAll row uses up before it returns -1.
    const testing::ScopedRetryWait shortWait(1);
    struct Row {
        ShareMode holder;
        platform::Access access;
        int firstResult;
    };
    // The reader opens with DenyNone for reading, so it opens alongside a read-write holder that
    // denies nothing and a reader that denies writing, but not alongside a holder that denies all
    // sharing.
    const Row rows[] = {
        {ShareMode::DenyNone, platform::Access::ReadWrite, 0},
        {ShareMode::DenyWrite, platform::Access::Read, 0},
        {ShareMode::DenyAll, platform::Access::ReadWrite, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.holder));
        platform::FileHandle held =
            platform::openFile(path, {.access = row.access, .share = row.holder});
        ASSERT_TRUE(held.valid());
        FilesBbsReader reader(path, 144, 2048, 1024, ' ', 31, -1);
        FileEntry entry;
        EXPECT_EQ(reader.nextEntry(entry, true), row.firstResult);
    }
}

TEST_F(FilesBbsReaderTest, FirstCallStartsOverAndTheEndStays) {
    const std::string path = writeList(
        "A.ZIP a\r\nB.ZIP b\r\n\x1a"
        "C.ZIP c\r\n");
    FilesBbsReader reader(path, 144, 2048, 1024, ' ', 31, -1);
    FileEntry entry;
    ASSERT_EQ(reader.nextEntry(entry, true), 0);
    EXPECT_EQ(entry.name, "A.ZIP");
    ASSERT_EQ(reader.nextEntry(entry, false), 0);
    EXPECT_EQ(entry.name, "B.ZIP");
    EXPECT_EQ(reader.nextEntry(entry, false), 1);
    EXPECT_EQ(reader.nextEntry(entry, false), 1);  // the Ctrl-Z keeps C.ZIP out
    // firstCall reopens the list and clears the recorded end and the look-ahead, so reading starts
    // again at A.ZIP with its text intact.
    ASSERT_EQ(reader.nextEntry(entry, true), 0);
    EXPECT_EQ(entry.name, "A.ZIP");
    EXPECT_EQ(entry.description, "a");
}

TEST_F(FilesBbsReaderTest, AReaderNeverOpenedGivesMinusOne) {
    const std::string path = writeList("A.ZIP a\r\n");
    FilesBbsReader reader(path, 144, 2048, 1024, ' ', 31, -1);
    FileEntry entry;
    // The stream of a reader that was never opened is not open, so the call gives -1 without
    // reading.
    EXPECT_EQ(reader.nextEntry(entry, false), -1);
}

// Each list of a folder, read through the DOS path prefix given, reads to its end
// under every setting with entries that keep the reader's limits.
void expectEveryListReadsToTheEnd(const std::filesystem::path& folder, const std::string& prefix) {
    // Between them these settings cover the column rule, no continuation lines, column 0, the
    // character rule, a NUL character, a column below -1, pairs, the character rule with format 3
    // and tiny buffers. A list must reach result 1 under each of them.
    const std::vector<Settings> settings = {
        {},
        {.continuationColumn = -1},
        {.continuationColumn = 0},
        {.continuationChar = '|', .continuationColumn = 31},
        {.continuationChar = '\0', .continuationColumn = 0},
        {.continuationColumn = -9},
        {.dateFormat = 0},
        {.continuationChar = '+', .continuationColumn = 29, .dateFormat = 3},
        {.nameSize = 8, .descriptionSize = 16, .lineSize = 24},
    };
    std::size_t lists = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        const std::string name = file.path().filename().string();
        for (std::size_t i = 0; i < settings.size(); ++i) {
            SCOPED_TRACE(name + " settings " + std::to_string(i));
            const Settings& s = settings[i];
            const Listing listing = readList(prefix + name, s);
            EXPECT_EQ(listing.end, 1);
            for (const Entry& e : listing.entries) {
                // The limits are a buffer size minus its terminator, so every length stays
                // strictly below the size setting.
                EXPECT_LT(e.name.size(), static_cast<std::size_t>(s.nameSize));
                EXPECT_LT(e.description.size(), static_cast<std::size_t>(s.descriptionSize));
                EXPECT_EQ(e.name.find_first_of("\r\n\t\x1a"), std::string::npos) << e;
                // The length 3 keeps the NUL in the set of searched characters. Line feeds are
                // allowed, since they join continuation texts.
                EXPECT_EQ(e.description.find_first_of(std::string("\r\x1a\0", 3)),
                          std::string::npos)
                    << e;
                EXPECT_EQ(e.flags & ~(EntryFlags::Listed | kT | kB), 0) << e;
                // kNoListSize marks lists read without pairs. With pairs on, a line without one
                // gives size 0, so the two conditions must agree.
                EXPECT_EQ(e.size == kNoListSize, s.dateFormat == -1) << e;
            }
        }
        ++lists;
    }
    // At least one file must exist, so an empty folder cannot pass without checking anything.
    EXPECT_GT(lists, 0u);
}

// The lists of the dialects real boards write (tests/testing/list_dialects).
class ListDialectsTest : public FilesBbsReaderTest {
  protected:
    // Writes the dialect lists into the fixture's folder before each test, under the names used as
    // case labels.
    void SetUp() override { testing::writeListDialects(dir_.path()); }
};

TEST_F(ListDialectsTest, KnownFactsOfEachList) {
    const Settings bar{.continuationChar = '|', .continuationColumn = 31};
    std::string many = "Start";
    for (int i = 0; i < 20; ++i) many += "\n" + std::string(99, static_cast<char>('a' + i));
    // "Start" (5) plus 20 lines of 1 + 99 characters plus 1 + 41 makes 2047, the description
    // limit, so later continuation lines of MANY.ZIP are consumed without being added.
    many += "\n" + std::string(41, 'u');  // the description is full at 2,047
    // clang-format off
    const std::vector<ListCase> cases = {
        {"BOX.BBS", {}, "",
         {{"ARJ.EXE", "Archiver"}, {"LHA.EXE", "Another archiver"}}},
        {"COUNTERS.BBS", bar, "",
         {{"175B917A.ZIP",
           "[0]              RBBS-PC 17.5\xe1 Wide Area BETA\n"
           "contains RBBS-PC.EXE optimized for\nAT-class machines"},
          {"PCBFIX.ZIP", "[12]             Fixes for PCBoard \n"},
          {"NOTES.TXT", "[3]              No continuation"}}},
        {"DATES.BBS", {.continuationChar = '|', .continuationColumn = 31, .dateFormat = 0}, "",
         {{"10VIDEOS.ZIP", "Top Ten Movie Video Rental Bulletin\ngenerator.", 1, k1993_12_04,
           7027},
          {"1LPPL110.ZIP", "Oneliners v1.10", 1, k1993_06_19, 7899},
          {"Y2K.ZIP", "After the turn", 1, k2000_01_02, 512},
          {"NEWER.ZIP", "12345  01-15-2024  Four-digit year", 1, 0, 0},
          {"CP/M", "Heading with a slash", 1, k1985_03_04, 100}}},
        {"CTRLZ.BBS", {}, "",
         {{"ONE.ZIP", "First"}, {"TWO.ZIP", "Second"}, {"THREE.ZIP", "Third"}}},
        {"BLANKS.BBS", {}, "",
         {{"FIRST.ZIP", "Tab before the text\n\n\n    Indented beyond the column"},
          {"SECOND.ZIP", "Name only below"},
          {"THIRD.ZIP", ""},
          {"LAST.ZIP", "No line feed"}}},
        {"LONG.BBS", {}, "",
         {{"LONG.ZIP", std::string(1014, 'x')},  // the line buffer keeps 1,023
          {"NEXT.ZIP", "Read whole"},
          {"MANY.ZIP", many},
          {"AFTER.ZIP", "After the long one"}}},
    };
    // clang-format on
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the file name and the case's list text is unused.
        const Listing listing = readList(std::string("L:\\") + c.label, c.settings);
        EXPECT_EQ(listing.end, 1);
        EXPECT_EQ(listing.entries, c.expected);
    }
}

TEST_F(ListDialectsTest, EveryListReadsToTheEndUnderEverySetting) {
    expectEveryListReadsToTheEnd(dir_.path(), "L:\\");
}

// The real lists of the folder named by TARNEL_SHARED_LISTS, read through drive S.
class SharedListsTest : public FilesBbsReaderTest {
  protected:
    // Without a configured folder the test is skipped before drive S is mapped. The optional lets
    // the mapping be built only when the folder is known.
    void SetUp() override {
        const auto shared = testing::sharedListsFolder();
        if (!shared) GTEST_SKIP() << testing::kSharedListsUnset;
        folder_ = *shared;
        shared_.emplace('S', folder_);
    }
    const std::filesystem::path& folder() const { return folder_; }

    std::filesystem::path folder_;
    std::optional<DriveMapping> shared_;
};

TEST_F(SharedListsTest, KnownFactsOfEachList) {
    struct Row {
        const char* file;
        Settings settings;
        std::size_t count;
        // Count is the exact number of entries, and only the listed indexes are compared.
        std::vector<std::pair<int, Entry>> entries;  // index from the end when negative
    };
    const Settings bar{.continuationChar = '|', .continuationColumn = 31};
    // clang-format off
    const std::vector<Row> rows = {
        {"BFDS__FILES.BBS",
         {.continuationColumn = 33},
         842,
         {{0,
           {"2all.zip",
            "12/15/2010 06:34 PM  11258 Bytes\n2all v1.00\n"
            "The premise behind this program is simple,\n"
            "everyone has their favorite archiving program\n"
            "and I thought it was about time that there\n"
            "was a conversion program that would handle\n"
            "them all and any future archivers that may\ncome along."}},
          {-1,
           {"zutils02.zip",
            "12/15/2010 08:43 PM  53958 Bytes\n"
            "A collection of tiny utilities:\n"
            "ZCode - en/decoding files\n"
            "ZImage- read/write image files\n"
            "ZLock - locking utility\n"
            "ZPart - save/restore/modify the Partition\n"
            "table of a HD\n"
            "ZSlow - slow down a PC (for older games)\n"
            "Shareware (25 US$ / 35,- DM), updates free.\n"
            "ZVladescu, Koelnerstr.357, D-dorf, Germany\n"
            "EMail: vladescu@mail.rz.uni-duesseldorf.de"}}}},
        {"EDandD__FILES.BBS",
         {},
         3,
         {{0, {"Version", "1.02 Beta. A great D&D Kill"}},
          {1, {"em'", "type door game, with lots of ANSIs"}},
          {2, {"and", "Options! Multi-Node Compatible."}}}},
        {"RG119SRC__FILES.BBS",
         {},
         54,
         {{0, {"The", "Renegade BBS Batch Download File Listing\n"}},
          {1, {"RG0930F", ".ZIP  -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n"}},
          {2, {"ACTIONS", ".ASC  1"}},
          {-1, {"YOURINFO.ASC", "1\n"}}}},
        {"SuperHackerDocs__FILES.BBS",
         {},
         131,
         {{0, {"386.doc", "80386 processor manual (Russian)"}},
          {-1, {"files.bbs", "Description File"}}}},
        {"crt-css-top20__FILES.BBS",
         {},
         20,
         {{0,
           {"ms-vscode.live-server",
            "Hosts a local server for you to preview your web projects on"}}}},
        {"qa-portfolio__FILES.BBS",
         {},
         20,
         {{0,
           {".github",
            "Templates for Issues and Pull requests. https://docs.github.com/en/communities/"
            "using-templates-to-encourage-useful-issues-and-pull-requests/"
            "about-issue-and-pull-request-templates"}},
          {-1,
           {"sitemap.xml",
            "I couldn't get Google Search Console to display anything other than 'Sitemap "
            "could not be read` for it'."}}}},
        {"process_file_desc__README_excerpt_nightowl14_bbsutil.txt",
         bar,
         2,
         {{0,
           {"175B917A.ZIP",
            "[0]              RBBS-PC 17.5\xc3\xa1-Wide Area BETA Release.\n"
            "Wide-Area-BETA UPDATE to RBBS-PC 17.4 This\n"
            "file contains RBBS-PC.EXE optimized for\n"
            "AT-Class machines (80286 and better)"}},
          {1,
           {"175B917C.ZIP",
            "[0]              RBBS-PC 17.5\xc3\xa1-Wide Area BETA Release.\n"
            "Wide-Area-BETA UPDATE to RBBS-PC 17.4 This\n"
            "file contains the new CONFIG.EXE Includes an\n"
            "editable on-line help file. Officially\n"
            "Authorized by Ken Goosens. "}}}},
        {"process_file_desc__README_excerpt_pcboard_dir_sizes_dates.txt",
         {.continuationChar = '|', .continuationColumn = 31, .dateFormat = 0},
         3,
         {{0,
           {"10VIDEOS.ZIP", "Top Ten Movie Video Rental Bulletin\ngenerator.", 1, k1993_12_04,
            7027}},
          {1,
           {"1LPPL110.ZIP",
            "Oneliners v1.10; PPL Version Displays\n"
            "oneliners to user, asks if he would like to\n"
            "add one, shows node display. Displays Last\n"
            "Few Callers. For use with PCBoard 15.0",
            1, k1993_06_19, 7899}},
          {2,
           {"3DTIME11.ZIP",
            "3DTIME11; 3D Time Log is designed to do one\n"
            "simple task, keep track of the elapsed time\n"
            "spent in a door or hook. 3D Time Log appends\n"
            "the elapsed time info to a file named in the\n"
            "same directory it is executed from.",
            1, k1993_10_09, 26983}}}},
        {"TotalCommander__App_Plugins_wdx_files.bbs",
         bar,
         1,
         {{0,
           {"WDX_NL~1",
            "URL: http://ghisler.fileburst.com/content/wdx_nlinfo.rar\n"
            "????????: 32+64 bit Plugin for\n"
            "displaying information about NTFS hard\n"
            "links and reparse points (junctions,\n"
            "mount points and so on). Source\n"
            "available."}}}},
        {"clockwork__Files.bbs", {}, 1, {{0, {"alarmout.bmp", ""}}}},
        {"zx-spectrum__files.bbs", {}, 0, {}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const Listing listing = readList(std::string("S:\\") + row.file, row.settings);
        EXPECT_EQ(listing.end, 1);
        ASSERT_EQ(listing.entries.size(), row.count);
        for (const auto& [index, entry] : row.entries) {
            // A negative index counts from the end: -1 with count 842 selects 841.
            const std::size_t at = index >= 0 ? index : row.count + index;
            SCOPED_TRACE(at);
            EXPECT_EQ(listing.entries[at], entry);
        }
    }
}

// With column 33 the 6249 lines split into 842 entry lines and 5407 continuation lines. The total
// of line feeds over all descriptions must match that, so every continuation line was joined. Each
// name must end in ".zip" in any case.
TEST_F(SharedListsTest, BfdsJoinsEveryContinuationLine) {
    const Listing listing = readList("S:\\BFDS__FILES.BBS", {.continuationColumn = 33});
    ASSERT_EQ(listing.entries.size(), 842u);
    // 6,249 lines, of which 842 are entry lines: every other line is joined.
    std::size_t joined = 0;
    bool indentedLineKept = false;
    for (const Entry& e : listing.entries) {
        SCOPED_TRACE(e.name);
        joined +=
            static_cast<std::size_t>(std::count(e.description.begin(), e.description.end(), '\n'));
        ASSERT_GE(e.name.size(), 5u);
        std::string suffix = e.name.substr(e.name.size() - 4);
        for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(suffix, ".zip");
        if (e.name == "rfw100r3.zip") {
            // A line indented by 34 under column 33 keeps 34 - 33 = 1 blank before its text.
            indentedLineKept =
                e.description.find("\n For min.& max. free memory\n") != std::string::npos;
        }
    }
    EXPECT_EQ(joined, 6249u - 842u);
    EXPECT_TRUE(indentedLineKept) << "the line indented by 34 keeps one blank";

    // Its size-and-date column is no pair in any format: the text stays whole.
    for (std::int16_t format : {0, 1, 2, 3}) {
        SCOPED_TRACE(format);
        const Listing withPairs =
            readList("S:\\BFDS__FILES.BBS", {.continuationColumn = 33, .dateFormat = format});
        ASSERT_EQ(withPairs.entries.size(), listing.entries.size());
        for (std::size_t i = 0; i < listing.entries.size(); ++i) {
            Entry expected = listing.entries[i];
            expected.size = 0;
            EXPECT_EQ(withPairs.entries[i], expected);
        }
    }
}

TEST_F(SharedListsTest, EveryFileReadsToTheEndUnderEverySetting) {
    // The same invariants as for the dialect lists, applied to the shared folder through drive S.
    expectEveryListReadsToTheEnd(folder(), "S:\\");
}

}  // namespace
}  // namespace tarnel
