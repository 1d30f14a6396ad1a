// tarnel-publish run as a sysop runs it: a board compiled by tarnel, then published;
// the lists, the pages and what a browser makes of them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/held_file.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using board::kAreaDiskLookup;
using board::kAreaListSizeDate;
using board::kAreaNotCompiled;
using board::kAreaTypeCd;
using testing::area;
using testing::BoardFixture;
using testing::DriveMapping;
using testing::HeldFile;
using testing::readFile;
using testing::RunOptions;
using testing::runProgram;
using testing::RunResult;
using testing::TempDir;

// TARNEL_BUILD_DIR is a string literal macro, so the program's name is joined to it by literal
// concatenation at compile time.
const fs::path kPublish = TARNEL_BUILD_DIR "/tarnel-publish";
const fs::path kGen = TARNEL_BUILD_DIR "/tarnel-gen";

// ---------------------------------------------------------------------------
// Reading the text lists back

struct ListEntry {
    // The first twelve columns of an entry line, with the spaces trimmed.
    std::string name;
    std::string size;         // the size column: bytes, or "offline"
    std::string date;         // YYYY-MM-DD or empty
    std::string description;  // the lines under the description column, joined by \n
};

// One area as parseList reads it: the heading and the summary are the two lines after a rule of
// '=', and the entries are the lines under the rule of '-' that follows them.
struct ListArea {
    std::string heading;
    std::string summary;  // "3 files, 1,234 bytes" or the area's note
    std::vector<ListEntry> entries;
};

// A whole list. The areas lie between rules of '='. The total is the "Total: " line after the last
// rule, and it stays empty if the list has none.
struct TextList {
    std::vector<std::string> head;  // the lines before the first area
    std::vector<ListArea> areas;
    std::string total;
};

// Only spaces are stripped, not tabs. An empty or all-blank text has no first non-space and gives
// an empty string. For "ab  ", the last non-space is at 1, so the length is 1 - 0 + 1 = 2.
std::string trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Takes a list apart, checking its form on the way: CR LF ends, at most 79 columns.
TextList parseList(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Lines are split on CR LF only. The form checks are EXPECTs, so the parse goes on past a bad
    // line and every fault is reported.
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "the last line has no CR LF";
        // Without a CR LF the rest cannot be split into lines, so the split stops and whatever
        // lines were found are parsed.
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(at, end - at));
        EXPECT_EQ(lines.back().find('\n'), std::string::npos) << "a bare line feed";
        EXPECT_LE(lines.back().size(), 79u) << lines.back();
        // Steps over both bytes of the CR LF.
        at = end + 2;
    }
    // A rule of 78 '=' opens each area and the total; a rule of 78 '-' separates an area's summary
    // from its entries.
    const std::string rule(78, '=');
    TextList list;
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != rule) list.head.push_back(lines[i++]);
    // The blank line before the first area separates; it is not part of the heading.
    EXPECT_TRUE(!list.head.empty() && list.head.back().empty());
    // The guard keeps pop_back off an empty head when the EXPECT above has already failed.
    if (!list.head.empty()) list.head.pop_back();
    while (i < lines.size()) {
        // Each pass of this loop starts at a rule of '='.
        EXPECT_EQ(lines[i], rule);
        ++i;
        // A rule followed by "Total: " closes the list; the total must be its very last line.
        if (i < lines.size() && lines[i].starts_with("Total: ")) {
            list.total = lines[i];
            EXPECT_EQ(i + 1, lines.size()) << "lines after the total";
            break;
        }
        ListArea area;
        // lines.at throws std::out_of_range on a list cut short after a rule, and gtest reports
        // the exception as a failure instead of reading past the end.
        area.heading = lines.at(i++);
        area.summary = lines.at(i++);
        EXPECT_EQ(lines.at(i++), std::string(78, '-'));
        for (; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // An entry block ends at an empty line that comes before a rule or the end of the
            // list. An empty line elsewhere belongs to a description. The ++i steps over the
            // blank, so the outer loop finds the rule at i.
            if (line.empty() && (i + 1 >= lines.size() || lines[i + 1] == rule)) {
                ++i;
                break;
            }
            // A line that starts with a non-space opens an entry. The name is in columns 0–11, the
            // size in 13–22, the date in 24–33, and the description from 35 on. A line of exactly
            // 35 columns has an empty first description line.
            if (!line.empty() && line[0] != ' ') {
                EXPECT_GE(line.size(), 35u) << line;
                area.entries.push_back({trim(line.substr(0, 12)), trim(line.substr(13, 10)),
                                        trim(line.substr(24, 10)),
                                        line.size() > 35 ? line.substr(35) : ""});
            } else {
                // A line that starts with a space or is empty continues the last entry. It must be
                // blank or indented by 35 spaces, so that its text sits under the description
                // column.
                EXPECT_FALSE(area.entries.empty()) << line;
                EXPECT_TRUE(line.empty() || line.starts_with(std::string(35, ' '))) << line;
                // Each continuation adds a "\n" and its text. An empty line adds a bare "\n", so a
                // blank line in a description shows as an empty segment. LONG.ZIP's four lines
                // join this way into the expected text.
                area.entries.back().description += "\n" + (line.empty() ? "" : line.substr(35));
            }
        }
        list.areas.push_back(std::move(area));
    }
    return list;
}

// The words of a text, whatever blanks and line breaks lie between them.
std::vector<std::string> words(std::string_view text) {
    // operator>> splits on any whitespace, so "a  b\r\nc" gives {"a", "b", "c"}. Descriptions can
    // then be compared however the list wrapped them.
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The search restarts one byte past each match, so overlapping matches count: "aa" occurs 3 times
// in "aaaa".
std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Dates around today (the runs use TZ=UTC0)

std::chrono::sys_days today() {
    // system_clock counts UTC time, and floor to days gives the current UTC day, the same day the
    // runs see under TZ=UTC0.
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

// As a list writes it: MM-DD-YY.
std::string listDate(std::chrono::sys_days day) {
    // The year modulo 100 keeps two digits, e.g. 2024-03-01 gives "03-01-24". Sixteen bytes leave
    // room for the eight characters and the NUL.
    const std::chrono::year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%02u-%02d", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()) % 100);
    return text;
}

// E.g. 2024-03-01 gives "2024-03-01", the form the lists' date column and headings use.
std::string isoDate(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// ---------------------------------------------------------------------------
// A small board with every kind of area

constexpr std::string_view kBox = "\xC9\xCD\xBB Box \xB3 caf\x82";  // ╔═╗ Box │ café
// The UTF-8 text the pages must show where the list file holds kBox's bytes. The text list keeps
// kBox's bytes as they are, as the expected WEEK.ZIP entry shows.
constexpr std::string_view kBoxUtf8 = "╔═╗ Box │ café";

// Each test gets a fresh board, written and compiled in SetUp. The published files go to a "pub"
// folder inside the board's root.
class PublishTest : public ::testing::Test {
  protected:
    // The fixture runs tarnel itself, so board_.run compiles the file base that tarnel-publish
    // then reads.
    PublishTest() : board_(TARNEL_BINARY) {}

    void SetUp() override {
        // The dates are relative to today, giving fixed offsets of 0, -6, -7, +1 and -400 days.
        // The window tests depend on these offsets, whatever day the tests run.
        const auto day = today();
        using std::chrono::days;
        // Each line gives a name, a size, a date and a description. The descriptions carry markup
        // characters, escape codes, kBox's bytes, and a text long enough to wrap that ends with an
        // indented continuation line.
        board_.write("D:\\LIST\\FILES.BBS",
                     "TODAY.ZIP 1000 " + listDate(day) + " Uploaded today\r\n" + "WEEK.ZIP 2000 " +
                         listDate(day - days{6}) + " " + std::string(kBox) +
                         "\r\n"
                         "OLD.ZIP 3000 " +
                         listDate(day - days{7}) +
                         " <b>Tom & \"Jerry\"</b> 'quoted'\r\n"
                         "FUTURE.ZIP 4000 " +
                         listDate(day + days{1}) +
                         " \x1b[1;31mRED\x1b[0m text\r\n"
                         "LONG.ZIP 5000 " +
                         listDate(day - days{400}) +
                         " A description long enough to run past the seventy-ninth column of "
                         "the list, so that it wraps\r\n"
                         "                               and a continuation line\r\n");
        // These lines give no size or date, so they come from the disk. HERE.ZIP exists and
        // GONE.ZIP does not, which makes GONE.ZIP appear as "offline".
        board_.write("D:\\DISK\\FILES.BBS",
                     "HERE.ZIP  On the disk\r\nGONE.ZIP  Not on the disk\r\n");
        board_.write("D:\\DISK\\HERE.ZIP", std::string(10, 'x'));
        // A fixed time on the file gives the list a date that does not depend on when the test
        // runs: 2024-03-01.
        board_.setModified("D:\\DISK\\HERE.ZIP", testing::CalendarTime{2024, 3, 1, 12});
        board_.write("D:\\CD\\FILES.BBS", "CDFILE.ZIP On a CD\r\n");
        board_.write("D:\\NOPE\\FILES.BBS", "NOPE.ZIP Not compiled\r\n");
        // The lists and the index show the areas in this order, so the tests index them as 0 LIST,
        // 1 DISK, 2 CD and 3 NOPE.
        board_.writeAreas({area("LIST", "D:\\LIST\\", kAreaListSizeDate, "Listed <files>"),
                           area("DISK", "D:\\DISK\\", kAreaDiskLookup, "On disk"),
                           area("CD", "D:\\CD\\", kAreaTypeCd | kAreaDiskLookup, "A CD-ROM"),
                           area("NOPE", "D:\\NOPE\\", kAreaNotCompiled, "")});
        // The publish runs read what this compile writes, so every test starts from a compiled
        // board.
        const RunResult compiled = board_.run({"-a"});
        ASSERT_EQ(compiled.exitCode, 0) << compiled.out;
    }

    fs::path out() const { return board_.root() / "pub"; }

    // "--out" always comes first, before the test's own arguments. The test's extra environment is
    // added after the defaults. The 60 s timeout can be lowered for a run that is expected to
    // hang.
    RunResult publish(std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        RunOptions options;
        options.args = {"--out", out().string()};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"MAXIMUS", std::string(BoardFixture::kMaximus)},
                       {"TARNEL_DRIVE_C", board_.host("C:").string()},
                       {"TARNEL_DRIVE_D", board_.host("D:").string()},
                       {"TZ", "UTC0"}};
        options.env.insert(options.env.end(), env.begin(), env.end());
        // The run starts in the host folder of drive C:, the same one TARNEL_DRIVE_C names.
        options.workingDirectory = board_.host("C:");
        options.timeout = timeout;
        return runProgram(kPublish, options);
    }

    BoardFixture board_;
};

TEST_F(PublishTest, TheListHoldsEveryRecordOnceWithItsSizeDateAndDescription) {
    const auto day = today();
    const RunResult run = publish({"--title", "Test board"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The four files are ALLFILES.TXT, index.html, area-list.html and area-disk.html. CD and NOPE
    // get no page, as a later test checks.
    EXPECT_EQ(run.out, "4 file(s) written, 0 unchanged, 0 old page(s) removed.\n");
    // If midnight passed during the run, the dates in the list cannot be predicted, so the test
    // skips instead of failing.
    if (isoDate(today()) != isoDate(day)) GTEST_SKIP() << "the day changed during the run";

    const TextList list = parseList(readFile(out() / "ALLFILES.TXT"));
    ASSERT_EQ(list.head.size(), 2u);
    EXPECT_EQ(list.head[0], "Test board");
    EXPECT_EQ(list.head[1], "All files on " + isoDate(day));
    ASSERT_EQ(list.areas.size(), 4u);

    using std::chrono::days;
    const ListArea& listed = list.areas[0];
    EXPECT_EQ(listed.heading, "LIST: Listed <files>");
    // 1000 + 2000 + 3000 + 4000 + 5000 = 15,000, written with a thousands comma.
    EXPECT_EQ(listed.summary, "5 files, 15,000 bytes");
    ASSERT_EQ(listed.entries.size(), 5u);
    // Dates come out as ISO. FUTURE.ZIP's escape codes are gone, leaving "RED text". LONG.ZIP's
    // text is rewrapped within 79 columns, and the continuation line becomes a line of its own.
    const std::vector<std::vector<std::string>> expected = {
        {"TODAY.ZIP", "1000", isoDate(day), "Uploaded today"},
        {"WEEK.ZIP", "2000", isoDate(day - days{6}), std::string(kBox)},
        {"OLD.ZIP", "3000", isoDate(day - days{7}), "<b>Tom & \"Jerry\"</b> 'quoted'"},
        {"FUTURE.ZIP", "4000", isoDate(day + days{1}), "RED text"},
        {"LONG.ZIP", "5000", isoDate(day - days{400}),
         "A description long enough to run past the\nseventy-ninth column of the list, so that it\n"
         "wraps\nand a continuation line"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        EXPECT_EQ(listed.entries[i].name, expected[i][0]);
        EXPECT_EQ(listed.entries[i].size, expected[i][1]);
        EXPECT_EQ(listed.entries[i].date, expected[i][2]);
        EXPECT_EQ(listed.entries[i].description, expected[i][3]);
    }

    // HERE.ZIP's size of 10 is read from the disk, and its date comes from setModified above.
    const ListArea& disk = list.areas[1];
    EXPECT_EQ(disk.heading, "DISK: On disk");
    EXPECT_EQ(disk.summary, "2 files, 10 bytes");
    ASSERT_EQ(disk.entries.size(), 2u);
    EXPECT_EQ(disk.entries[0].size, "10");
    EXPECT_EQ(disk.entries[0].date, "2024-03-01");
    EXPECT_EQ(disk.entries[1].name, "GONE.ZIP");
    EXPECT_EQ(disk.entries[1].size, "offline");
    EXPECT_EQ(disk.entries[1].date, "");
    EXPECT_EQ(disk.entries[1].description, "Not on the disk");

    EXPECT_EQ(list.areas[2].heading, "CD: A CD-ROM");
    EXPECT_EQ(list.areas[2].summary, "Files on a CD-ROM, found through the file index only.");
    EXPECT_TRUE(list.areas[2].entries.empty());
    EXPECT_EQ(list.areas[3].heading, "NOPE");
    EXPECT_EQ(list.areas[3].summary, "This area is not compiled.");
    // 5 + 2 = 7 files and 15,000 + 10 bytes. The offline GONE.ZIP counts as a file but adds no
    // bytes. CD and NOPE count among the 4 areas.
    EXPECT_EQ(list.total, "Total: 7 files, 15,010 bytes in 4 areas");
}

TEST_F(PublishTest, NewFilesTakeExactlyTheDaysOfTheWindow) {
    const auto day = today();
    const RunResult run = publish({"--new", "7"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (isoDate(today()) != isoDate(day)) GTEST_SKIP() << "the day changed during the run";

    const TextList list = parseList(readFile(out() / "NEWFILES.TXT"));
    ASSERT_EQ(list.head.size(), 2u);
    EXPECT_EQ(list.head[1],
              "New files from " + isoDate(day - std::chrono::days{6}) + " to " + isoDate(day));
    // Only areas with new files; today and six days back are in, seven days back and
    // tomorrow are not.
    ASSERT_EQ(list.areas.size(), 1u);
    // TODAY.ZIP's 1000 bytes plus WEEK.ZIP's 2000 bytes make 3,000.
    EXPECT_EQ(list.areas[0].summary, "2 files, 3,000 bytes");
    ASSERT_EQ(list.areas[0].entries.size(), 2u);
    EXPECT_EQ(list.areas[0].entries[0].name, "TODAY.ZIP");
    EXPECT_EQ(list.areas[0].entries[1].name, "WEEK.ZIP");
    EXPECT_EQ(list.total, "Total: 2 files, 3,000 bytes in 1 area");

    // A one-day window holds today only, so WEEK.ZIP drops out.
    ASSERT_EQ(publish({"--new", "1"}).exitCode, 0);
    const TextList one = parseList(readFile(out() / "NEWFILES.TXT"));
    ASSERT_EQ(one.areas.size(), 1u);
    ASSERT_EQ(one.areas[0].entries.size(), 1u);
    EXPECT_EQ(one.areas[0].entries[0].name, "TODAY.ZIP");
}

TEST_F(PublishTest, PagesShowTheTextsConvertedEscapedAndWithoutCodes) {
    ASSERT_EQ(publish({"--title", "Q&A <board>"}).exitCode, 0);
    const std::string page = readFile(out() / "area-list.html");
    EXPECT_NE(page.find(kBoxUtf8), std::string::npos);
    EXPECT_EQ(page.find(kBox), std::string::npos);  // no CP437 byte left
    // All five markup characters are escaped: & as &amp;, < as &lt;, > as &gt;, " as &quot; and '
    // as &#39;.
    EXPECT_NE(page.find("&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; &#39;quoted&#39;"),
              std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find(">RED text<"), std::string::npos);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    EXPECT_NE(page.find("Listed &lt;files&gt;"), std::string::npos);
    EXPECT_NE(page.find(">Q&amp;A &lt;board&gt;</a>"), std::string::npos);
    // 5000 / 1024 = 4.88, shown rounded as 4.9 KiB. The exact byte count goes in the title.
    EXPECT_NE(page.find("<span title=\"5,000 bytes\">4.9 KiB</span>"), std::string::npos);
    // The line break of the continuation line, kept for the page's pre-wrap.
    EXPECT_NE(page.find("so that it wraps\nand a continuation line"), std::string::npos);

    const std::string disk = readFile(out() / "area-disk.html");
    // GONE.ZIP is DISK's second row, so its id is r1. The class "off" marks it offline, and the
    // size cell reads "offline".
    EXPECT_NE(disk.find("<tr id=\"r1\" class=\"off\"><td class=\"f\">GONE.ZIP</td>"
                        "<td class=\"n\" data-l=\"Size\">offline</td>"),
              std::string::npos)
        << disk;

    // Nothing loaded from elsewhere.
    for (const std::string& name : {std::string("index.html"), std::string("area-list.html")}) {
        const std::string text = readFile(out() / name);
        SCOPED_TRACE(name);
        EXPECT_EQ(text.find("src="), std::string::npos);
        EXPECT_EQ(text.find("<link"), std::string::npos);
        EXPECT_EQ(text.find("http"), std::string::npos);
    }

    const std::string index = readFile(out() / "index.html");
    // LIST and DISK have pages, so their names are links; CD and NOPE have none and appear as
    // plain cells, once each.
    for (const char* name : {">LIST</a>", ">DISK</a>", "<td>CD</td>", "<td>NOPE</td>"}) {
        EXPECT_EQ(occurrences(index, name), 1u) << name;
    }
    EXPECT_EQ(index.find("Uploaded today"), std::string::npos);  // no descriptions
    // One tab-separated line per area: the page, the area's name, then the file names in list
    // order, each written after a "0". Descriptions stay out of the index.
    EXPECT_NE(index.find("area-list.html\tLIST\t0TODAY.ZIP\t0WEEK.ZIP\t0OLD.ZIP\t0FUTURE.ZIP"
                         "\t0LONG.ZIP\n"),
              std::string::npos);
    // Areas whose lists hold no entries, or that are not compiled, get no page.
    EXPECT_FALSE(fs::exists(out() / "area-cd.html"));
    EXPECT_FALSE(fs::exists(out() / "area-nope.html"));
}

// Maps each name in the folder to its inode. A file rewritten by a rename gets a new inode, while
// one left alone keeps its old one.
std::map<std::string, ino_t> inodes(const fs::path& folder) {
    std::map<std::string, ino_t> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        out[entry.path().filename().string()] = st.st_ino;
    }
    return out;
}

TEST_F(PublishTest, OnlyChangedFilesAreReplacedAndPagesOfGoneAreasRemoved) {
    ASSERT_EQ(publish({}).exitCode, 0);
    // These inodes are the baseline for checking which files a later run replaces.
    const auto first = inodes(out());
    EXPECT_EQ(first.size(), 4u);  // ALLFILES.TXT, index.html, two area pages

    const RunResult again = publish({});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "0 file(s) written, 4 unchanged, 0 old page(s) removed.\n");
    // A second publish of an unchanged board replaces nothing: every inode is the same.
    EXPECT_EQ(inodes(out()), first);

    // A page of the sysop's own that looks like ours by name stays.
    const std::string mine = "<!DOCTYPE html><title>mine</title>\n";
    TempDir scratch;
    // copy_file writes a new file into the output folder, so area-mine.html is a plain file of the
    // sysop's.
    fs::copy_file(scratch.write("mine", mine), out() / "area-mine.html");
    // What a killed run leaves goes; a file of the sysop's with a like name stays.
    fs::copy_file(scratch.write("half", "<!DOCTYPE"), out() / ".area-gone.html.new");
    fs::copy_file(scratch.write("notes", "notes"), out() / ".notes.new");

    // DISK leaves the board; LIST changes.
    board_.writeAreas({area("LIST", "D:\\LIST\\", kAreaListSizeDate, "Listed <files>")});
    board_.write("D:\\LIST\\FILES.BBS", "ONLY.ZIP 1 01-01-99 The only file\r\n");
    ASSERT_EQ(board_.run({"-a"}).exitCode, 0);
    const RunResult changed = publish({});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    // The three files written are ALLFILES.TXT, index.html and area-list.html; the one page
    // removed is area-disk.html.
    EXPECT_EQ(changed.out, "3 file(s) written, 0 unchanged, 1 old page(s) removed.\n");
    const auto after = inodes(out());
    // The five are those three, area-mine.html and .notes.new.
    EXPECT_EQ(after.size(), 5u);
    EXPECT_FALSE(after.contains("area-disk.html"));
    EXPECT_FALSE(after.contains(".area-gone.html.new"));
    EXPECT_TRUE(after.contains(".notes.new"));
    EXPECT_EQ(readFile(out() / "area-mine.html"), mine);
    EXPECT_NE(after.at("area-list.html"), first.at("area-list.html"));  // replaced whole
    EXPECT_NE(readFile(out() / "area-list.html").find("ONLY.ZIP"), std::string::npos);
}

TEST_F(PublishTest, AFullDiskLeavesTheOldFilesWhole) {
    // A real full disk: a 64 KiB tmpfs as the output folder.
    fs::create_directories(out());
    // Mounting needs privileges the test process may lack; the test then skips.
    if (::mount("tmpfs", out().c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    // The destructor detaches the mount even when an ASSERT returns early. MNT_DETACH lets the
    // unmount go through while the folder is still in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{out()};

    // The first publish fits in 64 KiB, and its files are kept as the bytes the failing run must
    // not damage.
    ASSERT_EQ(publish({}).exitCode, 0);
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(out())) {
        before[entry.path().filename().string()] = readFile(entry.path());
    }

    // Far more than the disk holds.
    std::string list;
    // Each line is about 83 bytes, so 2000 lines make roughly 166,000 bytes of list, well beyond
    // the 64 KiB tmpfs.
    for (int i = 0; i < 2000; ++i) {
        list += "F" + std::to_string(i) + ".ZIP 1 01-01-99 " + std::string(60, 'd') + "\r\n";
    }
    board_.write("D:\\LIST\\FILES.BBS", list);
    ASSERT_EQ(board_.run({"-a"}).exitCode, 0);
    const RunResult full = publish({});
    // The error names the file that failed and carries the system's text for ENOSPC.
    EXPECT_EQ(full.exitCode, 3);
    EXPECT_NE(full.err.find("tarnel-publish: " + (out() / "area-list.html").string()),
              std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;

    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(out())) {
        after[entry.path().filename().string()] = readFile(entry.path());
    }
    // No temporary file left, no file cut short: the two that did not fit are as they
    // were; the small index, which fits once their new bytes are gone, is whole.
    ASSERT_EQ(after.size(), before.size()) << full.err;
    for (const auto& [name, bytes] : after) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(before.contains(name));
        // index.html is written anew, so only its completeness is checked, by its closing tag.
        if (name == "index.html") {
            EXPECT_TRUE(bytes.ends_with("</html>\n"));
        } else {
            EXPECT_EQ(bytes, before.at(name));
        }
    }
}

TEST_F(PublishTest, WaitsWhileTheFileBaseIsBeingCompiled) {
    const DriveMapping drive('C', board_.host("C:"));
    board_.write(BoardFixture::kBusyLock, "");
    // The lock is held for the whole test, so publish keeps waiting until the 3 s timeout kills
    // it. Only its message about waiting can appear, and no list.
    const HeldFile lock(BoardFixture::kBusyLock, std::nullopt);
    ASSERT_TRUE(lock.held());
    const RunResult run = publish({}, {}, std::chrono::seconds(3));
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.err,
              "tarnel-publish: the file base is being compiled; waiting up to 15 minutes\n");
    EXPECT_FALSE(fs::exists(out() / "ALLFILES.TXT"));
}

TEST_F(PublishTest, ExitCodesAndReasons) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        int exitCode;
        std::string errStart;
    };
    // Exit code 1 is for bad arguments and 4 for a missing or unreadable .PRM. std::nullopt takes
    // MAXIMUS out of the environment, as the expected message shows.
    const std::vector<Case> cases = {
        {"unknown option", {"--colour"}, {}, 1, "tarnel-publish: unknown option --colour\nUsage:"},
        {"no days", {"--new", "0"}, {}, 1, "tarnel-publish: --new takes a number of days"},
        {"--new without value", {"--new"}, {}, 1, "tarnel-publish: --new needs a value"},
        {"no .PRM",
         {},
         {{"MAXIMUS", std::nullopt}},
         4,
         "tarnel-publish: MAXIMUS env. var. or -p<file> switch required\n"},
        {"a .PRM that is not there",
         {"-pC:\\MAX\\NONE"},
         {},
         4,
         "tarnel-publish: Error Reading C:\\MAX\\NONE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = publish(c.args, c.env);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.starts_with(c.errStart)) << run.err;
        // A run that stops on its arguments or settings writes nothing to standard output.
        EXPECT_EQ(run.out, "");
    }

    // A damaged .DAT: the other areas are published, the area is named.
    const std::string dat = board_.read("D:\\LIST\\FILES.DAT");
    // Dropping the last byte leaves the .DAT short of a whole record. The run then exits 2, but it
    // still publishes the other areas.
    board_.write("D:\\LIST\\FILES.DAT", dat.substr(0, dat.size() - 1));
    const RunResult damaged = publish({});
    EXPECT_EQ(damaged.exitCode, 2);
    EXPECT_EQ(damaged.err,
              "tarnel-publish: area LIST: D:\\LIST\\FILES.DAT: the .DAT is not a whole number of "
              "records\n");
    const TextList list = parseList(readFile(out() / "ALLFILES.TXT"));
    ASSERT_EQ(list.areas.size(), 4u);
    // The damaged area keeps its place in the list, with a note in place of its entries.
    EXPECT_EQ(list.areas[0].summary, "The list of this area cannot be read.");
    EXPECT_EQ(list.areas[1].entries.size(), 2u);

    // Without the area file nothing can be published, and the run exits 5.
    fs::remove(board_.host("C:\\MAX\\FAREA.DAT"));
    const RunResult noAreas = publish({});
    EXPECT_EQ(noAreas.exitCode, 5);
    EXPECT_EQ(noAreas.err, "tarnel-publish: C:\\MAX\\FAREA.DAT: file not found\n");
}

// ---------------------------------------------------------------------------
// A generated board

struct DatRecord {
    std::string name;
    bool offline = false;
    std::uint32_t size = 0;
    std::string description;
};

// Reads n bytes little-endian from at; n must be at most 4. Each byte goes through unsigned char
// so that high bytes are not sign-extended: bytes 0x34, 0x12 give 0x1234.
std::uint32_t le(std::string_view bytes, std::size_t at, std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}

// The records of an area, read from the record layout alone.
std::vector<DatRecord> readRecords(const fs::path& dat, const fs::path& dmp) {
    const std::string records = readFile(dat);
    const std::string texts = readFile(dmp);
    std::vector<DatRecord> out;
    // Records are 64 bytes each; a partial record at the end is not read.
    for (std::size_t at = 0; at + 64 <= records.size(); at += 64) {
        DatRecord record;
        record.name = records.substr(at, 12);
        // The name ends at its first NUL, or takes all 12 bytes if it has none.
        record.name.resize(record.name.find('\0') == std::string::npos ? 12
                                                                       : record.name.find('\0'));
        // The 2-byte flag word at 14 has bit 0x0002 set for a file that is offline.
        record.offline = (le(records, at + 14, 2) & 0x0002) != 0;
        record.size = le(records, at + 34, 4);
        const std::uint32_t offset = le(records, at + 42, 4);
        // The text starts 2 bytes past its offset. The 2-byte word at the offset is one more than
        // the bytes taken, e.g. a word of 6 takes 5 bytes.
        record.description = texts.substr(offset + 2, le(texts, offset, 2) - 1);
        out.push_back(record);
    }
    return out;
}

TEST(PublishGenerated, EveryRecordOfEveryAreaAppearsOnceInTheListAndOnItsPage) {
    TempDir dir;
    const fs::path board = dir / "board";
    RunOptions gen;
    // A fixed seed gives the same board on every run, so a failure can be repeated.
    gen.args = {board.string(),
                "--areas",
                "4",
                "--files",
                "150",
                "--mix",
                "list:1,disk:1,none:1",
                "--desc",
                "5:200",
                "--continuation",
                "40",
                "--missing",
                "10",
                "--seed",
                "7"};
    ASSERT_EQ(runProgram(kGen, gen).exitCode, 0);
    RunOptions run;
    // The same environment as the fixture's runs: drive C: is the board, and TZ=UTC0.
    run.env = {{"TARNEL_DRIVE_C", board.string()}, {"MAXIMUS", "C:\\MAX\\MAX.PRM"}, {"TZ", "UTC0"}};
    run.args = {"-q", "-a"};
    ASSERT_EQ(runProgram(TARNEL_BINARY, run).exitCode, 0);
    // Publishing reuses the compile's environment and adds only the output folder.
    run.args = {"--out", (dir / "pub").string()};
    const RunResult published = runProgram(kPublish, run);
    ASSERT_EQ(published.exitCode, 0) << published.err;

    const TextList list = parseList(readFile(dir / "pub/ALLFILES.TXT"));
    ASSERT_EQ(list.areas.size(), 4u);
    std::size_t offline = 0;
    for (int a = 0; a < 4; ++a) {
        // The area folders are named A00000 to A00003, while their areas are named AREA00000 to
        // AREA00003 in the list and in the page names.
        const std::string stem = "A0000" + std::to_string(a);
        SCOPED_TRACE(stem);
        const fs::path folder = board / "FILES" / stem;
        const std::vector<DatRecord> records =
            readRecords(folder / "FILES.DAT", folder / "FILES.DMP");
        ASSERT_EQ(records.size(), 150u);
        const ListArea& area = list.areas[static_cast<std::size_t>(a)];
        const std::string name = "AREA0000" + std::to_string(a);
        EXPECT_TRUE(area.heading.starts_with(name + ": ")) << area.heading;
        ASSERT_EQ(area.entries.size(), records.size());
        const std::string page =
            readFile(dir / "pub" / ("area-area0000" + std::to_string(a) + ".html"));
        // One table row per record, no more and no fewer.
        EXPECT_EQ(occurrences(page, "<tr id=\"r"), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const DatRecord& record = records[i];
            const ListEntry& entry = area.entries[i];
            SCOPED_TRACE(record.name);
            EXPECT_EQ(entry.name, record.name);
            // An offline record shows "offline"; any other shows its exact byte count from the
            // record.
            EXPECT_EQ(entry.size, record.offline ? "offline" : std::to_string(record.size));
            // The list rewraps descriptions, so only their words are compared.
            EXPECT_EQ(words(entry.description), words(record.description));
            // Row ids follow record order from r0, and each id appears exactly once.
            EXPECT_EQ(occurrences(page, "<tr id=\"r" + std::to_string(i) + "\""), 1u);
            offline += record.offline ? 1 : 0;
        }
    }
    EXPECT_GT(offline, 0u);  // the board has missing files to show
}

// ---------------------------------------------------------------------------
// In a real browser

std::optional<fs::path> findChromium() {
    // Returns the first executable named "chromium" on PATH, or none. An empty PATH entry gives
    // the bare name, tried against the working directory.
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream dirs{std::string(path)};
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / "chromium";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The document as Chromium has it after running the page's script.
std::string renderedDom(const fs::path& chromium, const fs::path& profile, const std::string& url) {
    // --dump-dom prints the document after the page's script has run. A profile folder of the
    // test's own keeps the browser off the user's settings.
    RunOptions options;
    options.args = {"--headless",     "--disable-gpu",
                    "--no-first-run", "--user-data-dir=" + profile.string(),
                    "--dump-dom",     url};
    // Chromium will not start its sandbox as root, so the sandbox is turned off only then.
    if (::geteuid() == 0) options.args.insert(options.args.begin(), "--no-sandbox");
    options.timeout = std::chrono::seconds(60);
    const RunResult run = runProgram(chromium, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

TEST_F(PublishTest, ABrowserShowsEveryAreaAndEntryAndTheSearchFindsAFile) {
    const std::optional<fs::path> chromium = findChromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it)";
    ASSERT_EQ(publish({}).exitCode, 0);
    TempDir profile;

    // The search term comes in the query string; the page's script fills the results section from
    // it.
    const std::string index = renderedDom(*chromium, profile.path(),
                                          "file://" + (out() / "index.html").string() + "?q=week");
    for (const char* name : {">LIST</a>", ">DISK</a>", "<td>CD</td>", "<td>NOPE</td>"}) {
        EXPECT_EQ(occurrences(index, name), 1u) << name;
    }
    const std::size_t results = index.find("<section id=\"results\">");
    ASSERT_NE(results, std::string::npos) << index;
    const std::string found = index.substr(results, index.find("</section>", results) - results);
    EXPECT_NE(found.find("1 file named like"), std::string::npos) << found;
    // WEEK.ZIP is LIST's second row, so its link ends in #r1.
    EXPECT_NE(found.find("<a href=\"area-list.html#r1\">WEEK.ZIP</a> in LIST"), std::string::npos)
        << found;

    // A wildcard given in the fragment finds all seven files: five in LIST and two in DISK. CD
    // lists none.
    const std::string wild = renderedDom(*chromium, profile.path(),
                                         "file://" + (out() / "index.html").string() + "#q=*.zip");
    EXPECT_NE(wild.find("7 files named like"), std::string::npos);
    EXPECT_NE(wild.find("<a href=\"area-disk.html#r1\">GONE.ZIP</a> in DISK"), std::string::npos);

    const std::string page =
        renderedDom(*chromium, profile.path(), "file://" + (out() / "area-list.html").string());
    for (const char* name : {"TODAY.ZIP", "WEEK.ZIP", "OLD.ZIP", "FUTURE.ZIP", "LONG.ZIP"}) {
        EXPECT_EQ(occurrences(page, std::string("<td class=\"f\">") + name + "</td>"), 1u) << name;
    }
    EXPECT_NE(page.find(kBoxUtf8), std::string::npos);
    // The browser's own serialisation of the escaped text: markup stays text.
    EXPECT_NE(page.find("&lt;b&gt;Tom &amp; \"Jerry\"&lt;/b&gt; 'quoted'"), std::string::npos);
}

}  // namespace
}  // namespace tarnel
