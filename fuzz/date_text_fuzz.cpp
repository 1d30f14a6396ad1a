// Date text under every format number. The first input byte chooses the format
// ('0' to '3' those formats, any other byte its signed value: 255's stand-in -1,
// 'd' 100 and so on); the rest is the text. With TZ=UTC0 a date must be a midnight
// from 1980 to 2079, and writing that day back as text in the format must read as
// the same day.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "filelist/date_text.h"
#include "fuzz_support.h"

namespace {

constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr std::uint32_t k1980 = 315532800;   // 1980-01-01 00:00:00 UTC
constexpr std::uint32_t k2080 = 3471292800;  // 2080-01-01 00:00:00 UTC

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int format =
        data[0] >= '0' && data[0] <= '3' ? data[0] - '0' : static_cast<std::int8_t>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::uint32_t seconds = tarnel::parseDateText(text, format);
    if (seconds == 0) return 0;
    FUZZ_CHECK(seconds % kSecondsPerDay == 0);
    FUZZ_CHECK(seconds >= k1980 && seconds < k2080);

    const std::time_t time = seconds;
    std::tm day{};
    FUZZ_CHECK(::gmtime_r(&time, &day) != nullptr);
    const int yy = day.tm_year % 100;
    const int mm = day.tm_mon + 1;
    const int dd = day.tm_mday;
    char again[16];
    switch (format) {
        case 1:
            std::snprintf(again, sizeof again, "%02d-%02d-%02d", dd, mm, yy);
            break;
        case 2:
            std::snprintf(again, sizeof again, "%02d-%02d-%02d", yy, mm, dd);
            break;
        case 3:
            std::snprintf(again, sizeof again, "%02d%02d%02d", yy, mm, dd);
            break;
        default:
            std::snprintf(again, sizeof again, "%02d-%02d-%02d", mm, dd, yy);
            break;
    }
    FUZZ_CHECK(tarnel::parseDateText(again, format) == seconds);
    return 0;
}
