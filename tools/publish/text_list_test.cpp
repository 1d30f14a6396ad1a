/*
 * Checks the offline list's building blocks against fixed expected text: the entry layout with its
 * size, date and description columns and its wrapping, which files a day window takes, day numbers
 * in both directions, and thousands grouping. The table-driven tests name each case with
 * SCOPED_TRACE, so a failing expectation shows which case broke.
 */
#include "publish/text_list.h"

#include <gtest/gtest.h>

namespace tarnel::publish {
namespace {

// Packs a date the way the DOS date word holds it: years since 1980 from bit 9 up, the month in
// bits 5 to 8, the day in bits 0 to 4, with a zero time word. For 2024-03-01 that is (44 << 9) |
// (3 << 5) | 1 = 22528 + 96 + 1 = 22625.
DosStamp stampOf(int year, unsigned month, unsigned day) {
    return DosStamp{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day), 0};
}

TEST(FormatEntry, ColumnsWrappingAndOfflineFiles) {
    struct Case {
        const char* what;
        PublishedFile file;
        std::string expected;
    };
    // Continuation lines start with 35 blanks, the width up to kDescriptionColumn.
    const std::string under(35, ' ');
    // Each file is given as name, size, offline flag, stamp and description. The width cases
    // follow from 35 columns before the description: 35 + 44 = 79 fits exactly; fifty w's are cut
    // after 44; in the wrap case the first eight words take 39 columns, reaching 74, and adding "
    // iiiii" would reach 80.
    const Case cases[] = {
        {"plain",
         {"CHESS.ZIP", 4096, false, stampOf(2024, 3, 1), "Chess problems"},
         "CHESS.ZIP          4096 2024-03-01 Chess problems\r\n"},
        {"offline, no date",
         {"GONE.ZIP", 0, true, {}, "Not here"},
         "GONE.ZIP        offline            Not here\r\n"},
        {"largest size, twelve-character name",
         {"ABCDEFGH.ZIP", 4294967295u, false, stampOf(2107, 12, 31), "x"},
         "ABCDEFGH.ZIP 4294967295 2107-12-31 x\r\n"},
        {"no description",
         {"A", 1, false, stampOf(1980, 1, 1), ""},
         "A                     1 1980-01-01\r\n"},
        {"continuation lines stay lines, blank ones at the end go",
         {"A", 1, false, {}, "one\n  two\n\n"},
         "A                     1            one\r\n" + under + "  two\r\n"},
        {"wrapped at the last blank inside column 79",
         {"A", 1, false, {}, "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiiii jjjj"},
         "A                     1            aaaa bbbb cccc dddd eeee ffff gggg hhhh\r\n" + under +
             "iiiii jjjj\r\n"},
        {"exactly 79 columns fit",
         {"A", 1, false, {}, std::string(44, 'w')},
         "A                     1            " + std::string(44, 'w') + "\r\n"},
        {"a word longer than the column is cut",
         {"A", 1, false, {}, std::string(50, 'w')},
         "A                     1            " + std::string(44, 'w') + "\r\n" + under +
             std::string(6, 'w') + "\r\n"},
        {"codes left out, CP437 kept",
         {"A", 1, false, {}, "\x1b[1m\xC9\xCD\xBB\x1b[0m\tok"},
         "A                     1            \xC9\xCD\xBB ok\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formatEntry(c.file), c.expected);
    }
}

// A seven-day window ending 2024-03-01 reaches back to 2024-02-24, because February 2024 has 29
// days. An undated file is never taken by this window, while a window of 0 days takes every file,
// undated ones too.
TEST(ListWindow, TakesTheLastDaysTodayIncluded) {
    const CalendarDay today{2024, 3, 1};
    const ListWindow week{7, today};
    struct Case {
        DosStamp stamp;
        bool taken;
    };
    const Case cases[] = {
        {stampOf(2024, 3, 1), true},    // today
        {stampOf(2024, 2, 24), true},   // six days back, across a leap day
        {stampOf(2024, 2, 23), false},  // seven days back
        {stampOf(2024, 3, 2), false},   // tomorrow
        {{}, false},                    // no date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp.date);
        PublishedFile file;
        file.modified = c.stamp;
        EXPECT_EQ(week.takes(file), c.taken);
        // The extra parentheses keep the comma inside the braces from splitting the macro
        // arguments.
        EXPECT_TRUE((ListWindow{0, today}.takes(file)));
    }
}

TEST(CalendarDay, DayNumbersAndText) {
    EXPECT_EQ((CalendarDay{1970, 1, 1}.dayNumber()), 0);
    // 1970 to 2000 is 30 years with 7 leap years, so 2000-01-01 is day 10957; adding 31 and 29
    // gives 11017. One day before that must therefore be the leap day of 2000.
    EXPECT_EQ((CalendarDay{2000, 3, 1}.dayNumber()), 11017);
    EXPECT_EQ(CalendarDay::fromDayNumber(11016).iso(), "2000-02-29");
    EXPECT_EQ(CalendarDay::fromStamp(stampOf(1999, 12, 31)).iso(), "1999-12-31");
}

TEST(GroupedNumber, ThousandsSeparated) {
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(999), "999");
    EXPECT_EQ(groupedNumber(1000), "1,000");
    // The largest 32-bit size needs three separators.
    EXPECT_EQ(groupedNumber(4294967295u), "4,294,967,295");
}

}  // namespace
}  // namespace tarnel::publish
