#include "index/index_entry.h"

#include <algorithm>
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

}  // namespace

std::array<char, kIndexNameSize> indexName(std::string_view name) {
    std::array<char, kIndexNameSize> stored{};
    std::size_t length = std::min(name.size(), kIndexNameSize);
    if (length == 0) return stored;
    if (const void* nul = std::memchr(name.data(), '\0', length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - name.data());
    }
    std::memcpy(stored.data(), name.data(), length);
    // All twelve at once, as a word of eight and one of four (the NUL filling stays
    // NUL); the same fold as upperAscii, byte for byte.
    std::uint64_t head;
    std::uint32_t tail;
    std::memcpy(&head, stored.data(), sizeof head);
    std::memcpy(&tail, stored.data() + sizeof head, sizeof tail);
    head = upperAsciiBytes(head);
    tail = static_cast<std::uint32_t>(upperAsciiBytes(tail));
    std::memcpy(stored.data(), &head, sizeof head);
    std::memcpy(stored.data() + sizeof head, &tail, sizeof tail);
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
