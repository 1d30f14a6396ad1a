/*
 * Converts a FileRecord to and from its 64 on-disk bytes at the offsets of file_record.h, writing
 * and reading each integer low byte first so the layout does not depend on the host's byte order.
 * encodeFileRecord starts from an all-zero array, so every reserved byte stays 0; decodeFileRecord
 * reads only the named fields back.
 */
#include "compile/file_record.h"

#include <cstring>

namespace tarnel {

namespace {

// Low byte first: 0x1234 at offset 14 gives byte 14 = 0x34 and byte 15 = 0x12.
void put16(FileRecordBytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<unsigned char>(value & 0xFF);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

// Byte i holds bits 8*i to 8*i+7, so 0x01020304 is stored as 04 03 02 01.
void put32(FileRecordBytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    }
}

// Date word first, then time word, the order getStamp reads them in.
void putStamp(FileRecordBytes& bytes, std::size_t at, DosStamp stamp) {
    put16(bytes, at, stamp.date);
    put16(bytes, at + 2, stamp.time);
}

std::uint16_t get16(std::span<const unsigned char, kFileRecordSize> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Each byte is widened to 32 bits before its shift, so the top byte shifted by 24 is never shifted
// as a signed int.
std::uint32_t get32(std::span<const unsigned char, kFileRecordSize> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

DosStamp getStamp(std::span<const unsigned char, kFileRecordSize> bytes, std::size_t at) {
    return DosStamp{get16(bytes, at), get16(bytes, at + 2)};
}

}  // namespace

FileRecordBytes encodeFileRecord(const FileRecord& record) {
    FileRecordBytes bytes{};
    std::memcpy(bytes.data() + kRecordNameOffset, record.name.data(), kIndexNameSize);
    // Set after the name is copied, so this byte is 0 whatever the name array holds.
    bytes[kRecordNameEndOffset] = 0;
    bytes[kRecordLengthOffset] = kFileRecordLength;
    put16(bytes, kRecordFlagsOffset, record.flags);
    put32(bytes, kRecordAreaTextOffset, record.areaTextOffset);
    putStamp(bytes, kRecordModifiedOffset, record.modified);
    putStamp(bytes, kRecordCreatedOffset, record.created);
    put32(bytes, kRecordSizeOffset, record.size);
    put32(bytes, kRecordDescriptionOffset, record.descriptionOffset);
    put32(bytes, kRecordDirectoryOffset, record.directoryOffset);
    return bytes;
}

FileRecord decodeFileRecord(std::span<const unsigned char, kFileRecordSize> bytes) {
    FileRecord record;
    std::memcpy(record.name.data(), bytes.data() + kRecordNameOffset, kIndexNameSize);
    record.flags = get16(bytes, kRecordFlagsOffset);
    record.areaTextOffset = get32(bytes, kRecordAreaTextOffset);
    record.modified = getStamp(bytes, kRecordModifiedOffset);
    record.created = getStamp(bytes, kRecordCreatedOffset);
    record.size = get32(bytes, kRecordSizeOffset);
    record.descriptionOffset = get32(bytes, kRecordDescriptionOffset);
    record.directoryOffset = get32(bytes, kRecordDirectoryOffset);
    return record;
}

}  // namespace tarnel
