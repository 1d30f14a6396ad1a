/*
 * Reads farea.dat either from a file or from bytes already in memory. open and openBytes reset the
 * reader and check the 4-byte little-endian signature; only a good signature allocates the one
 * record that every later read reuses. next calls readRecord to fill that record's header, access
 * and heap arrays, then points its five string views into the heap. readBytes and skipBytes switch
 * between the stream and memory on fromMemory_. A short or damaged record sets ended_ and ends the
 * walk for good.
 */
#include "config/file_area_reader.h"

#include <algorithm>
#include <cstring>

#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {
namespace {

constexpr int kFileAreaOpenRetries = 30;
// areaNumber_ starts at 0xFFFF, so the first increment in next wraps it to 0.
constexpr std::uint16_t kNoAreaNumber = 0xFFFF;

std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Little-endian: the bytes 0x34, 0x12 give 0x1234. The high byte is promoted to int before the
    // shift, so no bits are lost.
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

}  // namespace

// Only the fields the reader uses are decoded; bytes 6–7, 18–31 and 36–63 of the header are not
// read.
AreaHeader AreaHeader::decode(std::span<const std::uint8_t, kAreaHeaderSize> bytes) {
    AreaHeader header;
    header.headerLength = wordAt(bytes, 0);
    header.accessCount = wordAt(bytes, 2);
    header.heapSize = wordAt(bytes, 4);
    header.areaTextOffset = wordAt(bytes, 8);
    header.nameOffset = wordAt(bytes, 10);
    header.downloadOffset = wordAt(bytes, 12);
    header.uploadOffset = wordAt(bytes, 14);
    header.listOffset = wordAt(bytes, 16);
    header.areaFlags = wordAt(bytes, 32);
    header.dateFormat = wordAt(bytes, 34);
    return header;
}

bool FileAreaRecord::heapString(std::uint16_t offset, std::string_view& out) const {
    if (offset >= header_.heapSize) return false;
    const char* start = heap_.data() + offset;
    // The search for the NUL covers only the bytes left inside heapSize, so a string must end
    // within this record's heap and not in older bytes further on in the 16384-byte array. With
    // heapSize 10 and offset 9, only heap_[9] is searched.
    const void* nul = std::memchr(start, '\0', header_.heapSize - offset);
    if (nul == nullptr) return false;
    out = std::string_view(start, static_cast<const char*>(nul) - start);
    return true;
}

int FileAreaReader::open(std::string_view path) {
    // Everything is reset first, so a failed open leaves ended_ true and next returns nullptr.
    stream_ = platform::Stream();
    memory_.clear();
    fromMemory_ = false;
    record_.reset();
    areaNumber_ = kNoAreaNumber;
    ended_ = true;

    std::string name(path);
    addDefaultExtension(name, ".DAT");
    // The check comes after the default extension is added, so ".DAT" counts toward the limit.
    if (name.size() > kMaxPathLength) return -1;

    // The stream's default buffer is the full 8192 bytes the file is read through.
    stream_ =
        openSharedStream(name, StreamMode::ReadBinary, ShareMode::DenyWrite, kFileAreaOpenRetries);
    if (!stream_) return -1;
    return checkSignature();
}

int FileAreaReader::openBytes(std::string bytes) {
    stream_ = platform::Stream();
    record_.reset();
    areaNumber_ = kNoAreaNumber;
    ended_ = true;

    memory_ = std::move(bytes);
    memoryPos_ = 0;
    fromMemory_ = true;
    return checkSignature();
}

int FileAreaReader::checkSignature() {
    std::array<std::uint8_t, kFileAreaSignatureSize> signature{};
    // Fewer than 4 bytes gives -2. The value is assembled little-endian, like the header words.
    if (readBytes(signature.data(), signature.size()) != signature.size()) return -2;
    const std::uint32_t value = static_cast<std::uint32_t>(signature[0]) |
                                static_cast<std::uint32_t>(signature[1]) << 8 |
                                static_cast<std::uint32_t>(signature[2]) << 16 |
                                static_cast<std::uint32_t>(signature[3]) << 24;
    if (value != kFileAreaSignature) return -3;

    // The record is allocated and ended_ cleared only after a good signature, so a reader whose
    // signature failed never reads records.
    record_ = std::make_unique<FileAreaRecord>();
    ended_ = false;
    return 0;
}

std::size_t FileAreaReader::readBytes(void* buffer, std::size_t n) {
    if (!fromMemory_) return stream_.read(buffer, n);
    // The count is clipped to the bytes left, so a short read returns fewer bytes, as the stream
    // does, and memoryPos_ never passes memory_.size().
    const std::size_t count = std::min(n, memory_.size() - memoryPos_);
    std::memcpy(buffer, memory_.data() + memoryPos_, count);
    memoryPos_ += count;
    return count;
}

bool FileAreaReader::skipBytes(std::uint64_t n) {
    if (!fromMemory_) return stream_.skip(n);
    // Comparing with the bytes left avoids overflowing memoryPos_ + n. A skip past the end fails
    // without moving.
    if (n > memory_.size() - memoryPos_) return false;
    memoryPos_ += static_cast<std::size_t>(n);
    return true;
}

const FileAreaRecord* FileAreaReader::next(bool skipMarked) {
    while (!ended_) {
        // Area numbers are 16-bit and 65535 marks deleted index entries: a record
        // that would get it cannot be told apart from one, so the walk ends before.
        if (areaNumber_ == kNoAreaNumber - 1) break;
        ++areaNumber_;
        if (!readRecord()) break;
        // A passed-over record has already advanced areaNumber_, so numbers stay file positions.
        if (skipMarked && (record_->areaFlags() & AreaFlags::NotAnArea) != 0) continue;

        FileAreaRecord& record = *record_;
        const AreaHeader& header = record.header_;
        if (!record.heapString(header.nameOffset, record.name_) ||
            !record.heapString(header.downloadOffset, record.download_) ||
            !record.heapString(header.uploadOffset, record.upload_) ||
            !record.heapString(header.listOffset, record.list_) ||
            !record.heapString(header.areaTextOffset, record.areaText_)) {
            break;
        }
        return &record;
    }
    ended_ = true;
    return nullptr;
}

// Reads one record into the record storage; false at the end or a damaged record.
bool FileAreaReader::readRecord() {
    FileAreaRecord& record = *record_;
    std::array<std::uint8_t, kAreaHeaderSize> headerBytes{};
    if (readBytes(headerBytes.data(), headerBytes.size()) != headerBytes.size()) return false;
    record.header_ = AreaHeader::decode(headerBytes);
    const AreaHeader& header = record.header_;

    // A header length below 64 is damage. A longer header has its extra bytes skipped so the
    // access entries start right after it.
    if (header.headerLength < kAreaHeaderSize) return false;
    if (header.headerLength > kAreaHeaderSize &&
        !skipBytes(header.headerLength - kAreaHeaderSize)) {
        return false;
    }
    if (header.accessCount > kMaxAccessEntries || header.heapSize > kMaxAreaHeapSize) return false;

    // At most 100 entries of 8 bytes, so the read fits the 800-byte access_ array.
    const std::size_t accessBytes = std::size_t{header.accessCount} * kAccessEntrySize;
    if (readBytes(record.access_.data(), accessBytes) != accessBytes) return false;
    // An empty heap counts as one that cannot be read.
    if (header.heapSize == 0) return false;
    // heapSize has been checked to be at most 16384, the size of heap_.
    return readBytes(record.heap_.data(), header.heapSize) == header.heapSize;
}

}  // namespace tarnel
