// The one case rule of the program: DOS names fold only the letters a to z; every
// other byte, accented letters included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

constexpr char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperAscii(c);
    return out;
}

}  // namespace tarnel
