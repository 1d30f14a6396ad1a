#include "index/index_entry.h"

#include <algorithm>
#include <cstring>

#include "index/name_order.h"
#include "support/ascii.h"

namespace tarnel {

std::array<char, kIndexNameSize> indexName(std::string_view name) {
    std::array<char, kIndexNameSize> stored{};
    std::size_t length = std::min(name.size(), kIndexNameSize);
    if (length == 0) return stored;
    if (const void* nul = std::memchr(name.data(), '\0', length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - name.data());
    }
    std::memcpy(stored.data(), name.data(), length);
    // All twelve at once (the NUL filling stays NUL): a loop the compiler can widen.
    for (char& c : stored) c = upperAscii(c);
    return stored;
}

IndexEntry makeIndexEntry(std::string_view name, std::uint16_t areaNumber,
                          std::uint16_t recordNumber) {
    return IndexEntry{indexName(name), areaNumber, recordNumber};
}

IndexEntryBytes encodeIndexEntry(const IndexEntry& entry) {
    IndexEntryBytes bytes{};
    std::memcpy(bytes.data() + kIndexNameOffset, entry.name.data(), kIndexNameSize);
    bytes[kIndexAreaOffset] = static_cast<unsigned char>(entry.areaNumber & 0xFF);
    bytes[kIndexAreaOffset + 1] = static_cast<unsigned char>(entry.areaNumber >> 8);
    bytes[kIndexRecordOffset] = static_cast<unsigned char>(entry.recordNumber & 0xFF);
    bytes[kIndexRecordOffset + 1] = static_cast<unsigned char>(entry.recordNumber >> 8);
    return bytes;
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
