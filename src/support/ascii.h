// The one case rule of the program, for names and texts above the platform layer:
// the platform's fold of a to z; every other byte, accented letters included, stays
// as it is.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace tarnel {

constexpr char upperAscii(char c) {
    return platform::foldAZ(c);
}

inline std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperAscii(c);
    return out;
}

}  // namespace tarnel
