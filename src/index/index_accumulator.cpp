#include "index/index_accumulator.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "index/name_order.h"
#include "platform/dos_fs.h"
#include "support/shared_open.h"
#include "support/side_thread.h"

namespace tarnel {

namespace {

using index_order::bigEndian32;
using index_order::bigEndian64;
using index_order::compareNames;
using index_order::zeroBytes;

// Sorting calls this tens of millions of times: kept inline.
inline bool entryLess(const IndexEntry* a, const IndexEntry* b) {
    const int byName = compareNames(a->name.data(), b->name.data());
    if (byName != 0) return byName < 0;
    return a->areaNumber < b->areaNumber;
}

// The name bytes of a big-endian word up to its first NUL, every byte behind that NUL
// cleared: comparing such words compares the bytes as compareNames does. Entries made
// here are NUL-filled already; old index files may carry anything behind the NUL.
inline std::uint64_t cutAtNul(std::uint64_t word) {
    const std::uint64_t zeros = zeroBytes(word);
    if (zeros == 0) return word;
    return word & ~(~std::uint64_t{0} >> std::countl_zero(zeros));
}

// The first eight bytes of the name, cut at its NUL.
inline std::uint64_t namePrefix(const IndexEntry& e) {
    return cutAtNul(bigEndian64(e.name.data()));
}

// The name bytes 8-11 of an entry, cut at a NUL among them (asked only when the first
// eight bytes hold none).
inline std::uint32_t nameTail(const IndexEntry& e) {
    return static_cast<std::uint32_t>(cutAtNul(bigEndian32(e.name.data() + 8) << 32) >> 32);
}

// One entry of the sort of an index: the first eight bytes of the name as two
// big-endian words, cut at the name's NUL; and where the entry lies. 12 bytes, so that
// with the 16-byte entries a sort costs at most 28 bytes an entry. The comparison
// gives what entryLess gives for the two entries, visiting them only when the eight
// bytes agree; so the sort makes the same moves as a sort of references to the
// entries, and its result is the same permutation, ties included.
struct SortKey {
    // Name bytes 0-7 as one word in the host's order, held in two halves so that the
    // key stays at 12 bytes; read back whole with one load.
    std::array<std::uint32_t, 2> words;
    std::uint32_t ref;  // position among the entries being written

    std::uint64_t prefix() const {
        std::uint64_t value;
        std::memcpy(&value, words.data(), sizeof value);
        return value;
    }
};
static_assert(sizeof(SortKey) == 12);

inline SortKey sortKeyOf(const IndexEntry& e, std::uint32_t ref) {
    const std::uint64_t prefix = namePrefix(e);
    SortKey key;
    std::memcpy(key.words.data(), &prefix, sizeof prefix);
    key.ref = ref;
    return key;
}

// By name, then by area number: the order of entryLess. Only keys whose first eight
// name bytes agree need their entries.
template <typename EntryAt>
struct KeyLess {
    EntryAt entryAt;

    bool operator()(const SortKey& a, const SortKey& b) const {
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
    }
};

template <typename EntryAt>
void sortByEntries(std::vector<SortKey>& sorted, EntryAt entryAt) {
    std::sort(sorted.begin(), sorted.end(), KeyLess<EntryAt>{entryAt});
}

// The most keys sortInBuckets takes: an area's files. It holds a second copy of them.
constexpr std::size_t kMaxBucketSort = 65535;

// The keys in the order sortByEntries gives, for up to kMaxBucketSort keys: first
// spread by the first name byte, then each bucket sorted alone, which takes about
// half the comparisons of one sort of all. Where two entries are equal in name and
// area, their order is the one sortByEntries leaves, which only that sort can tell:
// then the keys are sorted by it after all.
template <typename EntryAt>
void sortInBuckets(std::vector<SortKey>& keys, EntryAt entryAt) {
    const KeyLess<EntryAt> less{entryAt};
    std::array<std::uint32_t, 257> first{};  // [b]: where bucket b begins
    for (const SortKey& key : keys) ++first[(key.prefix() >> 56) + 1];
    for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
    std::vector<SortKey> sorted(keys.size());
    std::array<std::uint32_t, 257> next = first;
    for (const SortKey& key : keys) sorted[next[key.prefix() >> 56]++] = key;
    for (std::size_t b = 0; b + 1 < first.size(); ++b) {
        if (first[b + 1] - first[b] > 1) {
            std::sort(sorted.begin() + first[b], sorted.begin() + first[b + 1], less);
        }
    }
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (!less(sorted[i - 1], sorted[i])) {
            sortByEntries(keys, entryAt);
            return;
        }
    }
    keys = std::move(sorted);
}

// The whole order of an entry as two words: the name's first eight bytes as in
// SortKey; then its bytes 8-11 (cleared where the name ended within eight bytes) and
// the area number. Comparing keys gives what entryLess gives. No entry has the key
// kExhausted: its area number would be 65535.
struct OrderKey {
    std::uint64_t prefix;
    std::uint64_t rest;

    friend bool operator==(const OrderKey&, const OrderKey&) = default;
    friend bool operator<(const OrderKey& a, const OrderKey& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.rest < b.rest;
    }
};
constexpr OrderKey kExhausted{~std::uint64_t{0}, ~std::uint64_t{0}};

inline OrderKey orderKeyOf(const IndexEntry& e) {
    const std::uint64_t prefix = namePrefix(e);
    const std::uint64_t tail = (prefix & 0xFF) != 0 ? nameTail(e) : 0;
    return OrderKey{prefix, tail << 16 | e.areaNumber};
}

// Merges runs of references, each sorted in the index order, into `merged`, which
// has room for all of them. False when two entries are equal in name and area
// number: the order of such entries is the one a sort of all entries leaves, which a
// merge cannot know.
//
// A tree of losers: every inner node holds the run that lost the match played there,
// with that run's key, and the top the overall winner. After the winner's run moves
// on, only the matches on its own path are played again, one comparison a level,
// where a heap takes two.
template <typename EntryAt>
bool mergeRuns(const std::vector<std::span<const std::uint32_t>>& runs, EntryAt entryAt,
               std::uint32_t* merged) {
    struct Cursor {
        const std::uint32_t* next;
        const std::uint32_t* end;
    };
    struct Player {
        OrderKey key;  // of the run's current entry; kExhausted once the run is done
        std::uint32_t run;
    };
    std::vector<Cursor> cursors;
    std::vector<Player> leaves;
    for (const std::span<const std::uint32_t> run : runs) {
        if (run.empty()) continue;
        leaves.push_back(
            Player{orderKeyOf(*entryAt(run[0])), static_cast<std::uint32_t>(cursors.size())});
        cursors.push_back(Cursor{run.data() + 1, run.data() + run.size()});
    }
    const std::size_t count = cursors.size();
    if (count == 0) return true;

    // Leaves count .. 2*count-1 stand for the runs; node n plays its children 2n and
    // 2n+1. The first round, bottom up, keeps each match's winner for the next one.
    std::vector<Player> losers(count);  // [n] the loser of the match at node n
    Player top = leaves[0];
    if (count > 1) {
        std::vector<Player> winners(2 * count);
        std::copy(leaves.begin(), leaves.end(),
                  winners.begin() + static_cast<std::ptrdiff_t>(count));
        for (std::size_t n = count - 1; n >= 1; --n) {
            const Player& a = winners[2 * n];
            const Player& b = winners[2 * n + 1];
            const bool bFirst = b.key < a.key;
            losers[n] = bFirst ? a : b;
            winners[n] = bFirst ? b : a;
        }
        top = winners[1];
    }

    bool first = true;
    OrderKey last{};
    while (!(top.key == kExhausted)) {
        if (!first && top.key == last) return false;
        first = false;
        last = top.key;
        Cursor& cursor = cursors[top.run];
        *merged++ = cursor.next[-1];
        top.key = cursor.next != cursor.end ? orderKeyOf(*entryAt(*cursor.next++)) : kExhausted;
        // The run's entries lie in name order, all over its area's blocks: its next
        // one is asked for now, to be there when the run wins again.
        if (cursor.next != cursor.end) __builtin_prefetch(entryAt(*cursor.next));
        // The run's new entry plays its way up; the winner of each match goes on.
        for (std::size_t n = (count + top.run) / 2; n >= 1; n /= 2) {
            if (losers[n].key < top.key) std::swap(losers[n], top);
        }
    }
    return true;
}

// Runs `own` on this thread and `side` on a side thread at the same time. True when
// the side thread did its part; false when it could not start or gave up (out of
// memory: the run's handler throws there), and then `side` is the caller's to do.
template <typename Own, typename Side>
bool runBeside(const Own& own, const Side& side) {
    bool done = false;
    std::thread thread;
    try {
        thread = std::thread([&] {
            markSideThread();
            try {
                side();
                done = true;
            } catch (...) {
                // Left to the caller.
            }
        });
    } catch (const std::system_error&) {
        // No thread: the caller does both.
    }
    try {
        own();
    } catch (...) {
        if (thread.joinable()) thread.join();
        throw;
    }
    if (thread.joinable()) thread.join();
    return done;
}

// mergeRuns on two threads: every run is cut at the first entry not below a
// splitter key, the parts below are merged on this thread and the rest on a side
// thread, each into its own part of `merged`. Entries equal to the splitter all
// fall above it, so that equal entries meet within one half and a tie is still
// found. `sideRan` tells whether the side thread merged its half.
template <typename EntryAt>
bool mergeRunsInHalves(const std::vector<std::span<const std::uint32_t>>& runs, EntryAt entryAt,
                       std::uint32_t* merged, bool& sideRan) {
    // The splitter: the middle entry of a run, among the runs' middle entries the
    // one with about half of all entries in runs whose middle lies below it.
    struct Middle {
        OrderKey key;
        std::size_t weight;
    };
    std::vector<Middle> middles;
    std::size_t total = 0;
    for (const std::span<const std::uint32_t> run : runs) {
        if (run.empty()) continue;
        middles.push_back(Middle{orderKeyOf(*entryAt(run[run.size() / 2])), run.size()});
        total += run.size();
    }
    if (middles.empty()) return true;
    std::sort(middles.begin(), middles.end(),
              [](const Middle& a, const Middle& b) { return a.key < b.key; });
    OrderKey splitter = middles.back().key;
    std::size_t below = 0;
    for (const Middle& middle : middles) {
        below += middle.weight;
        if (2 * below >= total) {
            splitter = middle.key;
            break;
        }
    }

    std::vector<std::span<const std::uint32_t>> low;
    std::vector<std::span<const std::uint32_t>> high;
    std::size_t lowCount = 0;
    for (const std::span<const std::uint32_t> run : runs) {
        const auto cut = std::partition_point(run.begin(), run.end(), [&](std::uint32_t ref) {
            return orderKeyOf(*entryAt(ref)) < splitter;
        });
        const auto lowSize = static_cast<std::size_t>(cut - run.begin());
        low.push_back(run.first(lowSize));
        high.push_back(run.subspan(lowSize));
        lowCount += lowSize;
    }
    bool lowMerged = false;
    bool highMerged = false;
    const auto mergeHigh = [&] { highMerged = mergeRuns(high, entryAt, merged + lowCount); };
    sideRan = runBeside([&] { lowMerged = mergeRuns(low, entryAt, merged); }, mergeHigh);
    if (!sideRan) mergeHigh();
    return lowMerged && highMerged;
}

// Appends the entries in the order of the references refAt(0 .. count-1), a block at
// a time; with uniqueNames only the first entry of each run of equal names.
template <typename RefAt, typename EntryAt>
bool writeEntries(FileReplacement& out, std::size_t count, RefAt refAt, EntryAt entryAt,
                  bool uniqueNames) {
    constexpr std::size_t kBlock = 256;
    std::array<unsigned char, kBlock * kIndexEntrySize> block;
    std::size_t inBlock = 0;
    // The entries are visited in name order, all over memory: ask for each a little
    // ahead of its turn.
    constexpr std::size_t kAhead = 16;
    const IndexEntry* previous = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(entryAt(refAt(i + kAhead)));
        const IndexEntry* entry = entryAt(refAt(i));
        // Equal names are neighbours: the first of them is the one whose name differs
        // from the entry before it.
        const bool repeated = uniqueNames && previous != nullptr &&
                              compareNames(previous->name.data(), entry->name.data()) == 0;
        previous = entry;
        if (repeated) continue;
        const IndexEntryBytes bytes = encodeIndexEntry(*entry);
        std::memcpy(block.data() + inBlock * kIndexEntrySize, bytes.data(), kIndexEntrySize);
        if (++inBlock == kBlock) {
            if (!out.write(block.data(), block.size())) return false;
            inBlock = 0;
        }
    }
    return inBlock == 0 || out.write(block.data(), inBlock * kIndexEntrySize);
}

// The entries to `index` and, when given, the first of each name to `unique`. With
// `beside`, and while both files stay in memory, `unique` is filled on a side thread
// at the same time (`sideRan`); past the spill they are written one after the other,
// so that at most one of them holds its bytes in memory up to the spill.
template <typename RefAt, typename EntryAt>
bool writeIndexFiles(FileReplacement& index, FileReplacement* unique, std::size_t count,
                     RefAt refAt, EntryAt entryAt, bool beside, bool& sideRan) {
    if (beside && unique != nullptr && count <= FileReplacement::kSpillBytes / kIndexEntrySize) {
        bool indexWritten = false;
        bool uniqueWritten = false;
        sideRan =
            runBeside([&] { indexWritten = writeEntries(index, count, refAt, entryAt, false); },
                      [&] { uniqueWritten = writeEntries(*unique, count, refAt, entryAt, true); });
        if (sideRan) return indexWritten && uniqueWritten;
        // Whatever the side thread wrote before it gave up is written again here.
        if (!indexWritten || !unique->discardWritten()) return false;
        return writeEntries(*unique, count, refAt, entryAt, true);
    }
    return writeEntries(index, count, refAt, entryAt, false) &&
           (unique == nullptr || writeEntries(*unique, count, refAt, entryAt, true));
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

// The side thread of startBackgroundMerge. Runs come in as level 0; whenever a level
// holds kBackgroundFanIn of them, the first kBackgroundFanIn are merged into one of the
// level above. Every level thus holds consecutive runs in order, and a level above
// holds earlier runs than the one below. What the thread works on lives in a state
// that it shares, with the blocks it reads, so that it may be let go without waiting.
class IndexAccumulator::BackgroundMerge {
  public:
    // Throws std::system_error when the thread cannot start.
    BackgroundMerge() : state_(std::make_shared<State>()) {
        std::thread([state = state_] { work(*state); }).detach();
    }
    ~BackgroundMerge() { stop(); }
    BackgroundMerge(const BackgroundMerge&) = delete;
    BackgroundMerge& operator=(const BackgroundMerge&) = delete;

    // Runs from `firstRun` on, following those offered before, with their sorted
    // positions; `blocks` the store's blocks, which the positions point into.
    void offer(std::size_t firstRun, std::vector<std::vector<std::uint32_t>> runs,
               const std::vector<std::shared_ptr<Block>>& blocks) {
        State& state = *state_;
        bool wake = false;
        {
            const std::lock_guard lock(state.mutex);
            for (std::size_t b = state.blocks.size(); b < blocks.size(); ++b)
                state.blocks.push_back(blocks[b]);
            for (std::vector<std::uint32_t>& run : runs) {
                state.levels[0].push_back(MergedRuns{firstRun, firstRun + 1, std::move(run)});
                ++firstRun;
            }
            wake = !state.ended && state.fullLevel() >= 0;
        }
        if (wake) state.moved.notify_all();
    }

    // Ends the thread's work, without waiting for the merge in its hands (dropped).
    // The runs merged so far, in run order, and `tie` set when two entries were found
    // equal in name and area (then only a sort of everything gives their order, and
    // nothing is given).
    std::vector<MergedRuns> finish(bool& tie, std::size_t& mergedRuns) {
        std::vector<std::vector<MergedRuns>> levels;
        {
            const std::lock_guard lock(state_->mutex);
            state_->ended = true;
            tie = state_->tie;
            levels = std::move(state_->levels);
        }
        state_->moved.notify_all();
        std::vector<MergedRuns> all;
        mergedRuns = 0;
        if (tie) return all;
        for (std::size_t level = 0; level < levels.size(); ++level) {
            for (MergedRuns& runs : levels[level]) {
                if (level > 0) mergedRuns += runs.endRun - runs.firstRun;
                all.push_back(std::move(runs));
            }
        }
        std::sort(all.begin(), all.end(),
                  [](const MergedRuns& a, const MergedRuns& b) { return a.firstRun < b.firstRun; });
        return all;
    }

    // Waits until the thread has merged all it can of what it was given.
    void await() {
        State& state = *state_;
        std::unique_lock lock(state.mutex);
        state.moved.wait(lock,
                         [&] { return state.ended || (!state.busy && state.fullLevel() < 0); });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable moved;
        std::vector<std::shared_ptr<Block>> blocks;      // the store's, by block number
        std::vector<std::vector<MergedRuns>> levels{1};  // [0]: the runs as offered
        bool ended = false;
        bool busy = false;  // merging what it took
        bool tie = false;

        // The lowest level holding kBackgroundFanIn runs, or -1.
        int fullLevel() const {
            for (std::size_t level = 0; level < levels.size(); ++level) {
                if (levels[level].size() >= kBackgroundFanIn) return static_cast<int>(level);
            }
            return -1;
        }
    };

    void stop() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->ended = true;
        }
        state_->moved.notify_all();
    }

    static void work(State& state) {
        markSideThread();
        platform::runOnIdleTime();
        std::unique_lock lock(state.mutex);
        try {
            for (;;) {
                int level = -1;
                state.busy = false;
                while (!state.ended && (level = state.fullLevel()) < 0) {
                    state.moved.notify_all();  // for await
                    state.moved.wait(lock);
                }
                if (state.ended) return;
                state.busy = true;
                auto& from = state.levels[static_cast<std::size_t>(level)];
                const auto taken = from.begin() + static_cast<std::ptrdiff_t>(kBackgroundFanIn);
                std::vector<MergedRuns> inputs(std::make_move_iterator(from.begin()),
                                               std::make_move_iterator(taken));
                from.erase(from.begin(), taken);
                // offer may add blocks meanwhile: the merge keeps its own list.
                std::vector<const IndexEntry*> blocks;
                blocks.reserve(state.blocks.size());
                for (const std::shared_ptr<Block>& block : state.blocks) {
                    blocks.push_back(block->data());
                }
                lock.unlock();

                MergedRuns merged{inputs.front().firstRun, inputs.back().endRun, {}};
                std::vector<std::span<const std::uint32_t>> spans;
                std::size_t total = 0;
                for (const MergedRuns& input : inputs) {
                    spans.emplace_back(input.positions);
                    total += input.positions.size();
                }
                merged.positions.resize(total);
                const auto entryAt = [&blocks](std::uint32_t position) {
                    return blocks[position / kBlockEntries] + position % kBlockEntries;
                };
                const bool whole = mergeRuns(spans, entryAt, merged.positions.data());
                lock.lock();
                // Ended meanwhile: its levels went to finish, which took nothing of this.
                if (state.ended) return;
                if (!whole) {
                    state.tie = state.ended = true;
                    state.moved.notify_all();
                    return;
                }
                if (state.levels.size() == static_cast<std::size_t>(level) + 1) {
                    state.levels.emplace_back();
                }
                state.levels[static_cast<std::size_t>(level) + 1].push_back(std::move(merged));
            }
        } catch (...) {
            // Out of memory (the handler throws on side threads): the runs in hand are
            // left to the merge of the whole store, which finds them uncovered.
            if (!lock.owns_lock()) lock.lock();
            state.ended = true;
            state.moved.notify_all();
        }
    }

    std::shared_ptr<State> state_;
};

IndexAccumulator::IndexAccumulator() = default;
IndexAccumulator::~IndexAccumulator() = default;

bool IndexAccumulator::addAreaNumber(std::uint16_t areaNumber) {
    // The runs of the areas before this one are final now.
    offerRuns();
    return areaNumbers_.add(areaNumber);
}

void IndexAccumulator::startBackgroundMerge() {
    if (background_ || offersClosed_ || !sideThreadsMayRun()) return;
    try {
        background_ = std::make_unique<BackgroundMerge>();
    } catch (const std::system_error&) {
        // No thread: the whole store's merge takes every run.
    }
}

void IndexAccumulator::awaitBackgroundMerge() {
    if (background_) background_->await();
}

void IndexAccumulator::offerRuns() {
    if (!background_ || offersClosed_ || offeredRuns_ == runs_.size()) return;
    const std::size_t first = offeredRuns_;
    std::vector<std::vector<std::uint32_t>> runs;
    while (offeredRuns_ < runs_.size()) {
        const Run& run = runs_[offeredRuns_];
        const std::uint32_t size = run.end - run.first;
        if (size > backgroundLimit_ - offeredEntries_) {
            // From here on the runs stay where they are: a merged run must cover
            // consecutive ones.
            offersClosed_ = true;
            break;
        }
        const auto begin = sortedRuns_.begin() + static_cast<std::ptrdiff_t>(offeredOffset_);
        runs.emplace_back(begin, begin + size);
        offeredOffset_ += size;
        offeredEntries_ += size;
        ++offeredRuns_;
    }
    if (!runs.empty()) background_->offer(first, std::move(runs), blocks_);
}

bool IndexAccumulator::addEntry(std::string_view name, std::uint16_t areaNumber,
                                std::uint16_t recordNumber) {
    return addStoredEntry(indexName(name), areaNumber, recordNumber);
}

void IndexAccumulator::addBlock() {
    // Each entry is set before it is read: a new block is not cleared first.
    blocks_.push_back(std::make_shared_for_overwrite<Block>());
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
    if (runs_.size() < offeredRuns_) {
        // A run already handed on is taken back (only the last area's may be): what
        // was merged of it cannot be used.
        background_.reset();
        offersClosed_ = true;
        offeredRuns_ = 0;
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
    sideWork_ = {};
    sortedWhole_ = false;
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
    const std::size_t total = std::size_t{keptCount} + (count_ - start);
    const bool beside =
        threads_ > 1 && total >= minEntriesForThreads_ && unique != nullptr && sideThreadsMayRun();
    const auto entryAt = [&](std::uint32_t ref) -> const IndexEntry* {
        return ref < keptCount ? &kept[ref] : &entry(start + (ref - keptCount));
    };
    const auto sortKeys = [&](std::uint32_t firstRef, std::uint32_t endRef) {
        std::vector<SortKey> keys;
        keys.reserve(endRef - firstRef);
        std::uint32_t ref = firstRef;
        for (; ref < std::min(endRef, keptCount); ++ref) keys.push_back(sortKeyOf(kept[ref], ref));
        // This run's entries a block at a time, without finding the block for each.
        while (ref < endRef) {
            const std::uint32_t position = start + (ref - keptCount);
            const IndexEntry* block = blocks_[position / kBlockEntries]->data();
            const std::uint32_t slot = position % kBlockEntries;
            const std::uint32_t n =
                std::min(endRef - ref, static_cast<std::uint32_t>(kBlockEntries) - slot);
            for (std::uint32_t i = 0; i < n; ++i)
                keys.push_back(sortKeyOf(block[slot + i], ref + i));
            ref += n;
        }
        if (keys.size() <= kMaxBucketSort) {
            sortInBuckets(keys, entryAt);
        } else {
            sortByEntries(keys, entryAt);
        }
        return keys;
    };

    // The whole store: the areas' runs were sorted when their own index files were
    // written; merged, with what lies between them and the kept old entries sorted
    // now, they give the order of one sort of everything, unless entries tie. The
    // background merge ends here, and the runs it merged come in merged.
    std::vector<MergedRuns> mergedRuns;
    bool mergedTie = false;
    if (start == 0 && !runs_.empty() && background_) {
        mergedRuns = background_->finish(mergedTie, backgroundMerged_);
        background_.reset();
        offersClosed_ = true;
    }
    if (start == 0 && !runs_.empty() && !mergedTie) {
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
        std::size_t nextMerged = 0;  // in mergedRuns
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            const Run& run = runs_[r];
            addSorted(keptCount + covered, keptCount + run.first);
            std::span<const std::uint32_t> positions(sortedRuns_.data() + offset,
                                                     run.end - run.first);
            offset += positions.size();
            covered = run.end;
            // A run merged with its neighbours comes in with the first of them.
            if (nextMerged < mergedRuns.size() && mergedRuns[nextMerged].firstRun <= r) {
                const MergedRuns& merged = mergedRuns[nextMerged];
                if (r + 1 == merged.endRun) ++nextMerged;
                if (r != merged.firstRun) continue;
                positions = merged.positions;
            }
            if (keptCount == 0) {
                runs.push_back(positions);  // positions are the references
            } else {
                std::vector<std::uint32_t>& refs = extra.emplace_back();
                for (const std::uint32_t position : positions) refs.push_back(keptCount + position);
            }
        }
        addSorted(keptCount + covered, keptCount + count_);
        for (const std::vector<std::uint32_t>& refs : extra) runs.emplace_back(refs);
        // Each entry is set before it is read: not cleared first.
        const auto merged = std::make_unique_for_overwrite<std::uint32_t[]>(total);
        const bool whole = beside ? mergeRunsInHalves(runs, entryAt, merged.get(), sideWork_.merged)
                                  : mergeRuns(runs, entryAt, merged.get());
        if (whole) {
            extra.clear();
            const auto refAt = [&](std::size_t i) { return merged[i]; };
            return writeIndexFiles(index, unique, total, refAt, entryAt, beside, sideWork_.wrote)
                       ? 0
                       : -1;
        }
    }

    sortedWhole_ = start == 0 && !runs_.empty();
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
    return writeIndexFiles(index, unique, sorted.size(), refAt, entryAt, beside, sideWork_.wrote)
               ? 0
               : -1;
}

}  // namespace tarnel
