/*
 * Turns the raw texts of file lists into readable text. stripCodes walks the bytes once and skips
 * ANSI and AVATAR codes by their known lengths, and Cp437ToUtf8 owns one iconv handle for repeated
 * CP437 to UTF-8 conversion. appendHtmlEscaped writes markup characters as references, and
 * utf8ToCp437 opens and closes its own transliterating converter on each call. Both converters
 * feed iconv through a 1024-byte buffer and keep going after a full buffer or after a byte it
 * rejects.
 */
#include "publish/display_text.h"

#include <array>
#include <cerrno>

namespace tarnel::publish {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kAvatarCommand = 0x16;  // ^V
constexpr char kAvatarRepeat = 0x19;   // ^Y <char> <count>

// Bytes of arguments after ^V and its command byte, by command (0 for commands
// without any, and for unknown ones). ^V^Y is handled apart: its length is in it.
std::size_t avatarArguments(unsigned char command) {
    switch (command) {
        case 0x01:
            return 1;  // attribute
        case 0x08:
            return 2;  // cursor to row, column
        case 0x0A:     // scroll up: lines, corners
        case 0x0B:
            return 5;  // scroll down
        case 0x0C:
            return 3;  // clear area: attribute, rows, columns
        case 0x0D:
            return 4;  // fill area: attribute, character, rows, columns
        default:
            return 0;
    }
}

}  // namespace

std::string stripCodes(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    const std::size_t n = raw.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        // An ESC not followed by '[' is dropped together with its next byte, so ESC 7 leaves
        // nothing.
        if (c == kEsc) {
            ++i;
            if (i < n && raw[i] == '[') {
                // Parameters and intermediates up to the final byte 0x40-0x7E.
                ++i;
                while (i < n && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
            }
            // Skips the final byte of an ESC [ sequence, or the one byte after a lone ESC. A code
            // cut off at the end simply ends the loop.
            if (i < n) ++i;
        } else if (c == kAvatarCommand) {
            ++i;
            if (i >= n) break;
            const unsigned char command = static_cast<unsigned char>(raw[i++]);
            // Example: for ^V ^Y 02 '-' '=' 05, i stands at the 02, and i += 1 + 2 + 1 skips the
            // length, both pattern bytes and the count.
            if (command == 0x19) {
                // ^V^Y <length> <pattern bytes> <count>
                const std::size_t length = i < n ? static_cast<unsigned char>(raw[i]) : 0;
                i += 1 + length + 1;
            } else {
                // An index moved past the end of the text just ends the loop.
                i += avatarArguments(command);
            }
        } else if (c == kAvatarRepeat) {
            i += 3;
        } else if (c == '\n') {
            out += '\n';
            ++i;
        } else if (c == '\t') {
            out += ' ';
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            ++i;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

std::optional<Cp437ToUtf8> Cp437ToUtf8::open() {
    const iconv_t handle = ::iconv_open("UTF-8", "CP437");
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    return Cp437ToUtf8(handle);
}

Cp437ToUtf8::Cp437ToUtf8(Cp437ToUtf8&& other) noexcept : handle_(other.handle_) {
    // The moved-from object gets the failure value, so its destructor closes nothing and the
    // handle is closed once.
    other.handle_ = reinterpret_cast<iconv_t>(-1);
}

Cp437ToUtf8::~Cp437ToUtf8() {
    if (handle_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(handle_);
}

void Cp437ToUtf8::append(std::string& out, std::string_view cp437) {
    std::array<char, 1024> buffer;
    // iconv takes a non-const char** but only advances it through the input.
    char* in = const_cast<char*>(cp437.data());
    std::size_t inLeft = cp437.size();
    while (inLeft > 0) {
        char* to = buffer.data();
        std::size_t toLeft = buffer.size();
        const std::size_t result = ::iconv(handle_, &in, &inLeft, &to, &toLeft);
        out.append(buffer.data(), buffer.size() - toLeft);
        // E2BIG only means the buffer is full, so the loop flushes it and continues. Any other
        // failure replaces one input byte with U+FFFD and resets the converter's state.
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++in;
            --inLeft;
            ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

void appendHtmlEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace tarnel::publish

namespace tarnel::publish {

std::string utf8ToCp437(std::string_view utf8) {
    // The //TRANSLIT suffix asks iconv for near equivalents of characters CP437 lacks.
    const iconv_t handle = ::iconv_open("CP437//TRANSLIT", "UTF-8");
    // Without a converter the UTF-8 text is returned as it is.
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string out;
    std::array<char, 1024> buffer;
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* to = buffer.data();
        std::size_t toLeft = buffer.size();
        const std::size_t result = ::iconv(handle, &in, &inLeft, &to, &toLeft);
        out.append(buffer.data(), buffer.size() - toLeft);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // Skip the whole UTF-8 sequence that could not be converted.
            out += '?';
            // The lead byte is skipped, then every continuation byte of the form 10xxxxxx. When
            // iconv rejects 日 (E6 97 A5), all three bytes go and a single '?' marks them.
            do {
                ++in;
                --inLeft;
            } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
            ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(handle);
    return out;
}

}  // namespace tarnel::publish
