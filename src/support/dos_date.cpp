#include "support/dos_date.h"

#include <ctime>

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

std::uint32_t stampToSeconds(std::uint16_t date, std::uint16_t time) {
    if (date == 0 && time == 0) return 0;
    std::tm t{};
    t.tm_sec = 2 * (time & 0x1F);
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_hour = (time >> 11) & 0x1F;
    t.tm_mday = date & 0x1F;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_year = 80 + (date >> 9);
    t.tm_isdst = -1;  // whether summer time is in force follows from the date itself
    const std::time_t seconds = std::mktime(&t);
    if (seconds < 0) return 0;
    if (static_cast<std::int64_t>(seconds) > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(seconds);
}

DosStamp secondsToStamp(std::uint32_t seconds) {
    if (seconds == 0) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    return packStamp(local);
}

DosStamp hostTimeToStamp(std::int64_t hostSeconds) {
    const std::time_t t = static_cast<std::time_t>(hostSeconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1980) {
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
    return stampToSeconds(hostTimeToStamp(hostSeconds));
}

}  // namespace tarnel
