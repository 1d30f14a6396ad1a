/*
 * Tests parseDateText in four ways: a table of texts and formats read under UTC, the same valid
 * texts under several time zones checked for local midnight, a few fixed instants east and west of
 * UTC, and random texts compared with a reference built on sscanf. ScopedEnv sets TZ for the scope
 * of each check, and parseDateText keeps its midnights per thread, so these tests also run the
 * cache across changes of zone.
 */
#include "filelist/date_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/dos_fs.h"
#include "support/dos_date.h"
#include "testing/civil_date.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using testing::daysFromCivil;
using testing::ScopedEnv;

// The seconds since 1970 of UTC midnight on the given day, which is what parseDateText must return
// while TZ is "UTC0".
std::uint32_t midnightUtc(int y, unsigned m, unsigned d) {
    return static_cast<std::uint32_t>(daysFromCivil(y, m, d) * 86400);
}

// One text, the format number it is read with, and the date it must give.
struct DateCase {
    std::string text;
    int format;
    int year;  // 0: the text is no valid date
    unsigned month;
    unsigned day;
};

// Built once and shared by the UTC test and the zone test; the zone test skips the rows with year
// 0.
const std::vector<DateCase>& dateCases() {
    static const std::vector<DateCase> cases = {
        {"12-31-99", 0, 1999, 12, 31},
        {"31.12.99", 1, 1999, 12, 31},
        {"99/12/31", 2, 1999, 12, 31},
        {"991231", 3, 1999, 12, 31},
        {"12-31-99", 255, 1999, 12, 31},
        {"12-31/99", 0, 1999, 12, 31},
        {"12.31-99", 255, 1999, 12, 31},
        {"12 31 99", 0, 0, 0, 0},
        {"12:31:99", 0, 0, 0, 0},
        {"12-31_99", 0, 0, 0, 0},
        {"02-29-00", 0, 2000, 2, 29},
        {"02-29-01", 0, 0, 0, 0},
        {"02-29-96", 0, 1996, 2, 29},
        {"02-28-01", 0, 2001, 2, 28},
        {"04-31-99", 0, 0, 0, 0},
        {"04-30-99", 0, 1999, 4, 30},
        {"13-01-99", 0, 0, 0, 0},
        {"00-10-99", 0, 0, 0, 0},
        {"10-00-99", 0, 0, 0, 0},
        {"01-32-99", 0, 0, 0, 0},
        {"01-01-80", 0, 1980, 1, 1},
        {"12-31-79", 0, 2079, 12, 31},
        {"06-15-00", 0, 2000, 6, 15},
        // Length decides the form.
        {"12-31-1999", 0, 0, 0, 0},
        {"991231", 0, 0, 0, 0},
        {"12-31-99", 3, 0, 0, 0},
        {"12-31-9", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        // Short fields inside the right length; what follows the third number is
        // not looked at.
        {"1-2-2003", 0, 2020, 1, 2},
        {"1-2-3abc", 0, 2003, 1, 2},
        {"12-31-9x", 0, 2009, 12, 31},
        {"1/2/3456", 1, 2034, 2, 1},
        {"99123A", 3, 1999, 12, 3},
        {"9912AB", 3, 0, 0, 0},
        // White space before a number is skipped; a sign takes one of two places.
        {"\v1-2-03x", 0, 2003, 1, 2},
        {"+1-+2-03", 0, 2003, 1, 2},
        {"-1-02-03", 0, 0, 0, 0},
        {"1--1-003", 0, 0, 0, 0},
        {"12-31--0", 0, 2000, 12, 31},
        {"12-31-+0", 0, 2000, 12, 31},
        {"12-31-+", 0, 0, 0, 0},
        {"x2-31-99", 0, 0, 0, 0},
        {"12-3x-99", 0, 0, 0, 0},
        // A minus sign negates modulo 2^16: the year -1 is 65535, year code 47.
        {"01-01--1", 0, 2027, 1, 1},
        // Format numbers other than 1, 2, 3 read as format 0.
        {"12-31-99", 4, 1999, 12, 31},
        {"12-31-99", -1, 1999, 12, 31},
        // A NUL ends the text as it would end a C string.
        {std::string("12-31-99\0", 9), 0, 1999, 12, 31},
        {std::string("12-3\0-99", 8), 0, 0, 0, 0},
        {std::string("991231\0\0", 8), 3, 1999, 12, 31},
    };
    return cases;
}

TEST(ParseDateTextTest, ReadsEachFormatInUtc) {
    ScopedEnv tz("TZ", "UTC0");
    for (const DateCase& c : dateCases()) {
        SCOPED_TRACE("\"" + c.text + "\" format " + std::to_string(c.format));
        // A year of 0 in a row means the text is rejected, so the expected result is 0.
        const std::uint32_t expected = c.year != 0 ? midnightUtc(c.year, c.month, c.day) : 0;
        EXPECT_EQ(parseDateText(c.text, c.format), expected);
    }
}

// One zone with daylight saving in the north and one in the south, one fourteen hours ahead, and
// one with a 45-minute offset.
TEST(ParseDateTextTest, GivesLocalMidnightInEveryZone) {
    const char* zones[] = {"EST5EDT", "AEST-10AEDT,M10.1.0,M4.1.0/3", "LINT-14", "NPT-5:45"};
    for (const char* zone : zones) {
        ScopedEnv tz("TZ", zone);
        for (const DateCase& c : dateCases()) {
            if (c.year == 0) continue;
            SCOPED_TRACE(std::string(zone) + " \"" + c.text + "\"");
            const std::uint32_t seconds = parseDateText(c.text, c.format);
            // Every row that reaches here is valid, so a 0 would mean the text was rejected.
            ASSERT_NE(seconds, 0u);
            // Local time as the platform gives it: the C library's on Linux, TZ's
            // rules on Windows, whose C runtime reads none.
            const auto local = platform::localTimeOf(seconds);
            ASSERT_TRUE(local.has_value());
            EXPECT_EQ(local->year, c.year);
            EXPECT_EQ(local->month, static_cast<int>(c.month));
            EXPECT_EQ(local->day, static_cast<int>(c.day));
            // Hour, minute and second must all be zero. If midnights cached under the previous
            // zone were returned, these checks would fail.
            EXPECT_EQ(local->hour, 0);
            EXPECT_EQ(local->minute, 0);
            EXPECT_EQ(local->second, 0);
        }
    }
}

TEST(ParseDateTextTest, KnownInstantsEastAndWestOfUtc) {
    struct Row {
        const char* zone;
        const char* text;
        std::uint32_t seconds;
    };
    // POSIX TZ offsets count westward. Midnight under EST5 is therefore 5 hours after UTC
    // midnight, or 4 hours under daylight time in July, and zones at -14 or -5:45 come before UTC
    // midnight by that much.
    const Row rows[] = {
        {"EST5EDT", "12-31-99", midnightUtc(1999, 12, 31) + 5 * 3600},
        {"EST5EDT", "07-04-21", midnightUtc(2021, 7, 4) + 4 * 3600},
        {"EST5EDT", "01-01-80", midnightUtc(1980, 1, 1) + 5 * 3600},
        // Midnight of 1980-01-01 at UTC+14 is still well after the start of 1970.
        {"LINT-14", "01-01-80", midnightUtc(1980, 1, 1) - 14 * 3600},
        {"NPT-5:45", "12-31-79", midnightUtc(2079, 12, 31) - (5 * 3600 + 45 * 60)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + row.text);
        ScopedEnv tz("TZ", row.zone);
        EXPECT_EQ(parseDateText(row.text, 0), row.seconds);
    }
}

// The same rules written with the C library's own scanner.
std::uint32_t scannedReference(const std::string& text, int format) {
    // Formats 1, 2 and 3 stay as they are; every other number, 255 included, becomes 0, as
    // parseDateText reads them.
    if (format != 1 && format != 2 && format != 3) format = 0;
    unsigned short first = 0, second = 0, third = 0;
    char sep1 = 0, sep2 = 0;
    if (format == 3) {
        // strlen stops at the first NUL, which matches parseDateText cutting the text there.
        if (std::strlen(text.c_str()) != 6) return 0;
        if (std::sscanf(text.c_str(), "%2hu%2hu%2hu", &first, &second, &third) != 3) return 0;
    } else {
        if (std::strlen(text.c_str()) != 8) return 0;
        // All five items must convert, since a shorter count means a field was missing.
        if (std::sscanf(text.c_str(), "%2hu%c%2hu%c%2hu", &first, &sep1, &second, &sep2, &third) !=
            5) {
            return 0;
        }
        // strchr finds the terminating NUL when asked for 0, so a NUL separator has to be turned
        // away separately.
        if (!std::strchr(".-/", sep1) || !std::strchr(".-/", sep2) || sep1 == 0 || sep2 == 0) {
            return 0;
        }
    }
    unsigned year = 0, month = 0, day = 0;
    // The default case covers both format 2 and the compact format 3, which are both read year,
    // month, day.
    switch (format) {
        case 1:
            day = first, month = second, year = third;
            break;
        case 0:
            month = first, day = second, year = third;
            break;
        default:
            year = first, month = second, day = third;
            break;
    }
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // The leap test uses the scanned year number itself, as parseDateText does, so "00" and "96"
    // allow 29 February.
    const unsigned length = month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
    if (day < 1 || day > length) return 0;
    const unsigned code = (year >= 80 ? year - 80 : year + 20) & 0x7F;
    // Converts straight through stampToSeconds, with no cache in between, so any cached value that
    // differs shows up as a mismatch.
    return stampToSeconds(static_cast<std::uint16_t>(day | month << 5 | code << 9), 0);
}

TEST(ParseDateTextTest, ScansAsTheStandardScannerDoes) {
    ScopedEnv tz("TZ", "UTC0");
    // Characters that matter to the scan: digits, signs, white space, separators,
    // other bytes. Random texts of the two lengths, and texts built from fields.
    const std::string alphabet = "0123456789012391+- \t\v-./x\xb3";
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    auto pick = [&](const std::string& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 100000; ++i) {
        const std::size_t length = i % 2 == 0 ? 6 : 8;
        std::string text;
        for (std::size_t j = 0; j < length; ++j) text += pick(alphabet);
        texts.push_back(text);
    }
    // Texts built from fields: 1 or 2 digits each, sometimes led by white space or a sign.
    // Whenever i is a multiple of 3 there are no separators, which gives texts in the compact
    // form.
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        for (int field = 0; field < 3; ++field) {
            if (random() % 8 == 0) text += pick(" \t\v");
            if (random() % 8 == 0) text += pick("+-");
            const int digits = 1 + static_cast<int>(random() % 2);
            for (int d = 0; d < digits; ++d) text += pick("0123456789");
            if (field < 2 && (i % 3) != 0) text += pick("-./-./ x");
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        for (int format : {0, 1, 2, 3, 255}) {
            // Each text is read in every format, so most texts also meet the length checks of the
            // formats they do not fit.
            const std::uint32_t expected = scannedReference(text, format);
            const std::uint32_t actual = parseDateText(text, format);
            if (actual != expected) {
                ADD_FAILURE() << "\"" << text << "\" format " << format << ": " << actual
                              << ", scanner gives " << expected;
                // Stops at the first mismatch, so a fault gives one message instead of thousands.
                return;
            }
        }
    }
}

}  // namespace
}  // namespace tarnel
