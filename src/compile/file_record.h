// The 64-byte record of one file in an area's .DAT, records back to back in the order
// the files were added, no header, integers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "index/index_entry.h"
#include "support/dos_date.h"

namespace tarnel {

inline constexpr std::size_t kFileRecordSize = 64;
inline constexpr std::uint8_t kFileRecordLength = 64;  // stored at byte 13 of every record

// Byte offsets of the fields; the bytes between them are reserved and 0.
inline constexpr std::size_t kRecordNameOffset = 0;          // 12 bytes
inline constexpr std::size_t kRecordNameEndOffset = 12;      // always 0
inline constexpr std::size_t kRecordLengthOffset = 13;       // kFileRecordLength
inline constexpr std::size_t kRecordFlagsOffset = 14;        // 16-bit
inline constexpr std::size_t kRecordAreaTextOffset = 16;     // 32-bit .DMP offset
inline constexpr std::size_t kRecordModifiedOffset = 26;     // DosStamp: date word, time word
inline constexpr std::size_t kRecordCreatedOffset = 30;      // DosStamp
inline constexpr std::size_t kRecordSizeOffset = 34;         // 32-bit
inline constexpr std::size_t kRecordDescriptionOffset = 42;  // 32-bit .DMP offset
inline constexpr std::size_t kRecordDirectoryOffset = 46;    // 32-bit .DMP offset, 0 for none
static_assert(kRecordDirectoryOffset + 4 + 14 == kFileRecordSize);

using FileRecordBytes = std::array<unsigned char, kFileRecordSize>;

struct FileRecord {
    std::array<char, kIndexNameSize> name{};  // stored as indexName() gives it
    std::uint16_t flags = 0;
    std::uint32_t areaTextOffset = 0;
    DosStamp modified;
    DosStamp created;
    std::uint32_t size = 0;
    std::uint32_t descriptionOffset = 0;
    std::uint32_t directoryOffset = 0;

    friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

FileRecordBytes encodeFileRecord(const FileRecord& record);
// Reads the fields back; the name end, record length and reserved bytes are not kept.
FileRecord decodeFileRecord(std::span<const unsigned char, kFileRecordSize> bytes);

}  // namespace tarnel
