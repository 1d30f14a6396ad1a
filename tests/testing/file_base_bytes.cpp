/*
 * Computes what the tests need when checking a compiled file base: seconds since 1970 for a
 * calendar time taken as UTC, and a hex dump that shows where two files differ.
 */
#include "testing/file_base_bytes.h"

#include <chrono>
#include <cstdio>

namespace tarnel::testing {

std::int64_t utcSeconds(const CalendarTime& when) {
    using namespace std::chrono;
    const sys_days day{year{when.year} / month{static_cast<unsigned>(when.month)} /
                       std::chrono::day{static_cast<unsigned>(when.day)}};
    // std::chrono counts whole days, and the time of day is added on top: 2000-03-01 00:00:00 is
    // 11017 days, which is 951868800 seconds.
    return day.time_since_epoch() / seconds{1} + when.hour * 3600 + when.minute * 60 + when.second;
}

std::string hexDump(std::string_view bytes) {
    std::string out;
    char buffer[32];
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        // Each line starts with its offset in at least four hex digits, so the second line starts
        // with "0010:".
        std::snprintf(buffer, sizeof buffer, "%04zx:", line);
        out += buffer;
        std::string text;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                const auto byte = static_cast<unsigned char>(bytes[i]);
                std::snprintf(buffer, sizeof buffer, " %02x", byte);
                out += buffer;
                text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
            } else {
                // A short last line is padded with three spaces per missing byte so that its text
                // column lines up with the lines above.
                out += "   ";
            }
        }
        out += "  " + text + "\n";
    }
    return out;
}

}  // namespace tarnel::testing
