// Words of a FILES.BBS line: separated by blanks and tabs, optionally quoted.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tarnel {

// Takes the next word of a NUL-terminated line into `dest` and moves `cursor` past
// the word and the blanks, tabs and line feeds behind it, so that repeated calls walk
// the line and the cursor finally rests on what follows the last word taken.
//
// A word ends at a blank or tab outside quotes, and at NUL or a line feed always.
// Double quotes are not stored: one opens quoting anywhere in a word, the next one
// closes it, and two in a row inside quotes stand for one double quote. Inside
// quotes blanks and tabs are kept (a tab as a blank); a quote left open runs to the
// end of the line. At most dest.size() - 1 characters are stored and terminated by
// NUL; the rest of a longer word is scanned by the same rules and dropped. Returns
// the number of characters stored. An empty `dest` receives nothing, not even the
// terminator. Reads nothing beyond the line's terminator.
std::size_t extractWord(const char*& cursor, std::span<char> dest);

// The next word, when no double quote comes before its end, as a view of the line
// itself: its first `limit` characters (those extractWord would store), with the
// cursor moved as extractWord moves it. Nothing, and the cursor left where it was,
// when the word needs extractWord's quoting rules.
std::optional<std::string_view> plainWord(const char*& cursor, std::size_t limit);

// The next word: plainWord where it does, else extractWord into `dest` (what the view
// then shows).
inline std::string_view takeWord(const char*& cursor, std::span<char> dest) {
    if (const auto word = plainWord(cursor, dest.empty() ? 0 : dest.size() - 1)) return *word;
    return {dest.data(), extractWord(cursor, dest)};
}

}  // namespace tarnel
