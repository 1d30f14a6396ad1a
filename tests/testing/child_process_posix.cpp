/*
 * Runs a test's body in a forked child and keeps the child alive until the test lets it go. The
 * child writes the body's int result into one pipe, then waits on a second pipe whose write end
 * only the parent holds. Closing that end, or reaching the hold time, ends the child. ready()
 * reads the result once and caches it; release() closes the go pipe and reaps the child.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/busy_lock.h"
#include "testing/child_process.h"

namespace tarnel::testing {

ChildProcess::ChildProcess(std::function<int()> body, std::optional<unsigned> holdMilliseconds) {
    int readyPipe[2];
    int goPipe[2];
    // O_CLOEXEC stops programs that a test starts from inheriting these ends. An inherited write
    // end would keep the go pipe open after the parent closes its own.
    if (::pipe2(readyPipe, O_CLOEXEC) != 0 || ::pipe2(goPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(readyPipe[0]);
        ::close(goPipe[1]);
        const int result = body();
        (void)!::write(readyPipe[1], &result, sizeof result);
        // Closing the parent's end wakes poll with end-of-file; with no hold time, the child waits
        // without limit.
        pollfd wait{goPipe[0], POLLIN, 0};
        const int timeout = holdMilliseconds ? static_cast<int>(*holdMilliseconds) : -1;
        while (::poll(&wait, 1, timeout) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(readyPipe[1]);
    ::close(goPipe[0]);
    pid_ = pid;
    readyFd_ = readyPipe[0];
    goFd_ = goPipe[1];
}

ChildProcess::ChildProcess(const HoldRequest& request, std::optional<unsigned> holdMilliseconds)
    : ChildProcess(
          [request] {
              // Kept until the child ends.
              if (request.busyLock) {
                  static BusyLock lock(request.dosPath);
                  return lock.acquire(0) == 0 ? 0 : 1;
              }
              static platform::FileHandle held;
              held = platform::openFile(request.dosPath, request.open);
              if (held && request.deleteWhileOpen && !platform::removeFile(request.dosPath)) {
                  return static_cast<int>(platform::lastError().code);
              }
              return held.valid() ? 0 : static_cast<int>(platform::lastError().code);
          },
          holdMilliseconds) {}

ChildProcess::~ChildProcess() {
    release();
    if (readyFd_ >= 0) ::close(readyFd_);
}

int ChildProcess::ready() {
    if (!result_) {
        int result = -1000;
        // A short read, including end-of-file when the child died before writing, leaves -1000.
        if (::read(readyFd_, &result, sizeof result) != static_cast<ssize_t>(sizeof result))
            result = -1000;
        result_ = result;
    }
    return *result_;
}

void ChildProcess::release() {
    // Each step clears its field, so the destructor can call this again after the test already
    // has.
    if (goFd_ >= 0) {
        ::close(goFd_);
        goFd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

}  // namespace tarnel::testing
