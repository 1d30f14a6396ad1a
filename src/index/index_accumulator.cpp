#include "index/index_accumulator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "index/name_order.h"
#include "support/shared_open.h"

namespace tarnel {

namespace {

using index_order::bigEndian32;
using index_order::bigEndian64;
using index_order::compareNames;

// Sorting calls this tens of millions of times: kept inline.
inline bool entryLess(const IndexEntry* a, const IndexEntry* b) {
    const int byName = compareNames(a->name.data(), b->name.data());
    if (byName != 0) return byName < 0;
    return a->areaNumber < b->areaNumber;
}

// One entry of the sort of an index: the first eight bytes of the name as two
// big-endian words, with every byte behind the name's first NUL cleared, so that
// comparing the words compares those bytes as compareNames does; and where the entry
// lies. 12 bytes, so that with the 16-byte entries a sort costs at most 28 bytes an
// entry. The comparison gives what entryLess gives for the two entries, visiting
// them only when the eight bytes agree; so the sort makes the same moves as a sort of
// references to the entries, and its result is the same permutation, ties included.
struct SortKey {
    std::uint32_t high;  // name bytes 0-3
    std::uint32_t low;   // name bytes 4-7
    std::uint32_t ref;   // position among the entries being written

    std::uint64_t prefix() const { return std::uint64_t{high} << 32 | low; }
};
static_assert(sizeof(SortKey) == 12);

// The name bytes 8-11 of an entry, cleared behind a NUL among them (the first eight
// bytes hold none when this is asked).
std::uint32_t nameTail(const IndexEntry& e) {
    const std::uint64_t tail = bigEndian32(e.name.data() + 8);
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (((tail >> shift) & 0xFF) == 0)
            return static_cast<std::uint32_t>(tail >> shift << shift);
    }
    return static_cast<std::uint32_t>(tail);
}

SortKey sortKeyOf(const IndexEntry& e, std::uint32_t ref) {
    std::uint64_t prefix = bigEndian64(e.name.data());
    // A NUL in the first eight bytes ends the name: clear what follows it.
    for (int shift = 56; shift >= 0; shift -= 8) {
        if (((prefix >> shift) & 0xFF) == 0) {
            prefix = shift == 56 ? 0 : prefix >> shift << shift;
            break;
        }
    }
    return SortKey{static_cast<std::uint32_t>(prefix >> 32), static_cast<std::uint32_t>(prefix),
                   ref};
}

// By name, then by area number: the order of entryLess. Only keys whose first eight
// name bytes agree need their entries.
template <typename EntryAt>
void sortByEntries(std::vector<SortKey>& sorted, EntryAt entryAt) {
    std::sort(sorted.begin(), sorted.end(), [&](const SortKey& a, const SortKey& b) {
        const std::uint64_t x = a.prefix();
        const std::uint64_t y = b.prefix();
        if (x != y) return x < y;
        const IndexEntry& ea = *entryAt(a.ref);
        const IndexEntry& eb = *entryAt(b.ref);
        // A name that ends within eight bytes (the last of them cleared) is equal.
        if ((x & 0xFF) != 0) {
            const std::uint32_t ta = nameTail(ea);
            const std::uint32_t tb = nameTail(eb);
            if (ta != tb) return ta < tb;
        }
        return ea.areaNumber < eb.areaNumber;
    });
}

// The whole order of an entry as two words: the name's first eight bytes as in
// SortKey; then its bytes 8-11 (cleared where the name ended within eight bytes) and
// the area number. Comparing keys gives what entryLess gives.
struct OrderKey {
    std::uint64_t prefix;
    std::uint64_t rest;

    friend bool operator==(const OrderKey&, const OrderKey&) = default;
    friend bool operator<(const OrderKey& a, const OrderKey& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.rest < b.rest;
    }
};

OrderKey orderKeyOf(const IndexEntry& e) {
    const std::uint64_t prefix = sortKeyOf(e, 0).prefix();
    const std::uint64_t tail = (prefix & 0xFF) != 0 ? nameTail(e) : 0;
    return OrderKey{prefix, tail << 16 | e.areaNumber};
}

// Merges runs of references, each sorted in the index order, into `merged`. False
// when two entries are equal in name and area number: the order of such entries is
// the one a sort of all entries leaves, which a merge cannot know.
template <typename EntryAt>
bool mergeRuns(const std::vector<std::span<const std::uint32_t>>& runs, EntryAt entryAt,
               std::vector<std::uint32_t>& merged) {
    struct Head {
        OrderKey key;
        std::uint32_t run;
        // The first to take. Equal keys end the merge, so which of them comes first
        // does not matter.
        bool operator<(const Head& other) const { return key < other.key; }
    };
    std::vector<Head> heap;  // a binary heap, least on top
    std::vector<std::size_t> next(runs.size(), 1);
    std::size_t total = 0;
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        total += runs[r].size();
        if (!runs[r].empty()) heap.push_back(Head{orderKeyOf(*entryAt(runs[r][0])), r});
    }
    const auto later = [](const Head& a, const Head& b) { return b < a; };
    std::make_heap(heap.begin(), heap.end(), later);
    merged.clear();
    merged.reserve(total);
    std::optional<OrderKey> last;
    while (!heap.empty()) {
        Head& top = heap.front();
        const std::span<const std::uint32_t> run = runs[top.run];
        if (last && *last == top.key) return false;
        last = top.key;
        merged.push_back(run[next[top.run] - 1]);
        if (next[top.run] < run.size()) {
            top.key = orderKeyOf(*entryAt(run[next[top.run]++]));
        } else {
            top = heap.back();
            heap.pop_back();
            if (heap.empty()) break;
        }
        // The new top sinks to its place.
        std::size_t at = 0;
        for (;;) {
            std::size_t least = at;
            const std::size_t left = 2 * at + 1;
            if (left < heap.size() && heap[left] < heap[least]) least = left;
            if (left + 1 < heap.size() && heap[left + 1] < heap[least]) least = left + 1;
            if (least == at) break;
            std::swap(heap[at], heap[least]);
            at = least;
        }
    }
    return true;
}

// Appends the entries in the order of the references refAt(0 .. count-1); with
// uniqueNames only the first entry of each run of equal names.
template <typename RefAt, typename EntryAt>
bool writeEntries(FileReplacement& out, std::size_t count, RefAt refAt, EntryAt entryAt,
                  bool uniqueNames) {
    // The entries are visited in name order, all over memory: ask for each a little
    // ahead of its turn.
    constexpr std::size_t kAhead = 16;
    const IndexEntry* lastWritten = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(entryAt(refAt(i + kAhead)));
        const IndexEntry* entry = entryAt(refAt(i));
        if (uniqueNames && lastWritten != nullptr &&
            compareNames(lastWritten->name.data(), entry->name.data()) == 0) {
            continue;
        }
        const IndexEntryBytes bytes = encodeIndexEntry(*entry);
        if (!out.write(bytes.data(), bytes.size())) return false;
        lastWritten = entry;
    }
    return true;
}

ReplaceOptions indexReplaceOptions() {
    ReplaceOptions options;
    options.share = ShareMode::DenyAll;
    options.retries = kIndexOpenRetries;
    // A sysop who keeps the file elsewhere behind a link keeps the link.
    options.followLink = true;
    return options;
}

// Reads every complete entry of the old index file that a replacement holds, in one
// block read. Nothing when there is no old file or it cannot be measured or read in
// full.
std::optional<std::vector<IndexEntry>> readOldIndex(const FileReplacement& held) {
    const platform::FileHandle& in = held.oldFile();
    if (!in) return std::nullopt;
    const std::optional<std::uint64_t> length = in.length();
    if (!length) return std::nullopt;
    // Trailing bytes of an incomplete entry are ignored.
    std::vector<IndexEntry> old(*length / kIndexEntrySize);
    const std::size_t wanted = old.size() * kIndexEntrySize;
    for (std::size_t at = 0; at < wanted;) {
        const std::ptrdiff_t got =
            platform::readAt(in, reinterpret_cast<char*>(old.data()) + at, wanted - at, at);
        if (got <= 0) return std::nullopt;
        at += static_cast<std::size_t>(got);
    }
    // The block holds the stored bytes; decode each entry in place.
    for (IndexEntry& entry : old) {
        IndexEntryBytes bytes;
        std::memcpy(bytes.data(), &entry, kIndexEntrySize);
        entry = decodeIndexEntry(bytes);
    }
    return old;
}

}  // namespace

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

void IndexAccumulator::keepOldEntries(std::uint16_t areaNumber, std::uint32_t position) {
    if (keptAreas_.empty()) keptAreas_.assign(std::size_t{kNoAreaNumber} + 1, false);
    keptAreas_[areaNumber] = true;
    if (position >= count_) return;
    count_ = position;
    while (!runs_.empty() && runs_.back().end > position) {
        sortedRuns_.resize(sortedRuns_.size() - (runs_.back().end - runs_.back().first));
        runs_.pop_back();
    }
    const std::size_t blocks = (std::size_t{count_} + kBlockEntries - 1) / kBlockEntries;
    blocks_.resize(blocks);
}

bool IndexAccumulator::writeEntriesTo(std::uint32_t from, FileReplacement& out) {
    return writeIndexTo(static_cast<std::int32_t>(from), false, out, nullptr) == 0;
}

int IndexAccumulator::writeIndex(std::int32_t from, std::string_view indexPath,
                                 std::optional<std::string_view> uniquePath, FileFault* fault) {
    if (from < kMergeWithExisting) return -1;
    FileReplacement index;
    FileReplacement unique;
    const auto failed = [&](const FileReplacement& which) {
        if (fault != nullptr) *fault = which.fault();
        return -1;
    };
    if (!index.begin(indexPath, indexReplaceOptions())) return failed(index);
    if (uniquePath && !unique.begin(*uniquePath, indexReplaceOptions())) return failed(unique);
    const int written = writeIndexTo(from, true, index, uniquePath ? &unique : nullptr);
    if (written == -2) {
        if (fault != nullptr) {
            *fault = index.oldFile().valid() ? faultFromLastError(indexPath, "cannot read")
                                             : FileFault{std::string(indexPath), "cannot merge",
                                                         "No such file or directory"};
        }
        return -1;
    }
    if (written != 0) return failed(index.fault().empty() ? unique : index);
    if (!index.prepare()) return failed(index);
    if (uniquePath && !unique.prepare()) return failed(unique);
    if (!index.commit()) return failed(index);
    if (uniquePath && !unique.commit()) return failed(unique);
    return 0;
}

int IndexAccumulator::writeIndexTo(std::int32_t from, bool readOld, FileReplacement& index,
                                   FileReplacement* unique) {
    std::vector<IndexEntry> kept;  // old entries of areas not compiled in this run
    std::uint32_t start = 0;
    const bool keepSome = !keptAreas_.empty();
    if (readOld && (from == kMergeWithExisting || keepSome)) {
        std::optional<std::vector<IndexEntry>> old = readOldIndex(index);
        // A merge needs the old file; a full write only misses the kept areas' entries.
        if (!old && from == kMergeWithExisting) return -2;
        if (old) {
            // One pass: every old entry is tested once against a table of the run's
            // areas. Entries already marked 65535 in the file go as well.
            std::vector<bool> drop(std::size_t{kNoAreaNumber} + 1, from != kMergeWithExisting);
            if (from == kMergeWithExisting) {
                AreaNumberList& areas = areaNumbers_;
                for (std::uint16_t area = areas.first(); area != kNoAreaNumber;
                     area = areas.next()) {
                    drop[area] = true;
                }
            }
            if (keepSome) {
                for (std::size_t area = 0; area < kNoAreaNumber; ++area) {
                    if (keptAreas_[area]) drop[area] = false;
                }
            }
            drop[kNoAreaNumber] = true;
            kept = std::move(*old);
            std::erase_if(kept, [&](const IndexEntry& e) { return drop[e.areaNumber]; });
        }
    }
    if (from != kMergeWithExisting) start = std::min(static_cast<std::uint32_t>(from), count_);

    // The entries to write: the kept old ones, then this run's from `start`. Keys
    // only are sorted; the entries themselves stay where they are.
    const std::uint32_t keptCount = static_cast<std::uint32_t>(kept.size());
    const auto entryAt = [&](std::uint32_t ref) -> const IndexEntry* {
        return ref < keptCount ? &kept[ref] : &entry(start + (ref - keptCount));
    };
    const auto sortKeys = [&](std::uint32_t firstRef, std::uint32_t endRef) {
        std::vector<SortKey> keys;
        keys.reserve(endRef - firstRef);
        for (std::uint32_t ref = firstRef; ref < endRef; ++ref) {
            keys.push_back(sortKeyOf(*entryAt(ref), ref));
        }
        sortByEntries(keys, entryAt);
        return keys;
    };

    // The whole store: the areas' runs were sorted when their own index files were
    // written; merged, with what lies between them and the kept old entries sorted
    // now, they give the order of one sort of everything, unless entries tie.
    if (start == 0 && !runs_.empty()) {
        std::vector<std::vector<std::uint32_t>> extra;  // sorted here
        std::vector<std::span<const std::uint32_t>> runs;
        const auto addSorted = [&](std::uint32_t firstRef, std::uint32_t endRef) {
            if (firstRef == endRef) return;
            std::vector<std::uint32_t>& refs = extra.emplace_back();
            for (const SortKey& key : sortKeys(firstRef, endRef)) refs.push_back(key.ref);
        };
        extra.reserve(runs_.size() + 2);
        addSorted(0, keptCount);
        std::uint32_t covered = 0;
        std::size_t offset = 0;
        for (const Run& run : runs_) {
            addSorted(keptCount + covered, keptCount + run.first);
            const std::span<const std::uint32_t> positions(sortedRuns_.data() + offset,
                                                           run.end - run.first);
            offset += positions.size();
            if (keptCount == 0) {
                runs.push_back(positions);  // positions are the references
            } else {
                std::vector<std::uint32_t>& refs = extra.emplace_back();
                for (const std::uint32_t position : positions) refs.push_back(keptCount + position);
            }
            covered = run.end;
        }
        addSorted(keptCount + covered, keptCount + count_);
        for (const std::vector<std::uint32_t>& refs : extra) runs.emplace_back(refs);
        std::vector<std::uint32_t> merged;
        if (mergeRuns(runs, entryAt, merged)) {
            extra.clear();
            const auto refAt = [&](std::size_t i) { return merged[i]; };
            if (!writeEntries(index, merged.size(), refAt, entryAt, false)) return -1;
            if (unique != nullptr && !writeEntries(*unique, merged.size(), refAt, entryAt, true)) {
                return -1;
            }
            return 0;
        }
    }

    const std::vector<SortKey> sorted = sortKeys(0, keptCount + (count_ - start));
    // An area's entries, written from where the last run ended: kept as a run for the
    // whole store.
    const std::uint32_t lastEnd = runs_.empty() ? 0 : runs_.back().end;
    if (start >= lastEnd && count_ > start) {
        for (const SortKey& key : sorted) {
            if (key.ref >= keptCount) sortedRuns_.push_back(start + (key.ref - keptCount));
        }
        runs_.push_back(Run{start, count_});
    }

    const auto refAt = [&](std::size_t i) { return sorted[i].ref; };
    if (!writeEntries(index, sorted.size(), refAt, entryAt, false)) return -1;
    if (unique != nullptr && !writeEntries(*unique, sorted.size(), refAt, entryAt, true)) {
        return -1;
    }
    return 0;
}

}  // namespace tarnel
