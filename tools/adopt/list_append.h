// New lines added to the bytes of a list without touching a byte that is there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnel::adopt {

// The list's bytes with the lines added, each ended as the list ends its lines
// (CR LF when its first line end is one or when it has none yet, else LF). They go
// at the end, or just before the first Ctrl-Z that begins a line (carriage returns
// before it count as nothing, as the reader drops them), since the reader stops
// there. A last line without a line end first gets one.
std::string appendToList(std::string_view list, const std::vector<std::string>& lines);

}  // namespace tarnel::adopt
