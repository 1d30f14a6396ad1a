// The busy lock: FileBase.Bsy held open with all sharing denied for the whole
// compile run, so that a second run over the same file base waits for the first.
// The lock is the open handle, not the existence of the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace tarnel {

class BusyLock {
public:
    // Forces the extension ".BSY" on the path; opens nothing.
    explicit BusyLock(std::string_view path);
    ~BusyLock();  // when held: closes the handle and deletes the file once
    BusyLock(const BusyLock&) = delete;
    BusyLock& operator=(const BusyLock&) = delete;

    // Opens the lock file write-only, created when missing, with all sharing denied
    // and the retries given. 0 when the lock is now held, -1 when not.
    int acquire(int retries);

    bool held() const { return handle_.valid(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    platform::FileHandle handle_;
};

}  // namespace tarnel
