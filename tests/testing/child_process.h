// A second process for tests of sharing modes and locks.
#pragma once

#include <functional>
#include <optional>

namespace tarnel::testing {

// Forks a child that runs `body` (opening and holding files, say), hands its
// result to the parent, and then stays alive, keeping whatever it opened, until
// the parent lets it go or `holdMilliseconds` have passed. The child ends with
// _exit, so the system closes its files as it would for a killed program.
class ChildProcess {
  public:
    explicit ChildProcess(std::function<int()> body,
                          std::optional<unsigned> holdMilliseconds = std::nullopt);
    ~ChildProcess();  // lets the child go and waits for it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the child has run its body and gives its result (-1000 when the
    // child died first).
    int ready();
    // Lets the child go and waits until it has ended.
    void release();

  private:
    int pid_ = -1;
    int readyFd_ = -1;  // child to parent: the body's result
    int goFd_ = -1;     // parent to child: closed to let the child go
    std::optional<int> result_;
};

}  // namespace tarnel::testing
