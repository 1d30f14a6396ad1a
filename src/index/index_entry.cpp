#include "index/index_entry.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "index/name_order.h"

namespace tarnel {

namespace {

// Every byte a to z of the word turned to A to Z, the others unchanged; in any byte
// order, as no carry crosses a byte.
std::uint64_t upperAsciiBytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kEach = 0x0101010101010101ULL;
    const std::uint64_t low7 = word & kLow7;
    // The top bit of each byte: its low seven bits are at least 'a', above 'z'.
    const std::uint64_t fromA = low7 + kEach * (0x80 - 'a');
    const std::uint64_t pastZ = low7 + kEach * (0x80 - 'z' - 1);
    const std::uint64_t lower = fromA & ~pastZ & ~word & kHigh;
    return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit 0x20
}

std::uint64_t byteAt(const char* p, std::size_t i) {
    return static_cast<unsigned char>(p[i]);
}

std::uint64_t loadLittle64(const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

std::uint64_t loadLittle32(const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

// The low `count` bytes of the word at p, lowest first.
void storeLittle(char* p, std::uint64_t word, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) p[i] = static_cast<char>(word >> 8 * i);
}

}  // namespace

std::array<char, kIndexNameSize> indexName(std::string_view name) {
    // The twelve bytes as two little-endian words (byte i at bits 8i), read with a few
    // loads whatever the length; bytes past the text are 0, as the NUL filling.
    const std::size_t length = std::min(name.size(), kIndexNameSize);
    const char* const p = name.data();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;  // bytes 8-11
    if (length >= 8) {
        head = loadLittle64(p);
        if (length == kIndexNameSize) {
            tail = loadLittle32(p + 8);
        } else {
            for (std::size_t i = 8; i < length; ++i) tail |= byteAt(p, i) << 8 * (i - 8);
        }
    } else if (length >= 4) {
        // Two loads that overlap where the text is shorter than eight bytes.
        head = loadLittle32(p) | loadLittle32(p + length - 4) << 8 * (length - 4);
    } else {
        for (std::size_t i = 0; i < length; ++i) head |= byteAt(p, i) << 8 * i;
    }
    // The text ends at its first NUL: what follows it becomes NUL filling.
    if (const std::uint64_t zeros = index_order::zeroBytes(head); zeros != 0) {
        head &= ((zeros & (~zeros + 1)) >> 7) - 1;
        tail = 0;
    } else if (const std::uint64_t tailZeros = index_order::zeroBytes(tail); tailZeros != 0) {
        tail &= ((tailZeros & (~tailZeros + 1)) >> 7) - 1;
    }
    std::array<char, kIndexNameSize> stored;
    storeLittle(stored.data(), upperAsciiBytes(head), 8);
    storeLittle(stored.data() + 8, upperAsciiBytes(tail), 4);
    return stored;
}

IndexEntry makeIndexEntry(std::string_view name, std::uint16_t areaNumber,
                          std::uint16_t recordNumber) {
    return IndexEntry{indexName(name), areaNumber, recordNumber};
}

IndexEntry decodeIndexEntry(std::span<const unsigned char, kIndexEntrySize> bytes) {
    IndexEntry entry;
    std::memcpy(entry.name.data(), bytes.data() + kIndexNameOffset, kIndexNameSize);
    entry.areaNumber =
        static_cast<std::uint16_t>(bytes[kIndexAreaOffset] | bytes[kIndexAreaOffset + 1] << 8);
    entry.recordNumber =
        static_cast<std::uint16_t>(bytes[kIndexRecordOffset] | bytes[kIndexRecordOffset + 1] << 8);
    return entry;
}

int compareIndexNames(const std::array<char, kIndexNameSize>& a,
                      const std::array<char, kIndexNameSize>& b) {
    return index_order::compareNames(a.data(), b.data());
}

bool indexEntryLess(const IndexEntry& a, const IndexEntry& b) {
    const int byName = index_order::compareNames(a.name.data(), b.name.data());
    if (byName != 0) return byName < 0;
    return a.areaNumber < b.areaNumber;
}

}  // namespace tarnel
