// The prefetch: a few threads that run ahead of the compile loop over the same
// areas, only to bring into the system's caches what the loop is about to read.
//
// Why: where the download folders lie on a spinning disk, a CD-ROM or a network
// share, each folder listing and each file status waits on the device, and the loop
// asks for one at a time. The device can serve several requests at once; the
// prefetch keeps some in flight a few areas ahead, so that the loop finds them
// answered. It warms an area's list (and, in disk-lookup areas, the files the list
// names with their own folder), its old output files and its download folder's
// listing with the status of every file.
//
// It keeps nothing it reads, takes no locks and shares no object with the loop: the
// loop makes every call of its own, in its own order, so every byte written and every
// line printed is the same with the prefetch or without it, also when files change
// during the run. It is not started while a fault is armed for tests (its calls
// would not shift their counts anyway, but its reading of farea.dat would), on hosts
// that do not warm, when the limit of open files is low, or when memory is limited
// (each thread's stack would count against it). It holds at most one
// descriptor a thread, and stops for good when the system runs out of descriptors or
// memory, so that it never makes a call of the loop fail.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compile/area_selection.h"
#include "config/file_area_reader.h"

namespace tarnel {

class AreaPrefetch {
  public:
    // Threads of the prefetch when the run does not say.
    static constexpr unsigned kDefaultThreads = 4;
    // How far ahead of the loop, in farea.dat records, an area may be warmed.
    static constexpr unsigned kAreasAhead = 8;
    // On a board whose files and folders are in the caches already, reading them
    // again only competes with the loop. An area whose folder's status reads and
    // list took less than kCachedListingTime and kCachedStatusTime a folder entry was
    // found there (a read from a device takes longer); after kCachedAreasToProbe such
    // areas in a row, an area is probed (its list and the first kProbeEntries of its
    // folder), and warmed in full once a probe finds it slow. After kCachedAreasToStop
    // in a row the prefetch ends: a board found in the caches so far is taken to
    // stay there, and the run goes on with the loop's thread alone.
    static constexpr std::chrono::nanoseconds kCachedListingTime{1'000'000};
    static constexpr std::chrono::nanoseconds kCachedStatusTime{3'000};
    static constexpr unsigned kCachedAreasToProbe = 2;
    static constexpr unsigned kCachedAreasToStop = 16;
    static constexpr std::size_t kProbeEntries = 16;

    struct Plan {
        std::string fileAreaDataPath;
        std::uint16_t compileFlags = 0;
        AreaSelection selection;  // a copy of the run's
        unsigned threads = kDefaultThreads;
    };

    // Starts the threads (none when `plan.threads` is 0 or the prefetch is not to
    // run, see above).
    explicit AreaPrefetch(Plan plan);
    // Stops the threads and waits for them; a call in flight is finished first.
    ~AreaPrefetch();
    AreaPrefetch(const AreaPrefetch&) = delete;
    AreaPrefetch& operator=(const AreaPrefetch&) = delete;

    // The loop is at this area: areas up to kAreasAhead records beyond may be warmed,
    // and those before it are passed over.
    void reached(std::uint16_t areaNumber);

    // The number of threads started.
    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  private:
    // What the prefetch warms of one area, copied from its record.
    struct Area {
        unsigned number = 0;
        std::string downloadPath;
        std::string listPath;  // empty when it does not fit a path
        bool diskLookup = false;
        bool writesFiles = false;
    };
    void work();
    // False when warming is to end: the system ran out of descriptors or memory, or
    // the board was found in the caches.
    bool warm(const Area& area);
    // The next area to warm under the lock; false when there is none left.
    bool nextArea(std::unique_lock<std::mutex>& lock, Area& area);
    void stopAll();

    Plan plan_;
    FileAreaReader areas_;  // read by whichever thread takes the next area
    std::mutex mutex_;
    std::condition_variable moved_;
    Area next_;  // read from farea.dat, not yet taken
    bool hasNext_ = false;
    unsigned reached_ = 0;
    bool started_ = false;                  // the loop has reached an area
    bool ended_ = false;                    // farea.dat read to its end, or the prefetch stopped
    std::atomic<unsigned> cachedAreas_{0};  // found in the caches, in a row
    std::vector<std::thread> threads_;
};

}  // namespace tarnel
