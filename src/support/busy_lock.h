// The busy lock: FileBase.Bsy held open with all sharing denied for the whole
// compile run, so that a second run over the same file base waits for the first.
// The lock is the open handle, not the existence of the file.
//
// While held, the file holds the marker "TARNEL" CR LF. A run that ends normally
// empties and deletes the file before it lets go; a run that is killed, or that
// could not write the global indexes, leaves the marker behind. The next run that
// takes the lock and finds the marker knows that the file base may be inconsistent.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace tarnel {

// The content of a lock file left by a run that did not finish.
inline constexpr std::string_view kBusyMarker = "TARNEL\r\n";

class BusyLock {
  public:
    // Forces the extension ".BSY" on the path; opens nothing.
    explicit BusyLock(std::string_view path);
    ~BusyLock();  // when held: release(false)
    BusyLock(const BusyLock&) = delete;
    BusyLock& operator=(const BusyLock&) = delete;

    // Opens the lock file for reading and writing, created when missing, with all
    // sharing denied and the retries given. 0 when the lock is now held, -1 when
    // not. Once held: notes whether the marker was found, and writes it.
    int acquire(int retries);

    // True when the lock file held the marker when it was taken.
    bool foundMarker() const { return foundMarker_; }
    // False when the marker could not be written; the lock is held all the same.
    bool markerWritten() const { return markerWritten_; }

    // Lets go of the lock. Normally the file is emptied and deleted while still
    // held; with keepMarker it is left in place with the marker, so that the next
    // run repairs the base.
    void release(bool keepMarker);

    bool held() const { return handle_.valid(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    platform::FileHandle handle_;
    bool foundMarker_ = false;
    bool markerWritten_ = false;
};

}  // namespace tarnel
