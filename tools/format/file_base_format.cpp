/*
 * Byte helpers and decoders for the .DAT, index and .DMP layouts. slice is the only bounds check
 * here: le16, le32, readName, decodeRecord and decodeEntry index without checking, so callers
 * slice or size-check first. compareNames and compareEntries give the order of index files.
 * dmpText checks a text offset step by step and reports the first thing wrong as a fault.
 */
#include "format/file_base_format.h"

#include <algorithm>

namespace tarnel::format {

std::optional<Bytes> slice(Bytes bytes, std::size_t offset, std::size_t n) {
    // Written as n > size - offset so that a huge n cannot wrap around. An offset equal to the
    // size with n of 0 gives an empty span.
    if (offset > bytes.size() || n > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(offset, n);
}

std::uint16_t le16(Bytes b, std::size_t at) {
    // The bytes are promoted to int before the shift, so the high byte survives until the cast.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

Name readName(Bytes b, std::size_t at) {
    Name name{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), kNameSize, name.begin());
    return name;
}

int compareNames(const Name& a, const Name& b) {
    for (std::size_t i = 0; i < kNameSize; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        // Once both names reach a NUL at the same place, the rest of the field is ignored. Because
        // NUL is 0, a name that ends sooner sorts first: ABC before ABC.ZIP.
        if (a[i] == 0) return 0;
    }
    return 0;
}

FileRecord decodeRecord(Bytes dat, std::size_t index) {
    Bytes b = dat.subspan(index * kFileRecordSize, kFileRecordSize);
    FileRecord r;
    r.name = readName(b, kRecordNameAt);
    r.nameEnd = b[kRecordNameEndAt];
    r.recordLength = b[kRecordLengthAt];
    r.flags = le16(b, kRecordFlagsAt);
    r.areaTextOffset = le32(b, kRecordAreaTextAt);
    r.modified = {le16(b, kRecordModifiedAt), le16(b, kRecordModifiedAt + 2)};
    r.created = {le16(b, kRecordCreatedAt), le16(b, kRecordCreatedAt + 2)};
    r.size = le32(b, kRecordSizeAt);
    r.descriptionOffset = le32(b, kRecordDescriptionAt);
    r.directoryOffset = le32(b, kRecordDirectoryAt);
    return r;
}

IndexEntry decodeEntry(Bytes idx, std::size_t index) {
    Bytes b = idx.subspan(index * kIndexEntrySize, kIndexEntrySize);
    return {readName(b, kEntryNameAt), le16(b, kEntryAreaAt), le16(b, kEntryRecordAt)};
}

int compareEntries(const IndexEntry& a, const IndexEntry& b) {
    if (int c = compareNames(a.name, b.name); c != 0) return c;
    // The record number is never a key, so entries with equal name and area compare as 0.
    if (a.area != b.area) return a.area < b.area ? -1 : 1;
    return 0;
}

TextLookup dmpText(Bytes dmp, std::uint32_t offset) {
    TextLookup out;
    const std::string end = " (" + std::to_string(dmp.size()) + " bytes)";
    if (offset < kDmpHeaderSize) {
        out.fault = "lies inside the 3-byte header";
        return out;
    }
    std::optional<Bytes> word = slice(dmp, offset, kDmpLengthSize);
    if (!word) {
        out.fault = "points past the end" + end;
        return out;
    }
    const std::uint16_t length = le16(*word, 0);
    // A length of 0 has no room for the NUL it must count, so it is rejected before the body is
    // sliced.
    if (length == 0) {
        out.fault = "holds the text length 0 (no room for its NUL)";
        return out;
    }
    const std::size_t bodyAt = std::size_t{offset} + kDmpLengthSize;
    std::optional<Bytes> body = slice(dmp, bodyAt, length);
    if (!body) {
        out.fault =
            "holds a text of " + std::to_string(length) + " bytes that runs past the end" + end;
        return out;
    }
    // A body that is whole but does not end in 0 is still a fault, because the stored length must
    // include the terminator.
    if (body->back() != 0) {
        out.fault = "holds a text of " + std::to_string(length) + " bytes without its NUL (byte " +
                    std::to_string(bodyAt + length - 1) + " is not 0)";
        return out;
    }
    // The view points into the caller's buffer and drops the NUL. For example, length 3 at offset
    // 3 gives the 2 bytes at 5 and 6.
    out.text = std::string_view(reinterpret_cast<const char*>(body->data()), length - 1u);
    return out;
}

}  // namespace tarnel::format
