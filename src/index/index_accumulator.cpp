#include "index/index_accumulator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/shared_open.h"

namespace tarnel {

namespace {

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Loaded whole and byte-swapped on little-endian hosts: a byte loop costs the sort
// of a million entries a third more time.
std::uint64_t bigEndian64(const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

std::uint64_t bigEndian32(const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
    return value;
}

// True when one of the first `count` bytes (from the top) of the word is 0.
bool hasNulByte(std::uint64_t word, int count) {
    if (count <= 0) return false;
    // Bytes past the first `count` are made non-zero, then the classic zero-byte test.
    const std::uint64_t tail = count >= 8 ? 0 : ~std::uint64_t{0} >> (8 * count);
    const std::uint64_t v = word | tail;
    return ((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0;
}

// The order of stored names. Eight bytes, then four, as big-endian words: comparing
// the words compares their bytes in order as unsigned values. Only a NUL that both
// names share before the first difference (or in an equal word) ends the comparison
// as equal.
inline int compareNames(const char* a, const char* b) {
    const std::uint64_t x = bigEndian64(a);
    const std::uint64_t y = bigEndian64(b);
    if (x != y) {
        const int common = std::countl_zero(x ^ y) / 8;  // bytes equal in both
        if (hasNulByte(x, common)) return 0;
        return x < y ? -1 : 1;
    }
    if (hasNulByte(x, 8)) return 0;
    const std::uint64_t x4 = bigEndian32(a + 8);
    const std::uint64_t y4 = bigEndian32(b + 8);
    if (x4 != y4) {
        const int common = std::countl_zero(x4 ^ y4) / 8 - 4;
        if (hasNulByte(x4 << 32, common)) return 0;
        return x4 < y4 ? -1 : 1;
    }
    return 0;
}

// Sorting calls this tens of millions of times: kept inline.
inline bool entryLess(const IndexEntry* a, const IndexEntry* b) {
    const int byName = compareNames(a->name.data(), b->name.data());
    if (byName != 0) return byName < 0;
    return a->areaNumber < b->areaNumber;
}

// Creates (or empties) a file and closes it.
int writeEmptyFile(std::string_view path) {
    Stream out =
        openSharedStream(path, StreamMode::WriteBinary, ShareMode::DenyAll, kIndexOpenRetries);
    if (!out) return -1;
    return out.close() ? 0 : -1;
}

// Writes the entries in the given order; with uniqueNames only the first entry of
// each run of equal names.
int writeEntries(std::string_view path, std::span<const IndexEntry* const> sorted,
                 bool uniqueNames) {
    Stream out =
        openSharedStream(path, StreamMode::WriteBinary, ShareMode::DenyAll, kIndexOpenRetries);
    if (!out) return -1;
    const IndexEntry* lastWritten = nullptr;
    for (const IndexEntry* entry : sorted) {
        if (uniqueNames && lastWritten != nullptr &&
            compareNames(lastWritten->name.data(), entry->name.data()) == 0) {
            continue;
        }
        const IndexEntryBytes bytes = encodeIndexEntry(*entry);
        if (!out.write(bytes.data(), bytes.size())) {
            out.close();
            return -1;
        }
        lastWritten = entry;
    }
    return out.close() ? 0 : -1;
}

// Reads every complete entry of an existing index file in one block read. Nothing
// when the file cannot be opened, measured or read in full.
std::optional<std::vector<IndexEntry>> readOldIndex(std::string_view path) {
    Stream in =
        openSharedStream(path, StreamMode::ReadBinary, ShareMode::DenyWrite, kIndexOpenRetries);
    if (!in) return std::nullopt;
    const std::optional<std::uint64_t> length = in.length();
    if (!length) {
        in.close();
        return std::nullopt;
    }
    // Trailing bytes of an incomplete entry are ignored.
    std::vector<IndexEntry> old(*length / kIndexEntrySize);
    if (!old.empty()) {
        const std::size_t wanted = old.size() * kIndexEntrySize;
        if (in.read(old.data(), wanted) < wanted) {
            in.close();
            return std::nullopt;
        }
    }
    in.close();
    // The block holds the stored bytes; decode each entry in place.
    for (IndexEntry& entry : old) {
        IndexEntryBytes bytes;
        std::memcpy(bytes.data(), &entry, kIndexEntrySize);
        entry = decodeIndexEntry(bytes);
    }
    return old;
}

}  // namespace

std::array<char, kIndexNameSize> indexName(std::string_view name) {
    std::array<char, kIndexNameSize> stored{};
    for (std::size_t i = 0; i < name.size() && i < kIndexNameSize && name[i] != '\0'; ++i) {
        stored[i] = upperAscii(name[i]);
    }
    return stored;
}

IndexEntry makeIndexEntry(std::string_view name, std::uint16_t areaNumber,
                          std::uint16_t recordNumber) {
    return IndexEntry{indexName(name), areaNumber, recordNumber};
}

IndexEntryBytes encodeIndexEntry(const IndexEntry& entry) {
    IndexEntryBytes bytes{};
    std::memcpy(bytes.data() + kIndexNameOffset, entry.name.data(), kIndexNameSize);
    bytes[kIndexAreaOffset] = static_cast<unsigned char>(entry.areaNumber & 0xFF);
    bytes[kIndexAreaOffset + 1] = static_cast<unsigned char>(entry.areaNumber >> 8);
    bytes[kIndexRecordOffset] = static_cast<unsigned char>(entry.recordNumber & 0xFF);
    bytes[kIndexRecordOffset + 1] = static_cast<unsigned char>(entry.recordNumber >> 8);
    return bytes;
}

IndexEntry decodeIndexEntry(std::span<const unsigned char, kIndexEntrySize> bytes) {
    IndexEntry entry;
    std::memcpy(entry.name.data(), bytes.data() + kIndexNameOffset, kIndexNameSize);
    entry.areaNumber =
        static_cast<std::uint16_t>(bytes[kIndexAreaOffset] | bytes[kIndexAreaOffset + 1] << 8);
    entry.recordNumber =
        static_cast<std::uint16_t>(bytes[kIndexRecordOffset] | bytes[kIndexRecordOffset + 1] << 8);
    return entry;
}

int compareIndexNames(const std::array<char, kIndexNameSize>& a,
                      const std::array<char, kIndexNameSize>& b) {
    return compareNames(a.data(), b.data());
}

bool indexEntryLess(const IndexEntry& a, const IndexEntry& b) {
    return entryLess(&a, &b);
}

IndexAccumulator::IndexAccumulator() = default;
IndexAccumulator::~IndexAccumulator() = default;

bool IndexAccumulator::addAreaNumber(std::uint16_t areaNumber) {
    return areaNumbers_.add(areaNumber);
}

bool IndexAccumulator::addEntry(std::string_view name, std::uint16_t areaNumber,
                                std::uint16_t recordNumber) {
    if (areaNumber == kNoAreaNumber) return false;
    const std::size_t slot = count_ % kBlockEntries;
    if (slot == 0) blocks_.push_back(std::make_unique<Block>());
    (*blocks_.back())[slot] = makeIndexEntry(name, areaNumber, recordNumber);
    ++count_;
    return true;
}

const IndexEntry& IndexAccumulator::entry(std::uint32_t position) const {
    return (*blocks_[position / kBlockEntries])[position % kBlockEntries];
}

int IndexAccumulator::writeIndex(std::int32_t from, std::string_view indexPath,
                                 std::optional<std::string_view> uniquePath) {
    if (from < kMergeWithExisting) return -1;

    std::vector<IndexEntry> kept;  // old entries of areas not compiled in this run
    std::uint32_t start = 0;
    if (from == kMergeWithExisting) {
        std::optional<std::vector<IndexEntry>> old = readOldIndex(indexPath);
        if (!old) return -1;
        // One pass: every old entry is tested once against a table of the run's
        // areas. Entries already marked 65535 in the file go as well.
        std::vector<bool> compiled(std::size_t{kNoAreaNumber} + 1, false);
        AreaNumberList& areas = areaNumbers_;
        for (std::uint16_t area = areas.first(); area != kNoAreaNumber; area = areas.next()) {
            compiled[area] = true;
        }
        compiled[kNoAreaNumber] = true;
        kept = std::move(*old);
        std::erase_if(kept, [&](const IndexEntry& e) { return compiled[e.areaNumber]; });
    } else {
        start = std::min(static_cast<std::uint32_t>(from), count_);
    }

    // References only: the entries themselves stay where they are.
    std::vector<const IndexEntry*> sorted;
    sorted.reserve(kept.size() + (count_ - start));
    for (const IndexEntry& e : kept) sorted.push_back(&e);
    for (std::uint32_t position = start; position < count_; ++position) {
        sorted.push_back(&entry(position));
    }

    if (sorted.empty()) {
        if (writeEmptyFile(indexPath) != 0) return -1;
        if (uniquePath && writeEmptyFile(*uniquePath) != 0) return -1;
        return 0;
    }

    std::sort(sorted.begin(), sorted.end(),
              [](const IndexEntry* a, const IndexEntry* b) { return entryLess(a, b); });

    if (writeEntries(indexPath, sorted, false) != 0) return -1;
    if (!uniquePath) return 0;
    return writeEntries(*uniquePath, sorted, true);
}

}  // namespace tarnel
