// Time zones written as POSIX TZ rules ("CET-1CEST,M3.5.0,M10.5.0/3"), for hosts
// whose C library does not read them as POSIX says (Windows): the same TZ gives the
// same local times there as on Linux. For the platform files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnel::platform {

class PosixZone {
  public:
    // The zone of a TZ value; nothing when it is no POSIX rule (a zone database
    // name such as "Europe/Berlin" or ":Europe/Berlin", or text that does not parse).
    static std::optional<PosixZone> parse(std::string_view tz);

    // The offset from UTC (east positive) in force at a moment.
    std::int32_t offsetAt(std::int64_t seconds) const;

    // The moment of a local time (seconds counted as if the local clock were UTC).
    // A time that is skipped is read with the offset in force before the change; of
    // a time that comes twice, the one in standard time is taken (as glibc does).
    std::int64_t momentOf(std::int64_t localSeconds) const;

  private:
    struct Rule {
        char kind = 'M';  // 'J': day 1-365 without Feb 29; 'D': day 0-365; 'M': month.week.day
        int day = 0;
        int week = 0;
        int month = 0;
        std::int32_t time = 7200;  // seconds after local midnight
    };

    // The moment of a rule's change in a year, given the offset in force before it.
    static std::int64_t changeAt(const Rule& rule, std::int64_t year, std::int32_t offsetBefore);
    bool summerAt(std::int64_t seconds) const;

    std::int32_t standard_ = 0;  // east positive
    std::int32_t summer_ = 0;
    bool hasSummer_ = false;
    Rule start_;
    Rule end_;
};

}  // namespace tarnel::platform
