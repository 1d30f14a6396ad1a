// One entry of the index files (an area's .IDX, MaxFiles.Idx, UniFiles.Idx): 16
// bytes, the stored form of a file's name, and the order every index file keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace tarnel {

inline constexpr std::size_t kIndexNameSize = 12;
inline constexpr std::size_t kIndexEntrySize = 16;

// One indexed file. On disk: name at 0 (12 bytes), area number at 12, record number
// at 14, both little-endian.
struct IndexEntry {
    // Upper-cased (a-z only), cut to 12, NUL-filled; a 12-character name has no NUL.
    std::array<char, kIndexNameSize> name;
    std::uint16_t areaNumber;
    std::uint16_t recordNumber;  // position of the file's record in its area's .DAT
};
// Old index files are read straight into IndexEntry storage and decoded in place.
static_assert(sizeof(IndexEntry) == kIndexEntrySize);
static_assert(std::is_trivially_copyable_v<IndexEntry>);

// Byte offsets of the fields in the stored entry.
inline constexpr std::size_t kIndexNameOffset = 0;
inline constexpr std::size_t kIndexAreaOffset = 12;
inline constexpr std::size_t kIndexRecordOffset = 14;
static_assert(kIndexRecordOffset + 2 == kIndexEntrySize);

using IndexEntryBytes = std::array<unsigned char, kIndexEntrySize>;

// The stored form of a name: the first 12 characters of the text (up to a NUL, if
// it has one), letters a-z turned to A-Z, other bytes unchanged, NUL-filled. The
// compiled .DAT records use the same rule.
std::array<char, kIndexNameSize> indexName(std::string_view name);

IndexEntry makeIndexEntry(std::string_view name, std::uint16_t areaNumber,
                          std::uint16_t recordNumber);
// Inline: the index writers encode every entry of a run.
inline IndexEntryBytes encodeIndexEntry(const IndexEntry& entry) {
    IndexEntryBytes bytes;
    std::memcpy(bytes.data() + kIndexNameOffset, entry.name.data(), kIndexNameSize);
    bytes[kIndexAreaOffset] = static_cast<unsigned char>(entry.areaNumber & 0xFF);
    bytes[kIndexAreaOffset + 1] = static_cast<unsigned char>(entry.areaNumber >> 8);
    bytes[kIndexRecordOffset] = static_cast<unsigned char>(entry.recordNumber & 0xFF);
    bytes[kIndexRecordOffset + 1] = static_cast<unsigned char>(entry.recordNumber >> 8);
    return bytes;
}
IndexEntry decodeIndexEntry(std::span<const unsigned char, kIndexEntrySize> bytes);

// Compares two stored names byte by byte as unsigned values; a NUL at the same place
// in both ends the comparison as equal, whatever follows it. <0, 0 or >0.
int compareIndexNames(const std::array<char, kIndexNameSize>& a,
                      const std::array<char, kIndexNameSize>& b);

// The order of every index file: by name, then by area number.
bool indexEntryLess(const IndexEntry& a, const IndexEntry& b);

}  // namespace tarnel
