// The board's file-area data file (farea.dat): a signature, then one record per
// area with a header, access entries and a small heap of NUL-terminated strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace tarnel {

inline constexpr std::uint32_t kFileAreaSignature = 0x1A01953A;
inline constexpr std::size_t kFileAreaSignatureSize = 4;
inline constexpr std::size_t kAreaHeaderSize = 64;
inline constexpr std::size_t kAccessEntrySize = 8;
inline constexpr std::size_t kMaxAccessEntries = 100;
inline constexpr std::size_t kMaxAreaHeapSize = 16384;
static_assert(kMaxAccessEntries * kAccessEntrySize == 800);

// Bits of an area's flag word.
namespace AreaFlags {
inline constexpr std::uint16_t TypeCd = 0x0001;         // slow medium: left out by -s
inline constexpr std::uint16_t NoNewListTest = 0x0004;  // -n does not test the area
inline constexpr std::uint16_t DiskLookup = 0x0010;     // sizes and dates from the download folder
inline constexpr std::uint16_t NoLookup = 0x0020;       // no size or date looked up
inline constexpr std::uint16_t ListSizeDate = 0x0040;   // sizes and dates from the list lines
inline constexpr std::uint16_t NotCompiled = 0x0400;    // passed over by the compile loop
// Records carrying either of these are not areas for this program.
inline constexpr std::uint16_t NotAnAreaLow = 0x4000;
inline constexpr std::uint16_t NotAnAreaHigh = 0x8000;
inline constexpr std::uint16_t NotAnArea = NotAnAreaLow | NotAnAreaHigh;
}  // namespace AreaFlags

// The fixed header of a record, decoded.
struct AreaHeader {
    std::uint16_t headerLength = 0;    // 0
    std::uint16_t accessCount = 0;     // 2
    std::uint16_t heapSize = 0;        // 4
    std::uint16_t areaTextOffset = 0;  // 8
    std::uint16_t nameOffset = 0;      // 10
    std::uint16_t downloadOffset = 0;  // 12
    std::uint16_t uploadOffset = 0;    // 14
    std::uint16_t listOffset = 0;      // 16
    std::uint16_t areaFlags = 0;       // 32
    std::uint16_t dateFormat = 0;      // 34

    static AreaHeader decode(std::span<const std::uint8_t, kAreaHeaderSize> bytes);
};

// The record last read by a FileAreaReader; valid until its next read.
class FileAreaRecord {
  public:
    std::string_view name() const { return name_; }
    std::string_view downloadPath() const { return download_; }
    std::string_view uploadPath() const { return upload_; }
    // Explicit path of the area's list; empty: files.bbs in the download folder.
    std::string_view listPath() const { return list_; }
    std::string_view areaText() const { return areaText_; }
    std::uint16_t areaFlags() const { return header_.areaFlags; }
    std::uint16_t dateFormat() const { return header_.dateFormat; }

    const AreaHeader& header() const { return header_; }
    // Kept with the record, not interpreted.
    std::span<const std::uint8_t> accessEntries() const {
        return std::span(access_).first(std::size_t{header_.accessCount} * kAccessEntrySize);
    }

  private:
    friend class FileAreaReader;

    // The string at a heap offset, or false when it does not begin and end inside
    // the heap.
    bool heapString(std::uint16_t offset, std::string_view& out) const;

    AreaHeader header_;
    std::string_view name_, download_, upload_, list_, areaText_;
    std::array<std::uint8_t, kMaxAccessEntries * kAccessEntrySize> access_{};
    std::array<char, kMaxAreaHeapSize> heap_{};
};

class FileAreaReader {
  public:
    FileAreaReader() = default;
    FileAreaReader(const FileAreaReader&) = delete;
    FileAreaReader& operator=(const FileAreaReader&) = delete;

    // Opens the file (".DAT" added when its name has no extension), "rb" denying
    // writers, retried 30 times while another process holds it, and checks the
    // signature. 0; -1 when it cannot be opened (or the name is longer than 143
    // characters); -2 when the signature cannot be read; -3 when it is wrong.
    int open(std::string_view path);

    // The same over the bytes of a file already in memory.
    int openBytes(std::string bytes);

    // The next record in file order, or nullptr at the end of the file or at a
    // damaged record, and from then on. With skipMarked, records carrying
    // AreaFlags::NotAnArea are passed over; they keep their numbers all the same.
    // A damaged record: a header shorter than 64, more than 100 access entries, an
    // empty heap or one above 16384 bytes, a short read, a string offset outside
    // the heap or a string not ending inside it. The 65536th record ends the
    // iteration too: 65535 is no area number (the index uses it as its deletion mark).
    const FileAreaRecord* next(bool skipMarked);

    // The 0-based position in the file of the record last returned; 0xFFFF before
    // the first.
    std::uint16_t areaNumber() const { return areaNumber_; }

  private:
    int checkSignature();
    std::size_t readBytes(void* buffer, std::size_t n);
    bool skipBytes(std::uint64_t n);
    bool readRecord();

    platform::Stream stream_;
    // Set instead of the stream by openBytes.
    std::string memory_;
    std::size_t memoryPos_ = 0;
    bool fromMemory_ = false;

    // Allocated by a successful open, reused for every record.
    std::unique_ptr<FileAreaRecord> record_;
    std::uint16_t areaNumber_ = 0xFFFF;
    bool ended_ = true;
};

}  // namespace tarnel
