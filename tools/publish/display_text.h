// The texts of a file list as people read them: colour and cursor codes left out,
// CP437 turned into UTF-8 for the pages, HTML special characters escaped.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnel::publish {

// The text without the codes some lists carry for a caller's terminal: ANSI escape
// sequences (ESC [ parameters and a final byte, or ESC and one byte), AVATAR codes
// (^V with its command and arguments, ^Y with its character and count, ^L), and
// every other control byte. Line feeds stay; a tab becomes one blank. Bytes from
// 0x80 up are CP437 characters and stay as they are.
std::string stripCodes(std::string_view raw);

// CP437 to UTF-8 through the C library's iconv, so the box-drawing and accented
// characters of old lists keep their look.
class Cp437ToUtf8 {
  public:
    // Nothing when the C library has no CP437 converter.
    static std::optional<Cp437ToUtf8> open();
    Cp437ToUtf8(Cp437ToUtf8&& other) noexcept;
    Cp437ToUtf8& operator=(Cp437ToUtf8&&) = delete;
    ~Cp437ToUtf8();

    // Appends the UTF-8 form of the text. A byte iconv does not take (none, in
    // CP437) becomes U+FFFD.
    void append(std::string& out, std::string_view cp437);
    std::string operator()(std::string_view cp437) {
        std::string out;
        append(out, cp437);
        return out;
    }

  private:
    explicit Cp437ToUtf8(iconv_t handle) : handle_(handle) {}
    iconv_t handle_;
};

// Appends the text with &, <, >, " and ' written as character references.
void appendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace tarnel::publish

namespace tarnel::publish {

// UTF-8 (a title from the command line) as CP437 for the text lists: characters
// CP437 lacks are transliterated by iconv where it can, else become '?'.
std::string utf8ToCp437(std::string_view utf8);

}  // namespace tarnel::publish
