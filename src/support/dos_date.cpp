#include "support/dos_date.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/dos_fs.h"
#include "platform/dos_rules.h"

namespace tarnel {

namespace {

DosStamp packStamp(const std::tm& t) {
    DosStamp stamp;
    stamp.date = static_cast<std::uint16_t>(t.tm_mday | (t.tm_mon + 1) << 5 |
                                            ((t.tm_year + 1900 - 1980) & 0x7F) << 9);
    stamp.time = static_cast<std::uint16_t>(t.tm_sec / 2 | t.tm_min << 5 | t.tm_hour << 11);
    return stamp;
}

}  // namespace

namespace {

constexpr std::int64_t kDaySeconds = 86400;

// The calendar date of a count of days since 1970-01-01 (proleptic Gregorian).
struct CivilDate {
    std::int64_t year;
    int month;  // 1-12
    int day;    // 1-31
};

constexpr CivilDate civilFromDays(std::int64_t days) {
    days += 719468;  // from 0000-03-01, so that leap days end the year
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<std::int64_t>(days - era * 146097);
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
    const auto day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}
static_assert(civilFromDays(0).year == 1970 && civilFromDays(0).month == 1);
static_assert(civilFromDays(11016).year == 2000 && civilFromDays(11016).day == 29);

// The broken-down form of a local time given as seconds.
std::tm brokenDown(std::int64_t local) {
    const std::int64_t days = (local >= 0 ? local : local - (kDaySeconds - 1)) / kDaySeconds;
    const auto second = static_cast<int>(local - days * kDaySeconds);
    const CivilDate date = civilFromDays(days);
    std::tm t{};
    t.tm_year = static_cast<int>(date.year - 1900);
    t.tm_mon = date.month - 1;
    t.tm_mday = date.day;
    t.tm_hour = second / 3600;
    t.tm_min = second / 60 % 60;
    t.tm_sec = second % 60;
    return t;
}

bool sameMoment(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

std::tm tmOf(const platform::LocalTime& local) {
    std::tm t{};
    t.tm_year = static_cast<int>(local.year - 1900);
    t.tm_mon = local.month - 1;
    t.tm_mday = local.day;
    t.tm_hour = local.hour;
    t.tm_min = local.minute;
    t.tm_sec = local.second;
    return t;
}

// The broken-down local time of a moment.
std::optional<std::tm> localTm(std::int64_t seconds) {
    const std::optional<platform::LocalTime> local = platform::localTimeOf(seconds);
    if (!local) return std::nullopt;
    return tmOf(*local);
}

// The zone's offset from UTC, by the day. Converting through the platform's local
// time costs half a microsecond a time (on Linux, without TZ, also a look at
// /etc/localtime); a disk-lookup area converts every file's time three times. Over
// days on which the offset stays the same, local time is UTC plus that offset, and
// the calendar sums above are exact.
//
// A moment is taken as settled when the platform gives one and the same offset at
// the start of the day (UTC) two days before its own day, of its own day, of the
// next day and of the day three days after its own, and gives there the very times
// those sums give (which leap-second zones do not). No zone of the time-zone
// database changes its offset twice within five days, so the offset then holds from
// two days before the moment to two days after it: the local time of the moment is
// neither skipped nor repeated, and the platform's momentOfLocal maps it back to the
// moment itself. Moments that are not settled go through the platform as before.
class ZoneDays {
  public:
    std::optional<std::int32_t> settledOffset(std::int64_t t) {
        const std::int64_t day = (t >= 0 ? t : t - (kDaySeconds - 1)) / kDaySeconds;
        if (day < 2 || day + 3 >= static_cast<std::int64_t>(kDays)) return std::nullopt;
        const std::uint64_t zone = platform::timeZoneGeneration();
        if (zone != zone_) {
            states_.fill(0);
            zone_ = zone;
        }

        const auto d = static_cast<std::size_t>(day);
        std::uint8_t& state = states_[d];
        if ((state & kSettledKnown) == 0) {
            const std::optional<std::int32_t> start = startOffset(d);
            const bool settled = start && startOffset(d - 2) == start &&
                                 startOffset(d + 1) == start && startOffset(d + 3) == start;
            state |= kSettledKnown | (settled ? kSettled : 0);
        }
        if ((state & kSettled) == 0) return std::nullopt;
        return offsets_[d];
    }

  private:
    // Days from 1970 that 32-bit seconds reach, and a little more.
    static constexpr std::size_t kDays = std::size_t{1} << 16;
    static constexpr std::uint8_t kStartKnown = 1;    // offsets_ holds the day's start
    static constexpr std::uint8_t kNoOffset = 2;      // local time is no plain offset there
    static constexpr std::uint8_t kSettledKnown = 4;  // kSettled tells the day's answer
    static constexpr std::uint8_t kSettled = 8;

    // The offset at the start of a day, when local time there is UTC plus it.
    std::optional<std::int32_t> startOffset(std::size_t day) {
        std::uint8_t& state = states_[day];
        if ((state & kStartKnown) == 0) {
            const auto t = static_cast<std::int64_t>(day) * kDaySeconds;
            const std::optional<platform::LocalTime> local = platform::localTimeOf(t);
            const bool plain = local && sameMoment(tmOf(*local), brokenDown(t + local->offset));
            offsets_[day] = plain ? local->offset : 0;
            state |= kStartKnown | (plain ? 0 : kNoOffset);
        }
        if ((state & kNoOffset) != 0) return std::nullopt;
        return offsets_[day];
    }

    // Part of the object, so that converting never allocates.
    std::array<std::int32_t, kDays> offsets_{};
    std::array<std::uint8_t, kDays> states_{};
    std::uint64_t zone_ = 0;  // the time-zone generation the days hold
};

ZoneDays& zoneDays() {
    // Made by the thread's first conversion: a thread that never converts (one that
    // only warms caches) carries none of it.
    thread_local std::unique_ptr<ZoneDays> days;
    if (!days) days = std::make_unique<ZoneDays>();
    return *days;
}

// The moment of a local time whose fields are in range, when the offset there is
// settled: then the local time is neither skipped nor repeated, and the platform's
// momentOfLocal would give the same moment. The C library's conversion costs more
// than a microsecond (and, on Linux without TZ, a look at /etc/localtime).
std::optional<std::int64_t> settledMoment(int year, int month, int day, int hour, int minute,
                                          int second) {
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // A day past the month's end needs the platform's normalising.
    const std::int64_t days = platform::daysFromCivil(year, month, day);
    if (platform::daysFromCivil(year, month + 1, 1) <= days) return std::nullopt;
    const std::int64_t local = days * kDaySeconds + hour * 3600 + minute * 60 + second;
    // The offset near the local time read as UTC, then checked at the moment it gives.
    const std::optional<std::int32_t> guess = zoneDays().settledOffset(local);
    if (!guess) return std::nullopt;
    const std::int64_t moment = local - *guess;
    if (zoneDays().settledOffset(moment) != guess) return std::nullopt;
    return moment;
}

}  // namespace

std::uint32_t stampToSeconds(std::uint16_t date, std::uint16_t time) {
    if (date == 0 && time == 0) return 0;
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = (time >> 11) & 0x1F;
    const int minute = (time >> 5) & 0x3F;
    const int second = 2 * (time & 0x1F);
    std::optional<std::int64_t> seconds = settledMoment(year, month, day, hour, minute, second);
    if (!seconds) seconds = platform::momentOfLocal(year, month, day, hour, minute, second);
    if (!seconds || *seconds < 0) return 0;
    if (*seconds > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(*seconds);
}

namespace {

DosStamp convertSeconds(std::uint32_t seconds) {
    if (const auto offset = zoneDays().settledOffset(seconds)) {
        return packStamp(brokenDown(std::int64_t{seconds} + *offset));
    }
    const std::optional<std::tm> local = localTm(seconds);
    if (!local) return {};
    return packStamp(*local);
}

// The stamps of moments met lately. The files of a list share few dates, and every
// list date is the midnight of its day: most conversions are asked before.
class StampMemo {
  public:
    DosStamp stampOf(std::uint32_t seconds) {
        const std::uint64_t zone = platform::timeZoneGeneration();
        if (zone != zone_) {
            slots_.fill({});
            zone_ = zone;
        }
        // By the day: some forty years of midnights each keep a slot of their own.
        Slot& slot = slots_[(seconds / kDaySeconds) & (slots_.size() - 1)];
        if (slot.seconds != seconds) slot = Slot{seconds, convertSeconds(seconds)};
        return slot.stamp;
    }

  private:
    static constexpr int kSlotBits = 14;
    struct Slot {
        std::uint32_t seconds = 0;  // 0: empty, as no moment 0 is asked
        DosStamp stamp{};
    };
    std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
    std::uint64_t zone_ = 0;  // the time-zone generation the slots hold
};

}  // namespace

DosStamp secondsToStamp(std::uint32_t seconds) {
    if (seconds == 0) return {};
    // Made by the thread's first conversion, as the zone's days are.
    thread_local std::unique_ptr<StampMemo> memo;
    if (!memo) memo = std::make_unique<StampMemo>();
    return memo->stampOf(seconds);
}

DosStamp hostTimeToStamp(std::int64_t hostSeconds) {
    std::tm local{};
    if (const auto offset = zoneDays().settledOffset(hostSeconds)) {
        local = brokenDown(hostSeconds + *offset);
    } else {
        if (const std::optional<std::tm> converted = localTm(hostSeconds)) {
            local = *converted;
        } else {
            // Beyond what the host converts (Windows stops at the year 30827): a
            // moment before or after the stamps' range, as its sign says.
            local.tm_year = hostSeconds > 0 ? 2108 - 1900 : 1980 - 1900 - 1;
        }
    }
    if (local.tm_year + 1900 < 1980) {
        return DosStamp{static_cast<std::uint16_t>(1 | 1 << 5), 0};  // 1980-01-01 00:00:00
    }
    if (local.tm_year + 1900 > 2107) {
        // 2107-12-31 23:59:58, the last moment a stamp can hold
        return DosStamp{static_cast<std::uint16_t>(31 | 12 << 5 | 127 << 9),
                        static_cast<std::uint16_t>(29 | 59 << 5 | 23 << 11)};
    }
    return packStamp(local);
}

std::uint32_t hostTimeToSeconds(std::int64_t hostSeconds) {
    if (const auto offset = zoneDays().settledOffset(hostSeconds)) {
        // A settled moment's stamp maps back to the moment itself, to the even second.
        const std::tm local = brokenDown(hostSeconds + *offset);
        if (local.tm_year + 1900 >= 1980 && local.tm_year + 1900 <= 2107) {
            const std::int64_t seconds = hostSeconds - local.tm_sec % 2;
            if (seconds > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
            return static_cast<std::uint32_t>(seconds);
        }
    }
    return stampToSeconds(hostTimeToStamp(hostSeconds));
}

}  // namespace tarnel
