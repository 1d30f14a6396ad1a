// The lines of a new list entry, written so that the list reader gives back
// exactly the name, size, date and description they were made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::adopt {

// What the list reader keeps: a line of 1023 characters, a description of 2047.
inline constexpr std::size_t kMaxListLine = 1023;
inline constexpr std::size_t kMaxDescription = 2047;
inline constexpr std::size_t kMaxListName = 143;

// How continuation lines are written, as the -c switch sets the reader: the blank
// with a column (the column rule) or another character (the character rule);
// column -1 means that the list has no continuation lines.
struct ContinuationStyle {
    char character = ' ';
    int column = 31;
};

// The first word of an entry line for a file name: the name as it is, or in double
// quotes (quotes in it doubled) when it holds a blank or a quote or begins with a
// byte that does not start an entry line. Nothing when no line can give the name
// back: empty, longer than 143 characters, or holding a control character, a
// backslash or a colon (the compiler would take those as a folder or a drive).
std::optional<std::string> listNameWord(std::string_view name);

// The lines of a description text (a FILE_ID.DIZ, say): split at line feeds, a
// carriage return before a line feed dropped, every other control character but
// the tab made a blank, trailing blanks and tabs cut, empty lines at both ends
// removed. Other bytes are kept as they are (CP437 art stays art).
std::vector<std::string> descriptionLines(std::string_view text);

// The size and date words of an entry line in an area's date format (0 to 3;
// every other number is the default, month-day-year), from seconds since 1970 in
// local time. Nothing when the list could not give them back: a size of
// 4294967295 or more, a year outside 1980 to 2079.
std::optional<std::string> sizeDateWords(std::uint64_t size, std::uint32_t seconds, int dateFormat);

// The lines (without line ends) of one entry: the name word, the size and date
// words when given, the description. A description of several lines continues on
// continuation lines in the given style, or is joined by blanks into one line when
// the style has none. Whatever the reader would cut (beyond a line of 1023 or a
// description of 2047 characters) is left out, and a first line that begins with a
// slash (which the reader would take for a flag word) starts on a continuation line.
std::vector<std::string> entryLines(std::string_view nameWord, std::string_view sizeDate,
                                    const std::vector<std::string>& description,
                                    ContinuationStyle style);

}  // namespace tarnel::adopt
