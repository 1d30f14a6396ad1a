#include "filelist/word.h"

#include <algorithm>
#include <array>

namespace tarnel {

namespace {

constexpr bool isGap(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Bytes that end a word or change how it is read: the terminator, a line feed, a
// blank, a tab and the double quote. Everything else is stored as it is.
constexpr std::array<bool, 256> makeSpecialTable() {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'\0', '\n', ' ', '\t', '"'}) table[c] = true;
    return table;
}
constexpr std::array<bool, 256> kSpecial = makeSpecialTable();

}  // namespace

std::size_t extractWord(const char*& cursor, std::span<char> dest) {
    const char* p = cursor;
    while (isGap(*p)) ++p;

    const std::size_t room = dest.empty() ? 0 : dest.size() - 1;
    std::size_t stored = 0;
    bool quoted = false;
    for (;; ++p) {
        // Ordinary bytes, the bulk of every word, are taken one table look-up each.
        for (unsigned char c; !kSpecial[c = static_cast<unsigned char>(*p)]; ++p) {
            if (stored < room) dest[stored++] = static_cast<char>(c);
        }
        char c = *p;
        if (c == '\0' || c == '\n') break;
        if (c == ' ' || c == '\t') {
            if (!quoted) break;
            c = ' ';
        } else {  // a double quote
            if (!quoted) {
                quoted = true;
                continue;
            }
            // p[1] is at worst the line's terminator, since *p is not.
            if (p[1] != '"') {
                quoted = false;
                continue;
            }
            ++p;
        }
        if (stored < room) dest[stored++] = c;
    }
    if (!dest.empty()) dest[stored] = '\0';

    while (isGap(*p)) ++p;
    cursor = p;
    return stored;
}

std::optional<std::string_view> plainWord(const char*& cursor, std::size_t limit) {
    const char* start = cursor;
    while (isGap(*start)) ++start;
    const char* end = start;
    while (!kSpecial[static_cast<unsigned char>(*end)]) ++end;
    if (*end == '"') return std::nullopt;
    const auto length = static_cast<std::size_t>(end - start);
    while (isGap(*end)) ++end;
    cursor = end;
    return std::string_view(start, std::min(length, limit));
}

}  // namespace tarnel
