// A listing of one download directory taken once, through which the sizes and dates
// of an area's files are looked up by name (without regard to the case of A to Z).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarnel {

// Entries are packed into chunks of this many bytes; an entry never crosses a chunk
// boundary and a zero length byte ends the entries of a chunk.
inline constexpr std::size_t kDirChunkSize = 2048;
// nameLength (1), taken (4), size (4), created (4), modified (4): then the name.
inline constexpr std::size_t kDirEntryFixedSize = 17;
// Every entry takes its name length plus this (the fixed part and the name's NUL).
inline constexpr std::size_t kDirEntryOverhead = kDirEntryFixedSize + 1;
// The name length is 8-bit: longer names are left out of a snapshot.
inline constexpr std::size_t kMaxDirEntryName = 255;

// One file of a snapshot, a packed record that lives in its chunk: the fixed fields
// (little-endian, at the offsets below), then the name and a NUL. Only ever seen
// through a pointer into the snapshot.
class DirEntry {
  public:
    static constexpr std::size_t kNameLengthOffset = 0;
    static constexpr std::size_t kTakenOffset = 1;
    static constexpr std::size_t kSizeOffset = 5;
    static constexpr std::size_t kCreatedOffset = 9;
    static constexpr std::size_t kModifiedOffset = 13;

    DirEntry(const DirEntry&) = delete;
    DirEntry& operator=(const DirEntry&) = delete;

    std::uint8_t nameLength() const { return fixed_[kNameLengthOffset]; }
    // 1 once a lookup has returned the entry, else 0.
    std::int32_t taken() const;
    std::uint32_t size() const;
    std::uint32_t created() const;   // always 0: the listing gives no creation time
    std::uint32_t modified() const;  // last write, seconds since 1970 (local time)
    // The name as the directory listing gave it; a NUL follows it.
    std::string_view name() const;

  private:
    friend class DirSnapshot;
    DirEntry() = default;

    const unsigned char* bytes() const { return fixed_; }
    unsigned char* bytes() { return fixed_; }

    // The fixed fields; the name follows directly in the chunk.
    unsigned char fixed_[kDirEntryFixedSize];
};
static_assert(sizeof(DirEntry) == kDirEntryFixedSize && alignof(DirEntry) == 1);

class DirSnapshot {
  public:
    // Lists the normal files of the directory (an empty path is the current one, a
    // bare drive its root) and sorts them by name. A directory that is missing or
    // unreadable, or whose path leaves no room for "\*.*" within 143 characters,
    // gives an empty snapshot.
    explicit DirSnapshot(std::string_view directory);
    ~DirSnapshot();
    DirSnapshot(const DirSnapshot&) = delete;
    DirSnapshot& operator=(const DirSnapshot&) = delete;

    // The entry whose name equals the given one without regard to the case of A to
    // Z, or nullptr; marks it taken. Where several names differ only in case, the
    // first in byte order is the one found. Valid while the snapshot lives.
    const DirEntry* lookup(std::string_view name);

    // Every entry in lookup order (A to Z taken as a to z, then bytes); the taken
    // marks show which names lookups have asked for.
    std::span<const DirEntry* const> entries() const { return byName_; }

    std::size_t count() const { return byName_.size(); }
    // True when the directory exists but could not be listed (the snapshot is then
    // empty for a reason of the machine, not of the board).
    bool unreadable() const { return unreadable_; }
    std::size_t chunkCount() const { return chunks_.size(); }

  private:
    struct Chunk {
        std::array<unsigned char, kDirChunkSize> bytes{};
        std::size_t used = 0;  // the next free byte, which holds the end marker
    };

    void add(std::string_view name, std::uint32_t size, std::uint32_t modified);
    void collectAndSort();

    // The chain of chunks: the first is the front, new entries go into the back.
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<DirEntry*> byName_;
    bool unreadable_ = false;
};

}  // namespace tarnel
