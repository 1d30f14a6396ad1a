// The layouts of a compiled file base, read and written by the tools and the tests:
// the .DAT records, the .DMP texts and the 16-byte entries of every index file,
// decoded field by field from whole files held in memory. Every read of a whole file
// is bounds-checked, so a damaged or foreign file gives a fault, never a read beyond
// its bytes.
//
// Deliberately independent of src/: nothing here includes the compiler's headers,
// and the compiler lays the same bytes out from its own constants. The checks of
// tarnel-inspect and the tests compare the two, so a layout mistake must be made
// twice to pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnel::format {

// ---------------------------------------------------------------------------
// Layouts

// The name field of a record and of an index entry.
inline constexpr std::size_t kNameSize = 12;

// .DAT: 64-byte records back to back, no header.
inline constexpr std::size_t kFileRecordSize = 64;
inline constexpr std::size_t kRecordNameAt = 0;
inline constexpr std::size_t kRecordNameEndAt = 12;
inline constexpr std::size_t kRecordLengthAt = 13;
inline constexpr std::size_t kRecordFlagsAt = 14;
inline constexpr std::size_t kRecordAreaTextAt = 16;
inline constexpr std::size_t kRecordModifiedAt = 26;
inline constexpr std::size_t kRecordCreatedAt = 30;
inline constexpr std::size_t kRecordSizeAt = 34;
inline constexpr std::size_t kRecordDescriptionAt = 42;
inline constexpr std::size_t kRecordDirectoryAt = 46;
static_assert(kRecordDirectoryAt + 4 + 14 == kFileRecordSize);

// Flag bits of a record.
inline constexpr std::uint16_t kEntryFlag = 0x0001;  // on every file of a list
inline constexpr std::uint16_t kMissingFlag = 0x0002;
inline constexpr std::uint16_t kTFlag = 0x0010;
inline constexpr std::uint16_t kBFlag = 0x0020;

// .DMP: three zero bytes, then texts: a 16-bit length L (text + NUL), L bytes.
inline constexpr std::size_t kDmpHeaderSize = 3;
inline constexpr std::size_t kDmpLengthSize = 2;

// Index files (an area's .IDX, MaxFiles.Idx, UniFiles.Idx): 16-byte entries back
// to back, no header.
inline constexpr std::size_t kIndexEntrySize = 16;
inline constexpr std::size_t kEntryNameAt = 0;
inline constexpr std::size_t kEntryAreaAt = 12;
inline constexpr std::size_t kEntryRecordAt = 14;
static_assert(kNameSize + 2 + 2 == kIndexEntrySize);
static_assert(kEntryRecordAt + 2 == kIndexEntrySize);
inline constexpr std::uint16_t kDeletedArea = 0xFFFF;

// ---------------------------------------------------------------------------
// Bytes

using Bytes = std::span<const std::uint8_t>;

// The n bytes at offset, or nothing when they are not all inside.
std::optional<Bytes> slice(Bytes bytes, std::size_t offset, std::size_t n);

// Little-endian words of a slice whose length the caller has checked.
std::uint16_t le16(Bytes b, std::size_t at);
std::uint32_t le32(Bytes b, std::size_t at);

// Little-endian words written into bytes that are already there.
void put16(std::string& bytes, std::size_t at, std::uint16_t value);
void put32(std::string& bytes, std::size_t at, std::uint32_t value);

using Name = std::array<std::uint8_t, kNameSize>;

Name readName(Bytes b, std::size_t at);

// The order of every index file: names byte by byte as unsigned values up to a NUL
// common to both, then the area number.
int compareNames(const Name& a, const Name& b);

// ---------------------------------------------------------------------------
// Records and entries

// A DOS date word and time word; both 0 for "no date".
struct Stamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

struct FileRecord {
    Name name{};
    std::uint8_t nameEnd = 0;
    std::uint8_t recordLength = 0;
    std::uint16_t flags = 0;
    std::uint32_t areaTextOffset = 0;
    Stamp modified;
    Stamp created;
    std::uint32_t size = 0;
    std::uint32_t descriptionOffset = 0;
    std::uint32_t directoryOffset = 0;
};

// Decodes record `index` of a .DAT image; the caller has checked that it is whole.
FileRecord decodeRecord(Bytes dat, std::size_t index);

struct IndexEntry {
    Name name{};
    std::uint16_t area = 0;
    std::uint16_t record = 0;
};

// Decodes entry `index` of an index image; the caller has checked that it is whole.
IndexEntry decodeEntry(Bytes idx, std::size_t index);

int compareEntries(const IndexEntry& a, const IndexEntry& b);

// ---------------------------------------------------------------------------
// .DMP texts

struct TextLookup {
    std::string_view text;  // valid when fault is empty
    std::string fault;      // what is wrong with the offset
};

// The text whose length word lies at `offset` of a .DMP image.
TextLookup dmpText(Bytes dmp, std::uint32_t offset);

}  // namespace tarnel::format
