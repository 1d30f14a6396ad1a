// The read-ahead of lists: a thread (or more) that reads and parses the lists of the
// next few areas while the compile loop looks up, writes and indexes the current one,
// so that a board in the caches keeps a second core busy.
//
// The loop takes what was read ahead only when it is what the loop would read itself:
// the same list path and date format, and a list still at the version it was read at
// (the same file, size and times), one whose last change was at least `settled` old
// when the reading began. That age is what makes the check sound: a change made after
// the reading, within the same tick of the file system's clock, would leave the times
// as they were, but a change that late gives a time that differs from a settled one.
// In every other case, and for every area no thread has reached, the loop reads the
// list itself. The threads write nothing and hold a list only while they read it;
// every file the loop writes and replaces, and when, is as without them.
//
// It starts only where side threads may run (support/side_thread.h) and the host
// tells file versions, holds one descriptor for farea.dat and one a thread for a
// list, and a few megabytes of parsed lists, and stops for good when a thread runs
// out of memory or descriptors.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compile/area_selection.h"
#include "config/file_area_reader.h"
#include "filelist/files_bbs_reader.h"
#include "platform/dos_fs.h"
#include "support/dos_date.h"

namespace tarnel {

class ListReadAhead {
  public:
    // Threads when the run does not say. One keeps pace with the loop; on two
    // cores a second one only competes with it.
    static constexpr unsigned kDefaultThreads = 1;
    // How far ahead of the loop, in farea.dat records, a list may be read.
    static constexpr unsigned kAreasAhead = 6;
    // A thread that waits for room is woken once it may read this many lists in a
    // row, not for every list the loop takes: each wake costs the loop a call.
    static constexpr unsigned kListsPerWake = 3;
    // Parsed bytes kept of one list; a longer list is left to the loop (a list of
    // some 30,000 entries).
    static constexpr std::size_t kMaxListBytes = std::size_t{2} << 20;
    // Parsed bytes of lists read and not yet taken beyond which the thread waits.
    static constexpr std::size_t kMaxHeldBytes = std::size_t{4} << 20;
    // How old a list's last change must be when its reading begins (see above).
    static constexpr std::chrono::nanoseconds kSettled = std::chrono::seconds(2);

    // The run's settings for reading lists, as the loop gives them to FilesBbsReader.
    struct ListFormat {
        int nameSize = 0;
        int descriptionSize = 0;
        int lineSize = 0;
        char continuationChar = ' ';
        int continuationColumn = -1;
    };

    struct Plan {
        std::string fileAreaDataPath;
        std::uint16_t compileFlags = 0;
        AreaSelection selection;  // a copy of the run's
        ListFormat format;
        unsigned threads = kDefaultThreads;  // 0: none
        std::chrono::nanoseconds settled = kSettled;
        // Called on a thread when it is done with an area's list, read or not.
        std::function<void(unsigned areaNumber)> afterList;
    };

    // The entries of one list as the thread read them, to be given out in order,
    // with what the loop works out of each that depends on nothing else.
    class Entries {
      public:
        // Sets `entry` to the next entry (its texts valid while this stays): 0, or 1
        // at the end of the list.
        int next(EntryView& entry);
        // Of the entry last given: the length of the folder its name is written with
        // (listNamePart), and the stamp of its list date (secondsToStamp), in a list
        // read with size-and-date pairs.
        std::size_t folderLength() const { return folderLength_; }
        DosStamp listStamp() const { return listStamp_; }

      private:
        friend class ListReadAhead;
        std::vector<char> bytes_;
        std::size_t position_ = 0;
        std::size_t folderLength_ = 0;
        DosStamp listStamp_;
    };

    explicit ListReadAhead(Plan plan);
    // Stops the threads and waits for them; lists being read are read to their end
    // first.
    ~ListReadAhead();
    ListReadAhead(const ListReadAhead&) = delete;
    ListReadAhead& operator=(const ListReadAhead&) = delete;

    // The number of threads started.
    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

    // The loop is at this area: lists up to kAreasAhead records beyond may be read,
    // and those of areas before it are passed over.
    void reached(std::uint16_t areaNumber);

    // The entries of the area's list, read ahead at `version`, the list's version as
    // the loop found it just now, or nothing: the loop then reads the list itself.
    // `listPath` is the path the loop reads (FilesBbsReader::listPath). Waits until
    // the threads are past the area, which is at most the time the loop would take to
    // read the list itself.
    std::optional<Entries> take(std::uint16_t areaNumber, std::string_view listPath,
                                std::int16_t dateFormat,
                                const std::optional<platform::FileVersion>& version);

  private:
    struct Job {
        unsigned number = 0;
        std::string listPath;
        std::int16_t dateFormat = -1;
    };
    struct Read {
        unsigned number = 0;
        std::string listPath;  // as FilesBbsReader completes it
        std::int16_t dateFormat = -1;
        platform::FileVersion version;
        Entries entries;
    };

    void work();
    // The next list to read, under the lock; false when there is none left.
    bool nextJob(std::unique_lock<std::mutex>& lock, Job& job);
    std::optional<Read> read(const Job& job) const;
    // The threads are done with every record up to the area's, or will never be.
    bool pastArea(unsigned number) const;
    // A thread is done with a job, read or not; under the lock.
    void finish(unsigned number, std::optional<Read> done);
    // Whether a thread waiting for room is to be woken now; under the lock.
    bool roomToWake() const;

    Plan plan_;
    std::mutex mutex_;
    std::condition_variable moved_;
    FileAreaReader areas_;  // read by whichever thread takes the next record
    Job next_;              // read from farea.dat, waiting for the loop to come near
    bool hasNext_ = false;
    std::optional<unsigned> taken_;  // the last record taken from farea.dat
    std::vector<unsigned> reading_;  // the areas whose lists are being read
    std::deque<Read> done_;          // in area order
    std::size_t heldBytes_ = 0;      // of done_
    unsigned waitingForRoom_ = 0;    // threads waiting in nextJob
    unsigned reached_ = 0;
    bool exhausted_ = false;  // farea.dat read to its end
    bool stopped_ = false;    // the read-ahead is to end
    std::vector<std::thread> threads_;
};

}  // namespace tarnel
