// Word parsing over any line. The first input byte chooses the size of the word
// storage ('*' the name storage of 144 bytes, else the byte's value modulo 32); the
// rest, up to its first NUL, is the line. The storage and the line are allocated
// at their exact sizes, so that a byte read or written beyond either is caught. Each
// word is also taken by takeWord, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "filelist/word.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kNameStorage = 144;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t storage = data[0] == '*' ? kNameStorage : data[0] % 32;

    const std::size_t length = size - 1;
    const auto line = std::make_unique<char[]>(length + 1);
    std::memcpy(line.get(), data + 1, length);
    line[length] = '\0';
    const char* const end = line.get() + std::strlen(line.get());

    const auto word = std::make_unique<char[]>(storage);
    const std::span<char> dest(word.get(), storage);
    const char* cursor = line.get();
    // A call that does not reach the end takes at least one character.
    for (std::size_t calls = 0; calls <= length + 1; ++calls) {
        const char* before = cursor;
        // takeWord takes the same word and goes as far.
        const auto copy = std::make_unique<char[]>(storage);
        const char* takeCursor = cursor;
        const std::string_view taken =
            tarnel::takeWord(takeCursor, std::span<char>(copy.get(), storage));
        if (storage > 0) word[0] = 'X';
        const std::size_t stored = tarnel::extractWord(cursor, dest);
        FUZZ_CHECK(takeCursor == cursor);
        FUZZ_CHECK(taken.size() == stored &&
                   (stored == 0 || std::memcmp(taken.data(), word.get(), stored) == 0));

        FUZZ_CHECK(cursor >= before && cursor <= end);
        FUZZ_CHECK(cursor == end || (*cursor != ' ' && *cursor != '\t' && *cursor != '\n'));
        if (storage == 0) {
            FUZZ_CHECK(stored == 0);
        } else {
            FUZZ_CHECK(stored <= storage - 1);
            FUZZ_CHECK(std::strlen(word.get()) == stored);
            // Stored words carry no tab or line feed: a tab inside quotes is a blank.
            FUZZ_CHECK(std::strpbrk(word.get(), "\t\n") == nullptr);
        }
        if (cursor == end) return 0;
        FUZZ_CHECK(cursor != before);
    }
    FUZZ_CHECK(!"the walk over the line did not end");
    return 0;
}
