#include "filelist/word.h"

namespace tarnel {

namespace {

constexpr bool isGap(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

std::size_t extractWord(const char*& cursor, std::span<char> dest) {
    const char* p = cursor;
    while (isGap(*p)) ++p;

    const std::size_t room = dest.empty() ? 0 : dest.size() - 1;
    std::size_t stored = 0;
    bool quoted = false;
    for (;; ++p) {
        char c = *p;
        if (c == '\0' || c == '\n') break;
        if (c == ' ' || c == '\t') {
            if (!quoted) break;
            c = ' ';
        } else if (c == '"') {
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

}  // namespace tarnel
