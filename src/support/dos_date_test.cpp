#include "support/dos_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_fs.h"
#include "testing/civil_date.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using testing::daysFromCivil;
using testing::ScopedEnv;

struct Civil {
    int year, month, day, hour, minute, second;
};

std::int64_t civilSeconds(const Civil& c) {
    return daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

DosStamp makeStamp(const Civil& c) {
    return DosStamp{static_cast<std::uint16_t>(c.day | c.month << 5 | (c.year - 1980) << 9),
                    static_cast<std::uint16_t>(c.second / 2 | c.minute << 5 | c.hour << 11)};
}

Civil civilOf(DosStamp s) {
    return Civil{1980 + (s.date >> 9), (s.date >> 5) & 0x0F, s.date & 0x1F,
                 s.time >> 11,         (s.time >> 5) & 0x3F, 2 * (s.time & 0x1F)};
}

std::string describe(DosStamp s) {
    const Civil c = civilOf(s);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    return text;
}

// The local offset from UTC at an instant, in seconds east, through the C library.
// The zone's offset as the platform gives it (on Linux the C library's; on Windows
// TZ's rules, which the C runtime there does not read).
std::int64_t localOffset(std::int64_t t) {
    return platform::localTimeOf(t).value().offset;
}

TEST(DosDateTest, KnownInstantsInUtc) {
    ScopedEnv tz("TZ", "UTC0");
    struct Row {
        Civil civil;
        std::uint32_t seconds;
    };
    const Row rows[] = {
        {{1980, 1, 1, 0, 0, 0}, 315532800u},
        {{1999, 12, 31, 23, 59, 58}, 946684798u},
        {{2000, 2, 29, 12, 34, 56}, 951827696u},
        {{2038, 1, 19, 3, 14, 8}, 2147483648u},  // beyond signed 32-bit seconds
        {{2100, 3, 1, 0, 0, 0}, 4107542400u},    // 2100 is no leap year
        {{2106, 2, 7, 6, 28, 14}, 4294967294u},  // the last even second of the range
    };
    for (const Row& row : rows) {
        const DosStamp stamp = makeStamp(row.civil);
        SCOPED_TRACE(describe(stamp));
        EXPECT_EQ(stampToSeconds(stamp), row.seconds);
        EXPECT_EQ(stampToSeconds(stamp.date, stamp.time), row.seconds);
        EXPECT_EQ(secondsToStamp(row.seconds), stamp);
        EXPECT_EQ(civilSeconds(row.civil), row.seconds);
    }
}

TEST(DosDateTest, EmptyStampAndZeroSeconds) {
    for (const char* zone : {"UTC0", "EST5EDT"}) {
        SCOPED_TRACE(zone);
        ScopedEnv tz("TZ", zone);
        EXPECT_EQ(stampToSeconds(0, 0), 0u);
        EXPECT_EQ(secondsToStamp(0), DosStamp{});
        EXPECT_TRUE(secondsToStamp(0).empty());
        // A date word of 0 with a time is not the empty stamp: day 0 of month 0 of
        // 1980 is 1979-11-30.
        EXPECT_NE(stampToSeconds(0, 1), 0u);
    }
}

// Conversions are remembered by moment; a change of zone forgets them, also back and
// forth between the same moments.
TEST(DosDateTest, AChangeOfZoneIsSeenByTheNextConversion) {
    const auto moment = static_cast<std::uint32_t>(civilSeconds({2001, 7, 4, 12, 0, 0}));
    for (int round = 0; round < 2; ++round) {
        {
            ScopedEnv tz("TZ", "UTC0");
            EXPECT_EQ(describe(secondsToStamp(moment)), "2001-07-04 12:00:00");
        }
        {
            ScopedEnv tz("TZ", "EST5EDT");
            EXPECT_EQ(describe(secondsToStamp(moment)), "2001-07-04 08:00:00");
        }
    }
}

TEST(DosDateTest, OddSecondsRoundDownAndFieldsCarryOver) {
    ScopedEnv tz("TZ", "UTC0");
    const std::uint32_t base = 315532800u;  // 1980-01-01 00:00:00
    EXPECT_EQ(secondsToStamp(base + 1), secondsToStamp(base));
    EXPECT_EQ(secondsToStamp(base + 59), makeStamp({1980, 1, 1, 0, 0, 58}));

    struct Row {
        std::uint16_t date, time;
        Civil normalised;
    };
    const auto date = [](int y, int m, int d) {
        return static_cast<std::uint16_t>(d | m << 5 | (y - 1980) << 9);
    };
    const auto time = [](int h, int mi, int halfSeconds) {
        return static_cast<std::uint16_t>(halfSeconds | mi << 5 | h << 11);
    };
    const Row rows[] = {
        {date(2000, 3, 0), time(0, 0, 0), {2000, 2, 29, 0, 0, 0}},
        {date(1999, 13, 1), time(0, 0, 0), {2000, 1, 1, 0, 0, 0}},
        {date(1999, 2, 31), time(0, 0, 0), {1999, 3, 3, 0, 0, 0}},
        {date(1999, 12, 31), time(24, 0, 0), {2000, 1, 1, 0, 0, 0}},
        {date(1999, 12, 31), time(23, 60, 0), {2000, 1, 1, 0, 0, 0}},
        {date(1999, 12, 31), time(23, 59, 30), {2000, 1, 1, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(DosStamp{row.date, row.time}));
        EXPECT_EQ(stampToSeconds(row.date, row.time), civilSeconds(row.normalised));
    }
}

TEST(DosDateTest, StampsBeyondTheRangeOfSecondsSaturate) {
    ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(stampToSeconds(makeStamp({2106, 2, 7, 6, 28, 16})), 0xFFFFFFFFu);
    EXPECT_EQ(stampToSeconds(makeStamp({2107, 12, 31, 23, 59, 58})), 0xFFFFFFFFu);
}

TEST(DosDateTest, DaylightSavingChangesInEst5Edt) {
    ScopedEnv tz("TZ", "EST5EDT");
    const auto utc = [](Civil c) { return static_cast<std::uint32_t>(civilSeconds(c)); };

    // Plain instants in winter and summer.
    EXPECT_EQ(stampToSeconds(makeStamp({2021, 1, 15, 12, 0, 0})), utc({2021, 1, 15, 17, 0, 0}));
    EXPECT_EQ(stampToSeconds(makeStamp({2021, 7, 1, 12, 0, 0})), utc({2021, 7, 1, 16, 0, 0}));
    EXPECT_EQ(stampToSeconds(makeStamp({1999, 12, 31, 0, 0, 0})), 946616400u);

    // Spring forward on 2021-03-14: 02:00 to 02:59 local does not exist.
    EXPECT_EQ(secondsToStamp(utc({2021, 3, 14, 6, 59, 58})), makeStamp({2021, 3, 14, 1, 59, 58}));
    EXPECT_EQ(secondsToStamp(utc({2021, 3, 14, 7, 0, 0})), makeStamp({2021, 3, 14, 3, 0, 0}));
    const std::uint32_t missing = stampToSeconds(makeStamp({2021, 3, 14, 2, 30, 0}));
    EXPECT_TRUE(missing == utc({2021, 3, 14, 6, 30, 0}) || missing == utc({2021, 3, 14, 7, 30, 0}))
        << missing;
    const DosStamp shifted = secondsToStamp(missing);
    EXPECT_TRUE(shifted == makeStamp({2021, 3, 14, 1, 30, 0}) ||
                shifted == makeStamp({2021, 3, 14, 3, 30, 0}))
        << describe(shifted);

    // Fall back on 2021-11-07: 01:00 to 01:59 local exists twice.
    const std::uint32_t firstTime = utc({2021, 11, 7, 5, 30, 0});   // 01:30 EDT
    const std::uint32_t secondTime = utc({2021, 11, 7, 6, 30, 0});  // 01:30 EST
    EXPECT_EQ(secondsToStamp(firstTime), makeStamp({2021, 11, 7, 1, 30, 0}));
    EXPECT_EQ(secondsToStamp(secondTime), makeStamp({2021, 11, 7, 1, 30, 0}));
    const std::uint32_t twice = stampToSeconds(makeStamp({2021, 11, 7, 1, 30, 0}));
    EXPECT_TRUE(twice == firstTime || twice == secondTime) << twice;
    EXPECT_EQ(secondsToStamp(utc({2021, 11, 7, 5, 59, 58})), makeStamp({2021, 11, 7, 1, 59, 58}));
    EXPECT_EQ(secondsToStamp(utc({2021, 11, 7, 6, 0, 0})), makeStamp({2021, 11, 7, 1, 0, 0}));
    EXPECT_EQ(stampToSeconds(makeStamp({2021, 11, 7, 2, 0, 0})), utc({2021, 11, 7, 7, 0, 0}));
}

struct Zone {
    const char* tz;
    std::optional<std::int64_t> fixedOffset;  // seconds east of UTC, for zones without DST
};

const Zone kZones[] = {
    {"UTC0", 0},
    {"EST5EDT", std::nullopt},
    {"AEST-10AEDT,M10.1.0,M4.1.0/3", std::nullopt},
    {"NPT-5:45", 5 * 3600 + 45 * 60},
    {"LINT-14", 14 * 3600},
};

// Checks one local stamp made from a real instant: back to seconds and to the stamp
// again. In an hour that exists twice the seconds may be the other instance.
::testing::AssertionResult roundTrips(std::int64_t t, const Zone& zone) {
    const std::uint32_t even = static_cast<std::uint32_t>(t & ~std::int64_t{1});
    const DosStamp stamp = secondsToStamp(static_cast<std::uint32_t>(t));
    const std::uint32_t back = stampToSeconds(stamp);
    if (secondsToStamp(back) != stamp) {
        return ::testing::AssertionFailure() << describe(stamp) << " from " << t
                                             << " comes back as " << describe(secondsToStamp(back));
    }
    if (zone.fixedOffset) {
        if (civilSeconds(civilOf(stamp)) - *zone.fixedOffset != even) {
            return ::testing::AssertionFailure() << describe(stamp) << " is not " << t;
        }
    } else if (back != even && localOffset(back) == localOffset(even)) {
        return ::testing::AssertionFailure()
               << describe(stamp) << " from " << t << " gives " << back;
    }
    return ::testing::AssertionSuccess();
}

TEST(DosDateTest, EveryLocalDateFrom1980To2105RoundTrips) {
    for (const Zone& zone : kZones) {
        SCOPED_TRACE(zone.tz);
        ScopedEnv tz("TZ", zone.tz);

        // The first moments of the range, local 1980-01-01.
        for (const Civil c : {Civil{1980, 1, 1, 0, 0, 0}, Civil{1980, 1, 1, 12, 34, 56}}) {
            const DosStamp stamp = makeStamp(c);
            EXPECT_EQ(secondsToStamp(stampToSeconds(stamp)), stamp) << describe(stamp);
        }

        // Steps a little shorter than a day, so that every local date is met and the
        // time of day drifts through all hours.
        const std::int64_t step = 82790;
        const std::int64_t last = civilSeconds({2105, 12, 31, 0, 0, 0});
        std::int64_t previousDay = daysFromCivil(1980, 1, 1);
        for (std::int64_t t = civilSeconds({1980, 1, 2, 0, 0, 0}) + 1; t < last; t += step) {
            const ::testing::AssertionResult result = roundTrips(t, zone);
            if (!result) {
                ADD_FAILURE() << result.message();
                break;
            }
            const Civil c = civilOf(secondsToStamp(static_cast<std::uint32_t>(t)));
            const std::int64_t day = daysFromCivil(c.year, c.month, c.day);
            if (day != previousDay && day != previousDay + 1) {
                ADD_FAILURE() << "local dates jump from day " << previousDay << " to " << day;
                break;
            }
            previousDay = day;
        }
        EXPECT_EQ(previousDay + 1, daysFromCivil(2105, 12, 31));
    }
}

TEST(DosDateTest, DaylightSavingChangeDaysRoundTrip) {
    for (const Zone& zone : kZones) {
        if (zone.fixedOffset) continue;
        SCOPED_TRACE(zone.tz);
        ScopedEnv tz("TZ", zone.tz);

        int changes = 0;
        const std::int64_t end = civilSeconds({2105, 12, 31, 0, 0, 0});
        for (std::int64_t day = civilSeconds({1980, 1, 2, 0, 0, 0}); day < end; day += 86400) {
            if (localOffset(day) == localOffset(day + 86400)) continue;
            // Find the instant of the change to the second.
            std::int64_t before = day;
            std::int64_t after = day + 86400;
            while (after - before > 1) {
                const std::int64_t middle = before + (after - before) / 2;
                (localOffset(middle) == localOffset(before) ? before : after) = middle;
            }
            ++changes;
            const std::int64_t offsetBefore = localOffset(before);
            const std::int64_t offsetAfter = localOffset(after);

            for (std::int64_t t = after - 2 * 3600; t < after + 2 * 3600; t += 62) {
                const ::testing::AssertionResult result = roundTrips(t, zone);
                if (!result) {
                    ADD_FAILURE() << result.message();
                    return;
                }
            }
            // A local time inside the gap of a forward change still gives an instant
            // near the change, never 0.
            if (offsetAfter > offsetBefore) {
                const std::int64_t gapLocal =
                    after + offsetBefore + (offsetAfter - offsetBefore) / 2;
                const std::int64_t days = gapLocal / 86400;
                const std::int64_t secondOfDay = gapLocal % 86400;
                // Civil date of the gap time, from the day count.
                const std::time_t asUtc = static_cast<std::time_t>(days * 86400);
                const std::tm* date = std::gmtime(&asUtc);
                const DosStamp inGap = makeStamp(
                    {date->tm_year + 1900, date->tm_mon + 1, date->tm_mday,
                     static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                     static_cast<int>(secondOfDay % 60)});
                const std::uint32_t seconds = stampToSeconds(inGap);
                EXPECT_NE(seconds, 0u) << describe(inGap);
                EXPECT_LE(std::abs(static_cast<std::int64_t>(seconds) - after), 3600)
                    << describe(inGap);
            }
        }
        // Two changes a year for the whole range.
        EXPECT_GE(changes, 2 * 120) << "the zone's changes were not found";
    }
}

TEST(DosDateTest, HostTimesAreKeptWithinTheStampRange) {
    ScopedEnv tz("TZ", "UTC0");
    const DosStamp first = makeStamp({1980, 1, 1, 0, 0, 0});
    const DosStamp lastStamp = makeStamp({2107, 12, 31, 23, 59, 58});
    struct Row {
        std::int64_t host;
        DosStamp stamp;
    };
    const Row rows[] = {
        {-1, first},
        {0, first},
        {315532799, first},
        {315532800, first},
        {315532803, makeStamp({1980, 1, 1, 0, 0, 2})},
        {civilSeconds({2021, 6, 1, 8, 9, 11}), makeStamp({2021, 6, 1, 8, 9, 10})},
        {civilSeconds({2107, 12, 31, 23, 59, 59}), lastStamp},
        {civilSeconds({2108, 1, 1, 0, 0, 0}), lastStamp},
        {std::int64_t{1} << 40, lastStamp},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(hostTimeToStamp(row.host), row.stamp);
        EXPECT_EQ(hostTimeToSeconds(row.host), stampToSeconds(row.stamp));
    }
    EXPECT_EQ(hostTimeToSeconds(0), 315532800u);
    EXPECT_EQ(hostTimeToSeconds(std::int64_t{1} << 40), 0xFFFFFFFFu);
}

#if !defined(_WIN32)
// The conversions as the C library alone gives them, to hold the fast ones against.
DosStamp libraryStamp(std::int64_t t) {
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&time, &local);
    return DosStamp{
        static_cast<std::uint16_t>(local.tm_mday | (local.tm_mon + 1) << 5 |
                                   ((local.tm_year + 1900 - 1980) & 0x7F) << 9),
        static_cast<std::uint16_t>(local.tm_sec / 2 | local.tm_min << 5 | local.tm_hour << 11)};
}

// True when the local time of t also belongs to another instant (a repeated hour),
// where mktime may give either instant.
bool repeatedLocalTime(std::int64_t t) {
    const DosStamp own = libraryStamp(t);
    for (const std::int64_t shift : {1800, 2700, 3600, 5400, 7200}) {
        if (libraryStamp(t - shift) == own || libraryStamp(t + shift) == own) return true;
    }
    return false;
}

// The moment of a stamp's local time through the C library, as a 32-bit count.
std::uint32_t libraryMoment(DosStamp s) {
    const Civil c = civilOf(s);
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    t.tm_isdst = -1;
    const std::time_t moment = std::mktime(&t);
    if (moment < 0) return 0;
    return static_cast<std::uint32_t>(moment);
}

TEST(DosDateTest, ConversionsAgreeWithTheCLibraryAroundEveryChange) {
    // Zones with changes at midnight, by half an hour, across the date line and with
    // leap seconds (where installed), beside the POSIX rules of the other tests.
    const char* const zones[] = {
        "Europe/Berlin",    "America/Sao_Paulo", "Australia/Lord_Howe", "Pacific/Apia",
        "America/St_Johns", "EST5EDT",           "right/Europe/Berlin", "UTC0"};
    for (const char* zone : zones) {
        if (zone[0] != 'E' && zone[0] != 'U' &&
            !std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone)) {
            continue;
        }
        SCOPED_TRACE(zone);
        ScopedEnv tz("TZ", zone);
        // Moments near every change from 1980 to 2040, and a sweep through all of it.
        std::vector<std::int64_t> moments;
        const std::int64_t start = civilSeconds({1980, 1, 3, 0, 0, 0});
        const std::int64_t end = civilSeconds({2040, 1, 1, 0, 0, 0});
        for (std::int64_t day = start; day < end; day += 86400) {
            if (localOffset(day) != localOffset(day + 86400)) {
                for (std::int64_t t = day - 3 * 86400; t < day + 4 * 86400; t += 997) {
                    moments.push_back(t);
                }
            }
        }
        for (std::int64_t t = start; t < end; t += 86400 * 7 + 4001) moments.push_back(t);

        int failures = 0;
        for (const std::int64_t t : moments) {
            const DosStamp expected = libraryStamp(t);
            if (secondsToStamp(static_cast<std::uint32_t>(t)) != expected ||
                hostTimeToStamp(t) != expected ||
                (!repeatedLocalTime(t) && hostTimeToSeconds(t) != stampToSeconds(expected)) ||
                stampToSeconds(expected) != libraryMoment(expected)) {
                ADD_FAILURE() << "at " << t << ": expected " << describe(expected) << ", got "
                              << describe(secondsToStamp(static_cast<std::uint32_t>(t))) << " / "
                              << describe(hostTimeToStamp(t)) << " / " << hostTimeToSeconds(t)
                              << " for " << stampToSeconds(expected) << " (library "
                              << libraryMoment(expected) << ")";
                if (++failures == 5) break;
            }
        }
    }
}
#else
TEST(DosDateTest, ConversionsAgreeWithTheCLibraryAroundEveryChange) {
    GTEST_SKIP() << testing::kNoGlibcZones;
}
#endif

}  // namespace
}  // namespace tarnel
