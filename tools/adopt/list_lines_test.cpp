// The lines of a new entry read back through the list reader give exactly what
// they were made from.
#include "adopt/list_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filelist/files_bbs_reader.h"
#include "testing/temp_dir.h"

namespace tarnel::adopt {
namespace {

// What the reader gave for the first entry, and how many entries it found; a count above 1 would
// mean a continuation line was read as an entry of its own.
struct ReadBack {
    std::string name;
    std::string description;
    std::uint32_t listSize = 0;
    std::uint32_t listDate = 0;
    int entries = 0;
};

// Writes the lines as a list (CR LF) and reads it with the compiler's settings.
ReadBack readBack(const std::vector<std::string>& lines, ContinuationStyle style,
                  std::int16_t dateFormat = -1) {
    testing::TempDir dir;
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    const std::string path = dir.write("FILES.BBS", bytes).string();
    // The sizes 144, 2048 and 1024 are each one more than kMaxListName, kMaxDescription and
    // kMaxListLine; the style is the one the lines were written in, and a dateFormat of -1 is
    // passed unless a test gives one.
    FilesBbsReader reader(path, 144, 2048, 1024, style.character, style.column, dateFormat);
    FileEntry entry;
    ReadBack back;
    // nextEntry is called with true only the first time, and any return other than 0 ends the
    // loop.
    for (int next = reader.nextEntry(entry, true); next == 0;
         next = reader.nextEntry(entry, false)) {
        if (back.entries++ == 0) {
            back.name = entry.name;
            back.description = entry.description;
            back.listSize = entry.listSize;
            back.listDate = entry.listDate;
        }
    }
    return back;
}

// Joins with bare line feeds, the form the reader's description takes across continuation lines,
// as the EntryLines cases expect.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
    return out;
}

// Every accepted word is also read back as the first word of a line, and the reader must return
// the exact name; refused names have nothing to read back.
TEST(ListNameWord, QuotesWhatTheReaderWouldSplitAndRefusesWhatNoLineCanHold) {
    const struct {
        std::string name;
        std::optional<std::string> word;
    } cases[] = {
        {"FILE.ZIP", "FILE.ZIP"},
        {"MY FILE.ZIP", "\"MY FILE.ZIP\""},
        {"say\"hi\".txt", "\"say\"\"hi\"\".txt\""},
        {"\x82t\x82.zip", "\"\x82t\x82.zip\""},  // a line beginning with 0x80 and above is no entry
        {"-X.ZIP", "-X.ZIP"},
        {"CP/M.TXT", "CP/M.TXT"},
        {"TAB\tNAME", std::nullopt},
        {"A\\B.ZIP", std::nullopt},  // the compiler would take A\ for a folder
        {"C:B.ZIP", std::nullopt},
        {std::string(143, 'N'), std::string(143, 'N')},
        {std::string(144, 'N'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listNameWord(c.name), c.word);
        if (!c.word) continue;
        EXPECT_EQ(readBack({*c.word + " text"}, {}).name, c.name);
    }
}

TEST(DescriptionLines, CleansControlsEndsAndTrailingBlanks) {
    // Both ends lose their empty lines, " \x1a" among them once its Ctrl-Z is a blank and cut; the
    // empty line between text stays, as do the tab before Second and the blank that replaced \x01.
    EXPECT_EQ(descriptionLines("\r\n  \r\nFirst\x01line  \r\n\r\n\tSecond\t \r\n \x1a\r\n"),
              (std::vector<std::string>{"First line", "", "\tSecond"}));
    // Bytes of 0x80 and above pass through, so such text comes back byte for byte.
    EXPECT_EQ(descriptionLines("\xC9\xCD\xBB Box\n\xBA \x82t\x82 \xBA"),
              (std::vector<std::string>{"\xC9\xCD\xBB Box", "\xBA \x82t\x82 \xBA"}));
    EXPECT_TRUE(descriptionLines("\r\n \x1a").empty());
    // A carriage return not before a line feed splits nothing: it is a control character and
    // becomes a blank.
    EXPECT_EQ(descriptionLines("a\rb"), (std::vector<std::string>{"a b"}));
}

TEST(EntryLines, ReadBackAsWrittenInEveryStyle) {
    // The art holds a first line of high bytes, an empty line, leading blanks and a leading tab;
    // in the one-line style the empty line drops out and the rest join with single blanks, hence
    // three blanks before indented.
    const std::vector<std::string> art = {"\xC9\xCD\xBB Box art", "", "  indented", "\tTabbed"};
    const struct {
        const char* what;
        ContinuationStyle style;
        std::vector<std::string> description;
        std::string expected;
    } cases[] = {
        {"column 31", {' ', 31}, art, joined(art)},
        {"column 0", {' ', 0}, art, joined(art)},
        {"plus at 29", {'+', 29}, art, joined(art)},
        {"plus at 0", {'+', 0}, art, joined(art)},
        {"no continuation", {' ', -1}, art, "\xC9\xCD\xBB Box art   indented \tTabbed"},
        {"one line", {' ', 31}, {"Just this"}, "Just this"},
        {"none", {' ', 31}, {}, ""},
        {"slash first", {' ', 31}, {"/bin tools", "more"}, "/bin tools\nmore"},
        // On one line nothing keeps the reader from taking the word for flags.
        {"slash first on one line", {' ', -1}, {"/bin tools"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = entryLines("NAME.ZIP", "", c.description, c.style);
        const ReadBack back = readBack(lines, c.style);
        EXPECT_EQ(back.entries, 1);
        EXPECT_EQ(back.name, "NAME.ZIP");
        EXPECT_EQ(back.description, c.expected);
    }
}

TEST(EntryLines, KeepWithinTheReadersLimits) {
    // A line of 1023 and a description of 2047 characters: longer ones are cut
    // before they are written, so the reader keeps everything it is given.
    const std::vector<std::string> big(5, std::string(1500, 'x'));
    for (const ContinuationStyle style :
         {ContinuationStyle{' ', 31}, ContinuationStyle{'+', 29}, ContinuationStyle{' ', -1}}) {
        SCOPED_TRACE(style.column);
        const std::vector<std::string> lines = entryLines("NAME.ZIP", "", big, style);
        std::string written;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), kMaxListLine);
            written += line;
        }
        const ReadBack back = readBack(lines, style);
        EXPECT_LE(back.description.size(), kMaxDescription);
        // Only with continuation lines can 7500 x's reach the 2047 limit; on one line the room
        // after "NAME.ZIP " is 1023 - 8 - 1 = 1014 characters.
        if (style.column != -1) {
            EXPECT_EQ(back.description.size(), kMaxDescription);
        }
        // Every character the reader holds is one that was written.
        EXPECT_EQ(std::count(back.description.begin(), back.description.end(), 'x'),
                  std::count(written.begin(), written.end(), 'x'));
    }
}

TEST(SizeDateWords, EveryDateFormatReadsBack) {
    testing::ScopedEnv tz("TZ", "UTC0");
    const std::uint32_t seconds = 1700000000;  // 2023-11-14 22:13:20
    // The date read back is the midnight beginning that day, 80000 seconds (22:13:20) before
    // seconds.
    const std::uint32_t midnight = 1699920000;
    const struct {
        int format;
        const char* words;
    } cases[] = {{0, "1234 11-14-23"},
                 {1, "1234 14-11-23"},
                 {2, "1234 23-11-14"},
                 {3, "1234 231114"},
                 {7, "1234 11-14-23"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(sizeDateWords(1234, seconds, c.format), std::string(c.words));
        const ReadBack back = readBack({std::string("NAME.ZIP ") + c.words + " Text"}, {},
                                       static_cast<std::int16_t>(c.format <= 3 ? c.format : 255));
        EXPECT_EQ(back.listSize, 1234u);
        EXPECT_EQ(back.listDate, midnight);
        EXPECT_EQ(back.description, "Text");
    }
    // The size refused here is 0xFFFFFFFF, the lowest one sizeDateWords turns away.
    EXPECT_EQ(sizeDateWords(0xFFFFFFFFu, seconds, 0), std::nullopt);
}

}  // namespace
}  // namespace tarnel::adopt
