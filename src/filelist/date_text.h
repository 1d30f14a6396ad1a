// Dates written as text in the lines of a FILES.BBS list.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnel {

// Date-format numbers: the order of the fields of a date text.
namespace DateFormat {
inline constexpr int MonthDayYear = 0;  // 12-31-99
inline constexpr int DayMonthYear = 1;  // 31-12-99
inline constexpr int YearMonthDay = 2;  // 99-12-31
inline constexpr int Compact = 3;       // 991231
inline constexpr int Default = 255;     // reads as MonthDayYear
}  // namespace DateFormat

// The seconds since 1970 of local midnight at the start of the day that `text`
// names in the given format, or 0 when it names no valid day.
//
// Formats 0 to 2 take exactly 8 characters scanned as "%2hu%c%2hu%c%2hu" with both
// separators among ".-/"; format 3 takes exactly 6 characters scanned as
// "%2hu%2hu%2hu". The scan behaves as the standard scanned input does: white space
// before a number is skipped, a number is an optional sign and digits, at most two
// characters, and ends at the first non-digit; what follows the third number is not
// looked at. Two-digit years 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079.
// The text ends at its first NUL, as a C string would. Any format number other than
// 1, 2 and 3 reads as format 0.
std::uint32_t parseDateText(std::string_view text, int format);

}  // namespace tarnel
