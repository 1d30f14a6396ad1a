// A second process for tests of sharing modes and locks.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/dos_fs.h"

namespace tarnel::testing {

// What a holding process does on every host: opens a DOS path as asked, or takes
// the busy lock of that path, and keeps it.
struct HoldRequest {
    std::string dosPath;
    platform::OpenRequest open;
    bool busyLock = false;  // BusyLock(dosPath).acquire(0) instead of the open
    // Deletes the file once open and keeps it open: on Windows its name stays, with
    // a delete pending, until the holder goes (as when a run lets go of its lock).
    bool deleteWhileOpen = false;
};

// A second process that holds files, hands its result to the test, and then stays
// alive, keeping whatever it opened, until the test lets it go or
// `holdMilliseconds` have passed. It ends as a killed program would: the system
// closes its files.
class ChildProcess {
  public:
    // The holder of a request: a forked child on POSIX, tarnel-hold on Windows. Its
    // result is 0 when it holds, else the DOS error of the failed open (or 1).
    explicit ChildProcess(const HoldRequest& request,
                          std::optional<unsigned> holdMilliseconds = std::nullopt);
#if !defined(_WIN32)
    // Forks a child that runs `body` (opening and holding files, say) and hands
    // over its result. Windows cannot fork: tests that need more than a hold are
    // skipped there (kNoInProcessChild).
    explicit ChildProcess(std::function<int()> body,
                          std::optional<unsigned> holdMilliseconds = std::nullopt);
#endif
    ~ChildProcess();  // lets the child go and waits for it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the child has run its body and gives its result (-1000 when the
    // child died first).
    int ready();
    // Lets the child go and waits until it has ended.
    void release();

  private:
#if defined(_WIN32)
    void* process_ = nullptr;    // HANDLE of tarnel-hold
    void* readyPipe_ = nullptr;  // its standard output: "held" or an error
#else
    int pid_ = -1;
    int readyFd_ = -1;  // child to parent: the body's result
    int goFd_ = -1;     // parent to child: closed to let the child go
#endif
    std::optional<int> result_;
};

}  // namespace tarnel::testing
