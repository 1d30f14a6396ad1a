/*
 * Checks stripCodes against a table of raw texts, each named in the failure trace. It then tests
 * the CP437 to UTF-8 converter, HTML escaping and the UTF-8 to CP437 direction through their
 * public functions.
 */
#include "publish/display_text.h"

#include <gtest/gtest.h>

namespace tarnel::publish {
namespace {

TEST(StripCodes, LeavesOutTerminalCodes) {
    struct Case {
        const char* what;
        std::string raw;
        std::string expected;
    };
    // Literals such as "\x1b" "7c" are split because a \x escape would otherwise take the
    // following hex digits 7 and c into the same byte.
    const Case cases[] = {
        {"plain text", "Chess problems", "Chess problems"},
        {"ANSI colour", "\x1b[1;33mNEW\x1b[0m tool", "NEW tool"},
        {"ANSI cursor and a lone escape",
         "a\x1b[2Jb\x1b"
         "7c",
         "abc"},
        {"AVATAR attribute", "\x16\x01\x0eYellow\x16\x01\x07 text", "Yellow text"},
        {"AVATAR cursor move", "x\x16\x08\x05\x0ay", "xy"},
        {"AVATAR clear to end", "x\x16\x07y", "xy"},
        {"AVATAR repeat", "a\x19\xc4\x10z", "az"},
        {"AVATAR pattern repeat", "a\x16\x19\x02-=\x05z", "az"},
        {"clear screen and bell", "\x0c\x07hi", "hi"},
        {"tab becomes a blank", "a\tb", "a b"},
        {"line feeds stay", "one\ntwo", "one\ntwo"},
        {"CP437 box drawing stays", "\xc9\xcd\xbb \x82t\x82", "\xc9\xcd\xbb \x82t\x82"},
        {"code cut at the end", "a\x1b[1;3", "a"},
        {"DEL",
         "a\x7f"
         "b",
         "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stripCodes(c.raw), c.expected);
    }
}

TEST(Cp437ToUtf8, ConvertsBoxDrawingAndAccents) {
    std::optional<Cp437ToUtf8> convert = Cp437ToUtf8::open();
    // Fails rather than skips when the platform lacks a CP437 converter.
    ASSERT_TRUE(convert) << "the C library has no CP437 converter";
    EXPECT_EQ((*convert)("\xc9\xcd\xbb\xb3\xc8\xbc"), "╔═╗│╚╝");
    EXPECT_EQ((*convert)("caf\x82 na\x8bve \x9b\xe1"), "café naïve ¢ß");
    EXPECT_EQ((*convert)("plain"), "plain");
    // Longer than the converter's buffer.
    const std::string many(5000, '\xc4');
    // 5000 bytes of 0xC4 give 15000 bytes of UTF-8, which fill the 1024-byte buffer many times
    // over.
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "─";
    EXPECT_EQ((*convert)(many), expected);
}

TEST(HtmlEscape, EscapesEveryMarkupCharacter) {
    std::string out;
    appendHtmlEscaped(out, "<b>Tom & \"Jerry\" 'n'</b>");
    EXPECT_EQ(out, "&lt;b&gt;Tom &amp; &quot;Jerry&quot; &#39;n&#39;&lt;/b&gt;");
}

TEST(Utf8ToCp437, KeepsWhatCp437HasAndMarksTheRest) {
    EXPECT_EQ(utf8ToCp437("Café ╔═╗"), "Caf\x82 \xc9\xcd\xbb");
    EXPECT_EQ(utf8ToCp437("plain"), "plain");
    const std::string cjk = utf8ToCp437("a\xe6\x97\xa5z");  // a 日 z
    // Only the ends and the absence of the raw lead byte are checked, because what iconv writes
    // for the middle depends on its transliteration.
    EXPECT_EQ(cjk.front(), 'a');
    EXPECT_EQ(cjk.back(), 'z');
    EXPECT_EQ(cjk.find('\xe6'), std::string::npos);
}

}  // namespace
}  // namespace tarnel::publish
