// The layout of farea.dat as the checks read it: a signature, then one record per
// area of header, access entries and string heap. Independent of src/ for the
// reason file_base_format.h gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/file_base_format.h"

namespace tarnel::format {

inline constexpr std::uint32_t kFareaSignature = 0x1A01953A;
inline constexpr std::size_t kFareaSignatureSize = 4;
inline constexpr std::size_t kAreaHeaderSize = 64;
inline constexpr std::size_t kAreaHeaderLengthAt = 0;
inline constexpr std::size_t kAreaAccessCountAt = 2;
inline constexpr std::size_t kAreaHeapSizeAt = 4;
inline constexpr std::size_t kAreaTextOffsetAt = 8;
inline constexpr std::size_t kAreaNameOffsetAt = 10;
inline constexpr std::size_t kAreaDownloadOffsetAt = 12;
inline constexpr std::size_t kAreaListOffsetAt = 16;
inline constexpr std::size_t kAreaFlagsAt = 32;
inline constexpr std::size_t kAccessEntrySize = 8;
inline constexpr std::size_t kMaxAccessEntries = 100;
inline constexpr std::size_t kMaxAreaHeapSize = 16384;
static_assert(kAreaFlagsAt + 2 <= kAreaHeaderSize);

inline constexpr std::uint16_t kAreaTypeCd = 0x0001;
inline constexpr std::uint16_t kAreaNotAnArea = 0xC000;

struct AreaRecord {
    std::size_t fileOffset = 0;  // where the record begins in the file
    std::uint16_t textOffset = 0;
    std::uint16_t nameOffset = 0;
    std::uint16_t downloadOffset = 0;
    std::uint16_t listOffset = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> heap;

    // The NUL-terminated string at a heap offset, or nothing when it does not begin
    // and end inside the heap.
    std::optional<std::string> heapString(std::uint16_t offset) const {
        if (offset >= heap.size()) return std::nullopt;
        auto begin = heap.begin() + offset;
        auto nul = std::find(begin, heap.end(), std::uint8_t{0});
        if (nul == heap.end()) return std::nullopt;
        return std::string(begin, nul);
    }
    bool notAnArea() const { return (flags & kAreaNotAnArea) != 0; }
};

// Every record of farea.dat, marked ones included, so that a record's position in
// `areas` is its area number. Reading stops at the first damaged record, as the
// compiler's does; `damage` then says where and why.
struct FileAreaData {
    std::vector<AreaRecord> areas;
    std::string damage;
};

// Decodes farea.dat; the fault (after `fileName`) when the bytes are not farea.dat
// at all.
std::optional<std::string> decodeFileAreaData(Bytes bytes, const std::string& fileName,
                                              FileAreaData& out);

}  // namespace tarnel::format
