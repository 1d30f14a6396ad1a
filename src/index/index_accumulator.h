// The run-wide store of index entries and the writer of the index files: an area's
// .IDX, MaxFiles.Idx (every file, sorted by name) and UniFiles.Idx (one entry per
// distinct name). All three hold nothing but consecutive 16-byte entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "index/area_number_list.h"
#include "index/index_entry.h"
#include "support/file_replacement.h"

namespace tarnel {

// The `from` value of writeIndex that merges with the existing index file.
inline constexpr std::int32_t kMergeWithExisting = -1;

// Retries of every open of an index file (one second apart, only while another
// process holds the file).
inline constexpr int kIndexOpenRetries = 15;

class IndexAccumulator {
  public:
    // A power of two: finding an entry's block is a shift.
    static constexpr std::size_t kBlockEntries = 1024;

    // An index of fewer entries is written on one thread: starting another costs more
    // than it saves.
    static constexpr std::uint32_t kMinEntriesForThreads = 20000;

    IndexAccumulator();
    ~IndexAccumulator();
    IndexAccumulator(const IndexAccumulator&) = delete;
    IndexAccumulator& operator=(const IndexAccumulator&) = delete;

    // Remembers an area compiled in this run; a merge drops that area's old entries.
    // 65535 is refused (false): it is the deletion mark, never a real area.
    bool addAreaNumber(std::uint16_t areaNumber);

    // Appends the entry of one file at position entryCount(). An area number of
    // 65535 is refused (false, nothing added).
    bool addEntry(std::string_view name, std::uint16_t areaNumber, std::uint16_t recordNumber);
    // The same for a name already in its stored form (indexName), as a record holds it.
    // Inline: the compile adds every file of the board this way.
    bool addStoredEntry(const std::array<char, kIndexNameSize>& storedName,
                        std::uint16_t areaNumber, std::uint16_t recordNumber) {
        if (areaNumber == kNoAreaNumber) return false;
        const std::size_t slot = count_ % kBlockEntries;
        if (slot == 0) addBlock();
        (*blocks_.back())[slot] = IndexEntry{storedName, areaNumber, recordNumber};
        ++count_;
        return true;
    }

    // Entries added so far; also the position the next entry takes.
    std::uint32_t entryCount() const { return count_; }

    // The entry at a position below entryCount(). It never moves once added.
    const IndexEntry& entry(std::uint32_t position) const;

    const AreaNumberList& areaNumbers() const { return areaNumbers_; }

    // An area whose files were kept as they were: its entries from `position` on
    // (the area's first) are taken back, and writeIndex keeps the area's entries of
    // the existing index file, in a full write as in a merge. The area must be the
    // last one added.
    void keepOldEntries(std::uint16_t areaNumber, std::uint32_t position);

    // The entries at positions from .. entryCount()-1, sorted, as the bytes of an
    // index file, appended to `out`. False when `out` failed.
    bool writeEntriesTo(std::uint32_t from, FileReplacement& out);

    // Writes the entries at positions from .. entryCount()-1 to indexPath, sorted; or,
    // with from = kMergeWithExisting, the entries of the existing indexPath whose
    // areas were not compiled in this run together with all of this run's entries.
    // Then, when uniquePath is given, the first entry of each distinct name there.
    // Areas marked by keepOldEntries keep their old entries in either case (none
    // when the old file cannot be read in a full write). Each file is replaced whole,
    // and only once both are complete: 0, or -1 on any failure, which leaves both
    // files as they were, with `fault` (when given) saying why; a merge that cannot
    // read the old file touches neither. A from beyond entryCount() writes no
    // entries; a negative from other than the merge value is refused with -1.
    int writeIndex(std::int32_t from, std::string_view indexPath,
                   std::optional<std::string_view> uniquePath, FileFault* fault = nullptr);

    // The threads writeIndex may use, the caller's among them (1 by default). With
    // more, where side threads may run (support/side_thread.h), the index of the
    // whole store is merged in two halves side by side, and its two files are filled
    // side by side while both stay in memory; the bytes are the same. A side thread
    // that fails leaves its part to the caller's thread.
    void setThreads(unsigned threads) { threads_ = threads; }
    // kMinEntriesForThreads, changed (tests use the threads on small stores).
    void setMinEntriesForThreads(std::uint32_t entries) { minEntriesForThreads_ = entries; }

    // What a side thread did during the last writeIndex.
    struct SideWork {
        bool merged = false;  // merged one half of the store's runs
        bool wrote = false;   // filled the file of distinct names
    };
    SideWork sideWork() const { return sideWork_; }
    // Whether the last writeIndex of the whole store had to sort all its entries
    // instead of merging the areas' runs (two entries tied in name and area).
    bool sortedWhole() const { return sortedWhole_; }

    // Starts merging the areas' runs on a side thread while entries are still being
    // added, kBackgroundFanIn at a time and those again, so that the index of the whole
    // store merges a handful of runs instead of one an area. The thread runs only on
    // time no other thread of the system wants; when the index of the whole store is
    // written, it takes what the thread has merged by then and never waits for it (a
    // thread of the idle class may wait long on a busy machine), which then drops
    // the merge in its hands. A run is handed to it once the next area is added
    // (keepOldEntries can no longer take it back). It takes runs up to
    // kBackgroundMergeEntries entries in all. Nothing happens where side threads may
    // not run, and the bytes written are the same.
    void startBackgroundMerge();
    static constexpr std::size_t kBackgroundFanIn = 8;
    static constexpr std::uint32_t kBackgroundMergeEntries = std::uint32_t{1} << 18;
    // For tests: another limit than kBackgroundMergeEntries; waiting until the side
    // thread has merged all it can of the runs handed to it; and how many runs the
    // last writeIndex found merged with others.
    void setBackgroundMergeLimit(std::uint32_t entries) { backgroundLimit_ = entries; }
    void awaitBackgroundMerge();
    std::size_t backgroundMergedRuns() const { return backgroundMerged_; }

  private:
    using Block = std::array<IndexEntry, kBlockEntries>;
    class BackgroundMerge;

    void addBlock();
    // Hands the runs that are final now to the background merge.
    void offerRuns();

    // Writes the entries to `index` (and `unique`); with readOld, old entries are
    // read from the old file `index` holds, for a merge or for the kept areas. 0, -1
    // when a replacement failed, -2 when a merge could not read the old file.
    int writeIndexTo(std::int32_t from, bool readOld, FileReplacement& index,
                     FileReplacement* unique);

    // Fixed blocks that never move, so references handed out stay valid and adding
    // never copies what is already held. Shared with the background merge, which may
    // still read some after this store has let them go.
    std::vector<std::shared_ptr<Block>> blocks_;
    std::uint32_t count_ = 0;
    AreaNumberList areaNumbers_;
    std::vector<bool> keptAreas_;  // by area number: old entries kept (keepOldEntries)

    // Positions first .. end-1, written as one area's index: their sorted order is
    // kept in sortedRuns_ (runs one after another), so that the index of the whole
    // store merges the runs instead of sorting everything again.
    struct Run {
        std::uint32_t first;
        std::uint32_t end;
    };
    std::vector<Run> runs_;
    std::vector<std::uint32_t> sortedRuns_;

    unsigned threads_ = 1;
    std::uint32_t minEntriesForThreads_ = kMinEntriesForThreads;
    SideWork sideWork_;
    bool sortedWhole_ = false;

    // Consecutive runs merged into one by the background merge.
    struct MergedRuns {
        std::size_t firstRun = 0;  // runs_[firstRun .. endRun-1]
        std::size_t endRun = 0;
        std::vector<std::uint32_t> positions;  // sorted
    };
    std::unique_ptr<BackgroundMerge> background_;
    std::size_t offeredRuns_ = 0;    // runs_[0 .. offeredRuns_-1] were handed to it
    std::size_t offeredOffset_ = 0;  // where the next run's positions begin in sortedRuns_
    std::uint32_t offeredEntries_ = 0;
    std::uint32_t backgroundLimit_ = kBackgroundMergeEntries;
    bool offersClosed_ = false;  // the limit was reached: runs from offeredRuns_ on stay
    std::size_t backgroundMerged_ = 0;
};

}  // namespace tarnel
