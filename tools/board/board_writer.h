// Builds the board's binary configuration files from readable values: a .PRM image
// and a farea.dat file. Used by the tests, the example board and the benchmarks.
//
// Deliberately independent of src/: it lays the bytes out from its own constants,
// so a test that reads its output checks the readers against a second encoding.
// Every field can be set to a value a real board would never write, which is how
// the tests build damaged files; cutting a file short is a plain substr.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::board {

// ---------------------------------------------------------------------------
// .PRM

inline constexpr std::size_t kPrmHeapOffsetAt = 2;
inline constexpr std::size_t kPrmFlagsAt = 503;
inline constexpr std::size_t kPrmIndexDirAt = 553;
inline constexpr std::size_t kPrmFileAreaDataAt = 825;
// The fixed part ends with the last word the program reads.
inline constexpr std::size_t kPrmFixedSize = kPrmFileAreaDataAt + 2;
static_assert(kPrmFixedSize == 827);

inline constexpr std::uint16_t kPrmDiskLookupDefault = 0x0200;

struct PrmSpec {
    std::uint16_t prmFlags = 0;
    std::string indexDir;      // e.g. "C:\\MAX\\FILEBASE\\", stored with its terminator
    std::string fileAreaData;  // e.g. "C:\\MAX\\FAREA"
    // Where the string heap begins; 0: right after the fixed part. A value inside the
    // fixed part is allowed (the fixed words are written over the heap then).
    std::uint16_t heapOffset = 0;
    // Length of the whole image; 0: natural. Longer pads with NULs, shorter cuts.
    std::size_t imageSize = 0;
    std::array<std::uint8_t, 2> signature{0x4D, 9};
    // Raw heap offsets of the two strings, replacing the natural ones (index
    // directory at 0, file-area data name right after it).
    std::optional<std::uint16_t> indexDirOffset;
    std::optional<std::uint16_t> fileAreaDataOffset;
};

// The bytes of a .PRM file.
std::string encodePrm(const PrmSpec& spec);

// Where encodePrm puts the heap and the two strings for a spec (the natural places
// unless the spec overrides them): handy for tests that damage one byte.
struct PrmLayout {
    std::size_t heapStart = 0;
    std::uint16_t indexDirOffset = 0;
    std::uint16_t fileAreaDataOffset = 0;
};
PrmLayout prmLayout(const PrmSpec& spec);

// ---------------------------------------------------------------------------
// farea.dat

inline constexpr std::uint32_t kFileAreaSignature = 0x1A01953A;
inline constexpr std::size_t kAreaHeaderSize = 64;
inline constexpr std::size_t kAccessEntrySize = 8;

// Bits of an area's flag word.
inline constexpr std::uint16_t kAreaTypeCd = 0x0001;
inline constexpr std::uint16_t kAreaNoNewListTest = 0x0004;
inline constexpr std::uint16_t kAreaDiskLookup = 0x0010;
inline constexpr std::uint16_t kAreaNoLookup = 0x0020;
inline constexpr std::uint16_t kAreaListSizeDate = 0x0040;
inline constexpr std::uint16_t kAreaNotCompiled = 0x0400;
inline constexpr std::uint16_t kAreaNotAnAreaLow = 0x4000;
inline constexpr std::uint16_t kAreaNotAnAreaHigh = 0x8000;

// Raw heap offsets that replace the natural ones of a record.
struct AreaOffsets {
    std::optional<std::uint16_t> areaText;
    std::optional<std::uint16_t> name;
    std::optional<std::uint16_t> download;
    std::optional<std::uint16_t> upload;
    std::optional<std::uint16_t> list;
};

struct AreaSpec {
    std::string name;
    std::string download;  // the download folder, with its trailing backslash
    std::string upload;
    std::string list;  // explicit list path; empty: files.bbs in the download folder
    std::string areaText;
    std::uint16_t flags = 0;
    std::uint16_t dateFormat = 0;
    // Stored header length; bytes beyond 64 are written as filler (0xEE).
    std::uint16_t headerLength = 64;
    // Stored count; that many 8-byte entries (filled with a pattern) are written.
    std::uint16_t accessCount = 0;

    // Hooks for damaged records.
    AreaOffsets offsets;
    // Stored heap size and the number of heap bytes written: the natural heap (the
    // five strings, each with its terminator) is padded with NULs or cut to it.
    std::optional<std::uint16_t> heapSize;
};

// The bytes of one area record (header, access entries, heap).
std::string encodeAreaRecord(const AreaSpec& area);

// The bytes of a farea.dat file: the signature, then the records back to back.
std::string encodeFareaDat(const std::vector<AreaSpec>& areas,
                           std::uint32_t signature = kFileAreaSignature);

// ---------------------------------------------------------------------------
// Host files

// Writes exactly these bytes, creating the parent folders; throws
// std::runtime_error when the file cannot be written.
void writeHostFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarnel::board
