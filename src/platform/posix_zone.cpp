/*
 * Reads a POSIX TZ value into a standard offset, an optional summer offset and two change rules,
 * then answers which offset holds at a UTC moment and which UTC moment a local clock reading
 * names. parse walks the text once through Reader, which only moves forward and fails at the first
 * piece out of range. summerAt alone decides summer time: it places both changes in the moment's
 * standard-time year with changeAt and compares, and offsetAt and momentOf both rest on it.
 */
#include "platform/posix_zone.h"

#include <algorithm>
#include <cctype>

#include "platform/dos_rules.h"

namespace tarnel::platform {

namespace {

constexpr std::int64_t kDay = 86400;

// Gregorian year of a day count from 1970-01-01: the count is moved to start on a March 1 so each
// year ends with its leap day, cut into 400-year eras of 146097 days with floor division, and
// shifted months 10 and 11 (January, February) go to the next year; day 0 gives era 4, year of era
// 369, shifted month 10, so 1970.
std::int64_t yearOfDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    return yearOfEra + era * 400 + (shiftedMonth >= 10 ? 1 : 0);
}

bool isLeap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int monthLength(std::int64_t year, int month) {
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kLengths[month - 1];
}

// A reader of the TZ text.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // A zone name: three or more letters, or any text in angle brackets.
    bool name() {
        if (take('<')) {
            const std::size_t close = text_.find('>', pos_);
            // No closing bracket, or fewer than three characters between the brackets, is no name.
            if (close == std::string_view::npos || close - pos_ < 3) return false;
            pos_ = close + 1;
            return true;
        }
        std::size_t length = 0;
        while (std::isalpha(static_cast<unsigned char>(peek())) != 0) {
            ++pos_;
            ++length;
        }
        return length >= 3;
    }

    // Fails as soon as the value passes max, which also keeps it from overflowing.
    std::optional<int> number(int max) {
        int value = 0;
        std::size_t digits = 0;
        while (std::isdigit(static_cast<unsigned char>(peek())) != 0) {
            value = value * 10 + (text_[pos_++] - '0');
            if (value > max) return std::nullopt;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return value;
    }

    // [+|-]hh[:mm[:ss]] in seconds, hours up to `maxHours`.
    std::optional<std::int32_t> duration(int maxHours) {
        const bool negative = take('-');
        if (!negative) take('+');
        const auto hours = number(maxHours);
        if (!hours) return std::nullopt;
        std::int32_t seconds = *hours * 3600;
        if (take(':')) {
            const auto minutes = number(59);
            if (!minutes) return std::nullopt;
            seconds += *minutes * 60;
            if (take(':')) {
                const auto rest = number(59);
                if (!rest) return std::nullopt;
                seconds += *rest;
            }
        }
        return negative ? -seconds : seconds;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<PosixZone> PosixZone::parse(std::string_view tz) {
    Reader reader(tz);
    PosixZone zone;
    if (!reader.name()) return std::nullopt;
    const auto standard = reader.duration(24);
    if (!standard) return std::nullopt;
    // CET-1 gives -3600 here, so a standard offset of +3600.
    zone.standard_ = -*standard;  // POSIX counts west of Greenwich as positive
    if (reader.atEnd()) return zone;

    if (!reader.name()) return std::nullopt;
    zone.hasSummer_ = true;
    zone.summer_ = zone.standard_ + 3600;
    // A summer offset is read only when something other than the rules follows the name; otherwise
    // summer is one hour ahead of standard.
    if (reader.peek() != ',' && !reader.atEnd()) {
        const auto summer = reader.duration(24);
        if (!summer) return std::nullopt;
        zone.summer_ = -*summer;
    }
    // Without rules, those of the United States since 2007, as glibc takes them.
    zone.start_ = Rule{'M', 0, 2, 3, 7200};
    zone.end_ = Rule{'M', 0, 1, 11, 7200};
    if (reader.atEnd()) return zone;

    // Both rules must follow, each after a comma: a start without an end fails.
    for (Rule* rule : {&zone.start_, &zone.end_}) {
        if (!reader.take(',')) return std::nullopt;
        *rule = Rule{};
        // The reset above gives each rule the default 02:00 local unless a /time follows.
        if (reader.take('M')) {
            const auto month = reader.number(12);
            std::optional<int> week;
            std::optional<int> day;
            if (reader.take('.')) week = reader.number(5);
            if (week && reader.take('.')) day = reader.number(6);
            if (!month || *month < 1 || !week || *week < 1 || !day) return std::nullopt;
            rule->kind = 'M';
            rule->month = *month;
            rule->week = *week;
            rule->day = *day;
        } else if (reader.take('J')) {
            const auto day = reader.number(365);
            if (!day || *day < 1) return std::nullopt;
            rule->kind = 'J';
            rule->day = *day;
        } else {
            const auto day = reader.number(365);
            if (!day) return std::nullopt;
            rule->kind = 'D';
            rule->day = *day;
        }
        if (reader.take('/')) {
            const auto time = reader.duration(167);
            if (!time) return std::nullopt;
            rule->time = *time;
        }
    }
    // Trailing text, even one space, fails the whole value.
    if (!reader.atEnd()) return std::nullopt;
    return zone;
}

std::int64_t PosixZone::changeAt(const Rule& rule, std::int64_t year, std::int32_t offsetBefore) {
    std::int64_t day = daysFromCivil(year, 1, 1);
    switch (rule.kind) {
        case 'J':
            // J never counts February 29, so from day 60 (March 1) on, a leap year is one day
            // later.
            day += rule.day - 1 + (isLeap(year) && rule.day >= 60 ? 1 : 0);
            break;
        case 'D':
            day += rule.day;
            break;
        default: {
            const std::int64_t first = daysFromCivil(year, rule.month, 1);
            const std::int64_t weekday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
            // The first wanted weekday of the month, then week-1 weeks on; week 5, or any week
            // past the month, steps back to the last such weekday. M3.2.0 in 2024: March 1 is a
            // Friday (5), (0-5+7)%7 = 2 gives March 3, one week on March 10.
            std::int64_t date = first + (rule.day - weekday + 7) % 7 + 7 * (rule.week - 1);
            while (date >= first + monthLength(year, rule.month)) date -= 7;
            day = date;
            break;
        }
    }
    // rule.time is wall time under the offset before the change; subtracting that east-positive
    // offset gives UTC, so CET's 02:00 start falls at 01:00 UTC.
    return day * kDay + rule.time - offsetBefore;
}

bool PosixZone::summerAt(std::int64_t seconds) const {
    if (!hasSummer_) return false;
    const std::int64_t local = seconds + standard_;
    const std::int64_t year = yearOfDays(local >= 0 ? local / kDay : (local - kDay + 1) / kDay);
    const std::int64_t start = changeAt(start_, year, standard_);
    const std::int64_t end = changeAt(end_, year, summer_);
    // A start before the end is a northern zone with summer inside the year; otherwise summer
    // wraps the new year and is everything outside the span from end to start.
    if (start < end) return start <= seconds && seconds < end;
    return !(end <= seconds && seconds < start);
}

std::int32_t PosixZone::offsetAt(std::int64_t seconds) const {
    return summerAt(seconds) ? summer_ : standard_;
}

std::int64_t PosixZone::momentOf(std::int64_t localSeconds) const {
    const std::int64_t asStandard = localSeconds - standard_;
    if (!hasSummer_) return asStandard;
    const std::int64_t asSummer = localSeconds - summer_;
    // Each reading is checked under its own offset. For CET, 02:30 on the last Sunday of March is
    // 01:30 UTC as standard, already summer, and 00:30 UTC as summer, still standard, so neither
    // holds.
    const bool standardHolds = !summerAt(asStandard);
    const bool summerHolds = summerAt(asSummer);
    if (standardHolds && summerHolds) return asStandard;  // twice: the standard-time one, as glibc
    if (summerHolds) return asSummer;
    if (standardHolds) return asStandard;
    // Skipped: read with the offset in force before the change.
    return summerAt(asStandard) ? asStandard : asSummer;
}

}  // namespace tarnel::platform
