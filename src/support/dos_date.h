// DOS date and time stamps and their conversion to seconds since 1970, in local
// time following TZ. Seconds are unsigned 32-bit throughout the program (0 means
// "no date"), so they reach February 2106; nothing passes through a signed 32-bit
// time on the way.
#pragma once

#include <cstdint>

namespace tarnel {

// A DOS date word and time word, in this order:
//   date: day in bits 0-4, month in bits 5-8, years since 1980 in bits 9-15
//   time: seconds / 2 in bits 0-4, minutes in bits 5-10, hours in bits 11-15
// Both words 0 stand for "no date".
struct DosStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;

    bool empty() const { return date == 0 && time == 0; }
    friend bool operator==(const DosStamp&, const DosStamp&) = default;
};

// Seconds of the local date and time of a stamp; 0 for the empty stamp. Fields out
// of range carry over as calendar normalisation does. A stamp beyond the reach of
// unsigned 32-bit seconds (after 2106-02-07) gives 0xFFFFFFFF.
std::uint32_t stampToSeconds(std::uint16_t date, std::uint16_t time);
inline std::uint32_t stampToSeconds(DosStamp stamp) {
    return stampToSeconds(stamp.date, stamp.time);
}

// The stamp of a count of seconds in local time; the empty stamp for 0. Odd
// seconds round down to the even second before.
DosStamp secondsToStamp(std::uint32_t seconds);

// A host file time (signed 64-bit seconds since 1970, UTC) as the DOS file system
// would report it: kept within the range a stamp can hold (1980-01-01 00:00:00 to
// 2107-12-31 23:59:58 local), so that a file dated 1970 shows as 1980 rather
// than as a year that wraps around.
DosStamp hostTimeToStamp(std::int64_t hostSeconds);

// The same as seconds: stampToSeconds(hostTimeToStamp(hostSeconds)).
std::uint32_t hostTimeToSeconds(std::int64_t hostSeconds);

}  // namespace tarnel
