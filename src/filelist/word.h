// Words of a FILES.BBS line: separated by blanks and tabs, optionally quoted.
#pragma once

#include <cstddef>
#include <span>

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

}  // namespace tarnel
