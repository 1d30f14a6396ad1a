#include "filelist/word.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {
namespace {

struct WordCase {
    std::string line;
    std::size_t size;  // bytes of the destination, terminator included
    std::string word;
    std::string rest;  // the line from the cursor on, after the call
};

TEST(ExtractWordTest, TakesOneWordAndMovesTheCursor) {
    const std::vector<WordCase> cases = {
        {"  FILE.ZIP   Some text", 144, "FILE.ZIP", "Some text"},
        {"FILE.ZIP", 144, "FILE.ZIP", ""},
        {"FILE.ZIP\tSome\ttext\t", 144, "FILE.ZIP", "Some\ttext\t"},
        {"\"MY FILE.ZIP\" text", 144, "MY FILE.ZIP", "text"},
        {"\"MY\tFILE.ZIP\" text", 144, "MY FILE.ZIP", "text"},
        {"\"say \"\"hi\"\"\"", 144, "say \"hi\"", ""},
        {"\"\" text", 144, "", "text"},
        {"\"\"", 144, "", ""},
        {"\"\"\t\ttext", 144, "", "text"},
        {"ab\"c d\"e f", 144, "abc de", "f"},
        {"\"a b c", 144, "a b c", ""},
        {"\"a b\tc   ", 144, "a b c   ", ""},
        {"", 144, "", ""},
        {" \t \t", 144, "", ""},
        // A line feed ends a word, inside quotes as well, and is skipped as a gap.
        {"one\ntwo", 144, "one", "two"},
        {"\"one \ntwo", 144, "one ", "two"},
        {"\n\n word", 144, "word", ""},
        // Words beginning with a slash, a digit, a control character or a high byte.
        {"/bt text", 144, "/bt", "text"},
        {"12345 text", 144, "12345", "text"},
        {"\x01\x7f\v\r\f x", 144, "\x01\x7f\v\r\f", "x"},
        {"\xb0\xb1\xb2\xdb rest", 144, "\xb0\xb1\xb2\xdb", "rest"},
        // Overlong words keep size - 1 characters; the rest is passed over.
        {"ABCDEFGHIJKLMNO next", 10, "ABCDEFGHI", "next"},
        {"ABCDEFGHI next", 10, "ABCDEFGHI", "next"},
        {"ABCDEFGH\"I J\"KL next", 10, "ABCDEFGHI", "next"},
        {"\"ABCDEFGHI JKL\" next", 10, "ABCDEFGHI", "next"},
        {"ABC\"\"\"\"DEFGHIJ next", 5, "ABC\"", "next"},
        {"ABC def", 1, "", "def"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\" size " + std::to_string(c.size));
        std::vector<char> dest(c.size, '#');
        const char* cursor = c.line.c_str();
        const std::size_t stored = extractWord(cursor, dest);
        EXPECT_EQ(stored, c.word.size());
        EXPECT_EQ(std::string(dest.data()), c.word);
        EXPECT_EQ(std::string(cursor), c.rest);
        EXPECT_GE(cursor, c.line.c_str());
        EXPECT_LE(cursor, c.line.c_str() + c.line.size());

        // takeWord gives the same word and moves the cursor as far, a plain word as a
        // view of the line itself.
        std::vector<char> store(c.size, '#');
        const char* viewCursor = c.line.c_str();
        const std::string_view taken = takeWord(viewCursor, store);
        EXPECT_EQ(std::string(taken), c.word);
        EXPECT_EQ(viewCursor, cursor);
        // A double quote before the end of the first word needs the quoting rules.
        const bool quoted =
            c.line.find('"') < c.line.find_first_of(" \t\n", c.line.find_first_not_of(" \t\n"));
        const char* plainCursor = c.line.c_str();
        const std::optional<std::string_view> plain = plainWord(plainCursor, store.size() - 1);
        EXPECT_EQ(plain.has_value(), !quoted);
        EXPECT_EQ(plainCursor, quoted ? c.line.c_str() : cursor);
        if (plain) {
            // A view of the line itself.
            EXPECT_GE(plain->data(), c.line.c_str());
            EXPECT_LE(plain->data() + plain->size(), c.line.c_str() + c.line.size());
        }
    }
}

TEST(ExtractWordTest, WalksALineWordByWord) {
    const std::string line = "  \"A B\"  12-31-99\t/tb   the \"rest\" stays  ";
    const char* cursor = line.c_str();
    std::array<char, 10> word{};
    std::vector<std::string> words;
    for (int i = 0; i < 3; ++i) {
        extractWord(cursor, word);
        words.emplace_back(word.data());
    }
    EXPECT_EQ(words, (std::vector<std::string>{"A B", "12-31-99", "/tb"}));
    EXPECT_EQ(std::string(cursor), "the \"rest\" stays  ");

    // Past the end of the line every call gives an empty word and stays put.
    const char* end = line.c_str() + line.size();
    const char* atEnd = end;
    EXPECT_EQ(extractWord(atEnd, word), 0u);
    EXPECT_EQ(atEnd, end);
}

TEST(ExtractWordTest, EmptyDestinationIsNeverWritten) {
    const std::string line = "WORD rest";
    const char* cursor = line.c_str();
    char guard = '#';
    EXPECT_EQ(extractWord(cursor, std::span<char>(&guard, 0)), 0u);
    EXPECT_EQ(guard, '#');
    EXPECT_EQ(std::string(cursor), "rest");
}

}  // namespace
}  // namespace tarnel
