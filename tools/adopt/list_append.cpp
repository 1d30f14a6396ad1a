/*
 * Adds lines to a list's bytes in place: readableEnd finds where the reader stops, and
 * appendToList copies what comes before, gives an unended last line its line end, writes the new
 * lines, then copies the rest, Ctrl-Z included, unchanged.
 */
#include "adopt/list_append.h"

namespace tarnel::adopt {

namespace {

constexpr char kCtrlZ = '\x1a';

// Where the reader's view of the list ends: a Ctrl-Z at the start of a line.
std::size_t readableEnd(std::string_view list) {
    std::size_t lineStart = 0;
    while (lineStart < list.size()) {
        std::size_t at = lineStart;
        while (at < list.size() && list[at] == '\r') ++at;
        // Returning lineStart rather than at leaves those carriage returns behind the new lines,
        // so "A\n\r\x1a" becomes "A\n", then the new lines, then "\r\x1a".
        if (at < list.size() && list[at] == kCtrlZ) return lineStart;
        const std::size_t feed = list.find('\n', lineStart);
        if (feed == std::string_view::npos) break;
        lineStart = feed + 1;
    }
    return list.size();
}

}  // namespace

std::string appendToList(std::string_view list, const std::vector<std::string>& lines) {
    const std::size_t at = readableEnd(list);
    const std::size_t feed = list.find('\n');
    const std::string_view end =
        feed == std::string_view::npos || (feed > 0 && list[feed - 1] == '\r')
            ? std::string_view("\r\n")
            : std::string_view("\n");
    std::string out;
    out.reserve(list.size() + 2 + lines.size() * 64);
    out.append(list.substr(0, at));
    if (at > 0 && list[at - 1] != '\n') out.append(end);
    for (const std::string& line : lines) {
        out.append(line);
        out.append(end);
    }
    out.append(list.substr(at));
    return out;
}

}  // namespace tarnel::adopt
