#include "filelist/date_text.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <memory>

#include "platform/dos_fs.h"
#include "support/dos_date.h"

namespace tarnel {

namespace {

inline constexpr std::size_t kSeparatedLength = 8;
inline constexpr std::size_t kCompactLength = 6;
inline constexpr int kFieldWidth = 2;

// White space as the C locale's isspace() sees it.
constexpr bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The scan of one "%2hu" item at `pos`. White space is skipped without counting
// toward the width; then a sign and digits share the two characters. A minus sign
// negates modulo 2^16, as the conversion into an unsigned short does.
bool scanNumber(std::string_view text, std::size_t& pos, std::uint16_t& value) {
    while (pos < text.size() && isScanSpace(text[pos])) ++pos;
    int width = kFieldWidth;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
        --width;
    }
    unsigned number = 0;
    int digits = 0;
    while (width > 0 && pos < text.size() && isDigit(text[pos])) {
        number = number * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
        --width;
        ++digits;
    }
    if (digits == 0) return false;
    value = static_cast<std::uint16_t>(negative ? 0u - number : number);
    return true;
}

// The scan of one "%c" item: the next character, white space included.
bool scanChar(std::string_view text, std::size_t& pos, char& c) {
    if (pos >= text.size()) return false;
    c = text[pos++];
    return true;
}

// Two digits at p, the form of nearly every field: then the scan of "%2hu" there
// reads exactly them and stops behind them.
bool twoDigits(const char* p, std::uint16_t& value) {
    if (!isDigit(p[0]) || !isDigit(p[1])) return false;
    value = static_cast<std::uint16_t>((p[0] - '0') * 10 + (p[1] - '0'));
    return true;
}

constexpr bool isDateSeparator(char c) {
    return c == '.' || c == '-' || c == '/';
}

int daysInMonth(unsigned month, unsigned twoDigitYear) {
    switch (month) {
        case 2:
            return twoDigitYear % 4 == 0 ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

// Local midnight of every day met so far. The C library's conversion of a local
// date costs about a microsecond (and, without TZ, a look at /etc/localtime), more
// than reading the whole list line, and a list repeats its dates; a list spread over
// thirty years still has only some ten thousand days. So the results are kept, one
// slot per date word, as long as TZ stays the same.
class MidnightCache {
  public:
    std::uint32_t secondsOf(std::uint16_t dateWord) {
        const std::uint64_t zone = platform::timeZoneGeneration();
        if (zone != zone_) {
            known_.reset();
            zone_ = zone;
        }
        if (!known_.test(dateWord)) {
            seconds_[dateWord] = stampToSeconds(dateWord, 0);
            known_.set(dateWord);
        }
        return seconds_[dateWord];
    }

  private:
    static constexpr std::size_t kDateWords = std::size_t{1} << 16;
    // Part of the object, so that reading a list never allocates.
    std::array<std::uint32_t, kDateWords> seconds_{};
    std::bitset<kDateWords> known_;
    std::uint64_t zone_ = 0;  // the time-zone generation the slots hold
};

}  // namespace

std::uint32_t parseDateText(std::string_view text, int format) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }

    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::size_t pos = 0;
    if (format == DateFormat::Compact) {
        if (text.size() != kCompactLength) return 0;
        const char* d = text.data();
        if (!(twoDigits(d, year) && twoDigits(d + 2, month) && twoDigits(d + 4, day)) &&
            (!scanNumber(text, pos, year) || !scanNumber(text, pos, month) ||
             !scanNumber(text, pos, day))) {
            return 0;
        }
    } else {
        if (text.size() != kSeparatedLength) return 0;
        std::uint16_t first = 0;
        std::uint16_t second = 0;
        std::uint16_t third = 0;
        char separator1 = 0;
        char separator2 = 0;
        const char* d = text.data();
        if (twoDigits(d, first) && twoDigits(d + 3, second) && twoDigits(d + 6, third)) {
            separator1 = d[2];
            separator2 = d[5];
        } else if (!scanNumber(text, pos, first) || !scanChar(text, pos, separator1) ||
                   !scanNumber(text, pos, second) || !scanChar(text, pos, separator2) ||
                   !scanNumber(text, pos, third)) {
            return 0;
        }
        if (!isDateSeparator(separator1) || !isDateSeparator(separator2)) return 0;
        switch (format) {
            case DateFormat::DayMonthYear:
                day = first, month = second, year = third;
                break;
            case DateFormat::YearMonthDay:
                year = first, month = second, day = third;
                break;
            default:
                month = first, day = second, year = third;
                break;
        }
    }

    if (month < 1 || month > 12) return 0;
    if (day < 1 || day > daysInMonth(month, year)) return 0;

    const unsigned yearCode = (year >= 80 ? year - 80u : year + 20u) & 0x7Fu;
    const auto dateWord = static_cast<std::uint16_t>(day | month << 5 | yearCode << 9);
    // Made by the thread's first date: a thread that never reads one carries none of it.
    thread_local std::unique_ptr<MidnightCache> cache;
    if (!cache) cache = std::make_unique<MidnightCache>();
    return cache->secondsOf(dateWord);
}

}  // namespace tarnel
