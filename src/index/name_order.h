// The order of stored names, word by word: shared by the entry's comparison and
// the sort of the index writer, which calls it tens of millions of times inline.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnel::index_order {

// Loaded whole and byte-swapped on little-endian hosts: a byte loop costs the sort
// of a million entries a third more time.
inline std::uint64_t bigEndian64(const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

inline std::uint64_t bigEndian32(const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
    return value;
}

// 0x80 in each byte of the word that is 0, nothing elsewhere (no carry crosses a byte,
// so unlike the classic test it marks exactly the zero bytes).
inline std::uint64_t zeroBytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// True when one of the first `count` bytes (from the top) of the word is 0.
inline bool hasNulByte(std::uint64_t word, int count) {
    if (count <= 0) return false;
    // Bytes past the first `count` are made non-zero, then the classic zero-byte test.
    const std::uint64_t tail = count >= 8 ? 0 : ~std::uint64_t{0} >> (8 * count);
    const std::uint64_t v = word | tail;
    return ((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0;
}

// The order of stored names. Eight bytes, then four, as big-endian words: comparing
// the words compares their bytes in order as unsigned values. Only a NUL that both
// names share before the first difference (or in an equal word) ends the comparison
// as equal.
inline int compareNames(const char* a, const char* b) {
    const std::uint64_t x = bigEndian64(a);
    const std::uint64_t y = bigEndian64(b);
    if (x != y) {
        const int common = std::countl_zero(x ^ y) / 8;  // bytes equal in both
        if (hasNulByte(x, common)) return 0;
        return x < y ? -1 : 1;
    }
    if (hasNulByte(x, 8)) return 0;
    const std::uint64_t x4 = bigEndian32(a + 8);
    const std::uint64_t y4 = bigEndian32(b + 8);
    if (x4 != y4) {
        const int common = std::countl_zero(x4 ^ y4) / 8 - 4;
        if (hasNulByte(x4 << 32, common)) return 0;
        return x4 < y4 ? -1 : 1;
    }
    return 0;
}

}  // namespace tarnel::index_order
