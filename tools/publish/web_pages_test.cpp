/*
 * Checks the size text, page naming when names clash, and that index.html carries area summaries
 * and the compact name index but no file descriptions.
 */
#include "publish/web_pages.h"

#include <gtest/gtest.h>

namespace tarnel::publish {
namespace {

TEST(ReadableSize, BytesThenBinaryUnits) {
    EXPECT_EQ(readableSize(0), "0 B");
    EXPECT_EQ(readableSize(1023), "1023 B");
    EXPECT_EQ(readableSize(1024), "1.0 KiB");
    EXPECT_EQ(readableSize(5000), "4.9 KiB");
    EXPECT_EQ(readableSize(20480), "20 KiB");
    EXPECT_EQ(readableSize(3u << 20), "3.0 MiB");
    // 4294967295 / 1024^3 is 3.99999..., which "%.1f" rounds to "4.0".
    EXPECT_EQ(readableSize(4294967295u), "4.0 GiB");
}

// "Games" lowers to a name already given, so area 1 gets "-1"; in "../../etc" each of the six dots
// and slashes becomes '-'; "GAMES-1" meets the name area 1 was given and gets "-5".
TEST(PageNames, OneNameForEachAreaEvenWhenNamesMeetInLowerCase) {
    PageNames names;
    EXPECT_EQ(names.pageFor("GAMES", 0), "area-games.html");
    EXPECT_EQ(names.pageFor("Games", 1), "area-games-1.html");
    EXPECT_EQ(names.pageFor("UTILS.DOS", 2), "area-utils-dos.html");
    EXPECT_EQ(names.pageFor("../../etc", 3), "area-------etc.html");
    EXPECT_EQ(names.pageFor("\xC9\xCD", 4), "area---4.html");
    EXPECT_EQ(names.pageFor("GAMES-1", 5), "area-games-1-5.html");
}

TEST(IndexPage, HoldsNamesButNoDescriptions) {
    // The test stops here if no converter can be opened.
    std::optional<Cp437ToUtf8> convert = Cp437ToUtf8::open();
    ASSERT_TRUE(convert);
    IndexPage index("Board", CalendarDay{2024, 3, 1}, *convert);
    PublishedArea area;
    area.name = "A<B";
    area.files = {{"FILE0001.ZIP", 1, false, {}, "secret words"},
                  {"FILE0002.ZIP", 2, false, {}, ""},
                  {"\x80X&Y", 3, false, {}, ""}};
    area.totalBytes = 6;
    index.addArea(area, "area-a-b.html");
    PublishedArea empty;
    empty.name = "CD";
    empty.state = PublishedArea::State::NoFiles;
    empty.note = "No compiled file list.";
    index.addArea(empty, "");
    const std::string page = index.finish();
    EXPECT_EQ(page.find("secret"), std::string::npos);
    // Each name shares its first characters with the one before (a digit in base 36).
    EXPECT_NE(page.find("area-a-b.html\tA&lt;B\t0FILE0001.ZIP\t72.ZIP\t0\xC3\x87X&amp;Y\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"area-a-b.html\">A&lt;B</a>"), std::string::npos);
    EXPECT_NE(page.find("<td>CD</td><td><span class=\"note\">No compiled file list.</span>"),
              std::string::npos);
    // Only the first area adds to the totals (1 + 2 + 3 bytes over three files), yet both areas
    // are counted.
    EXPECT_NE(page.find("3 files, <span title=\"6 bytes\">6 B</span> in 2 areas"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnel::publish
