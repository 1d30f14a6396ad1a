/*
 * Builds an in-memory listing of one directory. The constructor lists the folder's files, packs
 * each into a variable-length entry inside fixed-size chunks, and then collectAndSort gathers a
 * pointer to every entry and sorts them by case-folded name. lookup binary-searches that order and
 * sets the found entry's taken field to 1. Entries are raw little-endian bytes read back through
 * the DirEntry accessors. Each chunk's entries end at a zero length byte, and both walks in
 * collectAndSort depend on it.
 */
#include "dirsnap/dir_snapshot.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/dos_fs.h"
#include "support/dos_date.h"
#include "support/path.h"

namespace tarnel {

namespace {

// Only A to Z fold; every other byte, including those above 127, maps to itself.
constexpr std::array<unsigned char, 256> makeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    }
    return table;
}
constexpr std::array<unsigned char, 256> kFold = makeFoldTable();

// Names in snapshot order: A-Z taken as a-z, then unsigned bytes; a prefix first.
int compareFolded(std::string_view a, std::string_view b) {
    // For example, "abc" against "ABD" gives -1 because 'c' < 'd', and "ab" against "abc" gives -1
    // because it is the shorter.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = kFold[static_cast<unsigned char>(a[i])];
        const unsigned char y = kFold[static_cast<unsigned char>(b[i])];
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Four bytes, least significant first.
std::uint32_t get32(const unsigned char* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

void put32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::int32_t DirEntry::taken() const {
    return static_cast<std::int32_t>(get32(bytes() + kTakenOffset));
}
std::uint32_t DirEntry::size() const {
    return get32(bytes() + kSizeOffset);
}
std::uint32_t DirEntry::created() const {
    return get32(bytes() + kCreatedOffset);
}
std::uint32_t DirEntry::modified() const {
    return get32(bytes() + kModifiedOffset);
}

std::string_view DirEntry::name() const {
    // The name lies in the chunk right behind the fixed fields.
    return {reinterpret_cast<const char*>(bytes()) + kDirEntryFixedSize, nameLength()};
}

DirSnapshot::DirSnapshot(std::string_view directory) {
    // Exactly one chunk exists before any early return, so add() and the walks always have a chunk
    // to use.
    chunks_.push_back(std::make_unique<Chunk>());

    // The directory part of the pattern "<dir>\*.*"; a bare drive lists its root.
    std::string folder(directory);
    // "C:" becomes "C:\" and "C:\FILES" becomes "C:\FILES\".
    if (!folder.empty() && !isPathSeparator(folder.back())) folder += '\\';
    constexpr std::string_view kAllFiles = "*.*";
    // A pattern over the path limit returns at once, with no entries and nothing sorted.
    if (folder.size() + kAllFiles.size() > kMaxPathLength) return;

    // Only a listing failure other than the folder not being there marks the snapshot unreadable;
    // a folder that is not there yields an empty snapshot.
    unreadable_ = !platform::listFiles(folder, [this](std::string_view name,
                                                      const platform::HostFileInfo& info) {
        // The length is stored in one byte, and a zero length would read as the end marker, so
        // such names are skipped.
        if (name.empty() || name.size() > kMaxDirEntryName) return;
        // A file of 4 GiB or more shows the largest size the base holds.
        const std::uint32_t size = info.size > std::numeric_limits<std::uint32_t>::max()
                                       ? std::numeric_limits<std::uint32_t>::max()
                                       : static_cast<std::uint32_t>(info.size);
        add(name, size, hostTimeToSeconds(info.modified));
    }) && !platform::isNotThere(platform::lastError().code);
    collectAndSort();
}

DirSnapshot::~DirSnapshot() = default;

void DirSnapshot::add(std::string_view name, std::uint32_t size, std::uint32_t modified) {
    const std::size_t length = kDirEntryOverhead + name.size();
    // The entry and the end marker behind it must fit in the chunk.
    if (chunks_.back()->used + length + 1 > kDirChunkSize) {
        chunks_.push_back(std::make_unique<Chunk>());
    }
    Chunk& chunk = *chunks_.back();
    unsigned char* at = chunk.bytes.data() + chunk.used;
    // Placement new starts the entry's lifetime in the chunk; its fields are then written byte by
    // byte.
    DirEntry* entry = new (at) DirEntry;
    unsigned char* bytes = entry->bytes();
    bytes[DirEntry::kNameLengthOffset] = static_cast<unsigned char>(name.size());
    put32(bytes + DirEntry::kTakenOffset, 0);
    put32(bytes + DirEntry::kSizeOffset, size);
    put32(bytes + DirEntry::kCreatedOffset, 0);
    put32(bytes + DirEntry::kModifiedOffset, modified);
    std::memcpy(at + kDirEntryFixedSize, name.data(), name.size());
    at[kDirEntryFixedSize + name.size()] = 0;
    chunk.used += length;
    // Marks the end of the chunk's entries; the next add() writes over it.
    chunk.bytes[chunk.used] = 0;
}

void DirSnapshot::collectAndSort() {
    // Counting first lets byName_ be reserved once before the pointers are stored.
    std::size_t total = 0;
    for (const auto& chunk : chunks_) {
        for (std::size_t at = 0; chunk->bytes[at] != 0;
             at += chunk->bytes[at] + kDirEntryOverhead) {
            ++total;
        }
    }
    if (total == 0) return;
    byName_.reserve(total);
    // Walk the chunks: a zero length byte ends the entries of each.
    for (const auto& chunk : chunks_) {
        for (std::size_t at = 0; chunk->bytes[at] != 0;
             at += chunk->bytes[at] + kDirEntryOverhead) {
            // std::launder is used because the pointer is formed from the chunk's byte storage,
            // where placement new created the entry.
            byName_.push_back(std::launder(reinterpret_cast<DirEntry*>(chunk->bytes.data() + at)));
        }
    }
    // Names equal but for case keep byte order, so a lookup finds the first of them.
    std::sort(byName_.begin(), byName_.end(), [](const DirEntry* a, const DirEntry* b) {
        const int folded = compareFolded(a->name(), b->name());
        if (folded != 0) return folded < 0;
        // Ties fall back to raw bytes, so "README" sorts before "readme" because 'R' < 'r'.
        return a->name() < b->name();
    });
}

const DirEntry* DirSnapshot::lookup(std::string_view name) {
    // lower_bound lands on the first name that folds equal to the key, which is the byte-smallest,
    // so "Readme" finds "README" ahead of "readme".
    const auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                                     [](const DirEntry* entry, std::string_view key) {
                                         return compareFolded(entry->name(), key) < 0;
                                     });
    if (it == byName_.end() || compareFolded((*it)->name(), name) != 0) return nullptr;
    // Each successful lookup sets taken to 1; the name is left untouched, so the sort order still
    // holds.
    put32((*it)->bytes() + DirEntry::kTakenOffset, 1);
    return *it;
}

}  // namespace tarnel
