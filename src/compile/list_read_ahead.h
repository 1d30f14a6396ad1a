// The read-ahead of lists: one thread that reads and parses the lists of the next
// few areas while the compile loop looks up, writes and indexes the current one, so
// that a board in the caches keeps a second core busy.
//
// The loop takes what was read ahead only when it is what the loop would read itself:
// the same list path and date format, and a list still at the version it was read at
// (the same file, size and times), one whose last change was at least `settled` old
// when the reading began. That age is what makes the check sound: a change made after
// the reading, within the same tick of the file system's clock, would leave the times
// as they were, but a change that late gives a time that differs from a settled one.
// In every other case, and for every area the thread has not reached, the loop reads
// the list itself. The thread writes nothing and holds a list only while it reads it;
// every file the loop reads from then on, writes and replaces, and when, is as
// without it.
//
// It starts only where side threads may run (support/side_thread.h) and the host
// tells file versions, holds at most two descriptors (its farea.dat and one list)
// and a few megabytes of parsed lists, and stops for good when it runs out of memory
// or descriptors.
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
    // How far ahead of the loop, in farea.dat records, a list may be read.
    static constexpr unsigned kAreasAhead = 4;
    // Parsed bytes kept of one list; a longer list is left to the loop (a list of
    // some 30,000 entries).
    static constexpr std::size_t kMaxListBytes = std::size_t{2} << 20;
    // Parsed bytes of lists read and not yet taken beyond which the thread waits.
    static constexpr std::size_t kMaxHeldBytes = std::size_t{4} << 20;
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
        bool start = true;  // false: no thread
        std::chrono::nanoseconds settled = kSettled;
        // Called on the thread when it is done with an area's list, read or not.
        std::function<void(unsigned areaNumber)> afterList;
    };

    // The entries of one list as the thread read them, to be given out in order,
    // with what the loop works out of each that depends on nothing else.
    class Entries {
      public:
        // Fills `entry` with the next entry: 0, or 1 at the end of the list.
        int next(FileEntry& entry);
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
    // Stops the thread and waits for it; a list being read is read to its end first.
    ~ListReadAhead();
    ListReadAhead(const ListReadAhead&) = delete;
    ListReadAhead& operator=(const ListReadAhead&) = delete;

    bool running() const { return thread_.joinable(); }

    // The loop is at this area: lists up to kAreasAhead records beyond may be read,
    // and those of areas before it are passed over.
    void reached(std::uint16_t areaNumber);

    // The entries of the area's list, read ahead at the list's present version, or
    // nothing: the loop then reads the list itself. `listPath` is the path the loop
    // reads (FilesBbsReader::listPath). Waits until the thread is past the area,
    // which is at most the time the loop would take to read the list itself.
    std::optional<Entries> take(std::uint16_t areaNumber, std::string_view listPath,
                                std::int16_t dateFormat);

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
    // Records that the thread is done with a record; under the lock.
    void passOver(unsigned number);

    Plan plan_;
    FileAreaReader areas_;  // read by the thread only
    std::mutex mutex_;
    std::condition_variable moved_;
    std::deque<Read> done_;           // in area order
    std::size_t heldBytes_ = 0;       // of done_
    std::optional<unsigned> passed_;  // the last record the thread is done with
    unsigned reached_ = 0;
    bool ended_ = false;  // farea.dat read to its end, or the read-ahead stopped
    std::thread thread_;
};

}  // namespace tarnel
