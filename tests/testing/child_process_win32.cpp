/*
 * Runs the hold program as a separate process that opens or busy-locks a DOS path and keeps it, so
 * a Windows test can meet a file held by another program. The constructor turns the request into
 * the program's arguments and starts it with only its standard output piped back. ready() reads
 * the child's single status line from that pipe once and caches the result. release() kills the
 * child, and the destructor calls it before closing the pipe.
 */
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/host.h"

namespace tarnel::testing {
namespace {

const char* accessName(platform::Access access) {
    switch (access) {
        case platform::Access::Read:
            return "read";
        case platform::Access::Write:
            return "write";
        case platform::Access::ReadWrite:
            return "read-write";
    }
    return "read";
}

const char* shareName(platform::ShareMode share) {
    switch (share) {
        case platform::ShareMode::DenyAll:
            return "deny-all";
        case platform::ShareMode::DenyWrite:
            return "deny-write";
        case platform::ShareMode::DenyNone:
            return "deny-none";
    }
    return "deny-none";
}

}  // namespace

ChildProcess::ChildProcess(const HoldRequest& request, std::optional<unsigned> holdMilliseconds) {
    std::vector<std::string> argv{TARNEL_HOLD_BINARY};
    if (request.busyLock) {
        argv.push_back("--busy-lock");
    } else {
        argv.insert(argv.end(),
                    {"--open", accessName(request.open.access), shareName(request.open.share)});
        if (request.open.create) argv.push_back("--create");
        if (request.open.truncate) argv.push_back("--truncate");
        if (request.deleteWhileOpen) argv.push_back("--delete");
    }
    argv.push_back(request.dosPath);
    // Without a limit it holds until released (a day is more than any test).
    argv.push_back(std::to_string(holdMilliseconds.value_or(86'400'000) / 1000.0));
    // Uses this process's folder and environment and pipes only standard output, which carries the
    // status line; input and errors go to the null device.
    const Spawned child = spawnProgram(argv, {}, std::nullopt, false, true, false);
    process_ = child.process;
    readyPipe_ = child.output;
}

ChildProcess::~ChildProcess() {
    release();
    if (readyPipe_ != nullptr) ::CloseHandle(readyPipe_);
}

int ChildProcess::ready() {
    // The result is cached, so later calls return at once instead of reading a pipe that has
    // nothing more to give.
    if (!result_) {
        // "held", or "not held CODE", on a line of its own.
        std::string line;
        char c = 0;
        DWORD got = 0;
        while (::ReadFile(readyPipe_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "held") {
            result_ = 0;
        } else if (line.rfind("not held ", 0) == 0) {
            // Everything after the nine characters of "not held " is the code: "not held 32" gives
            // 32.
            result_ = std::stoi(line.substr(9));
        } else {
            // Any other line, including an empty one from a child that ended without writing,
            // gives -1000.
            result_ = -1000;
        }
    }
    return *result_;
}

void ChildProcess::release() {
    if (process_ != nullptr) {
        // Ended as a killed program: the system closes what it held.
        ::TerminateProcess(process_, 0);
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(process_);
        // Clearing the handle makes a second call a no-op, so the destructor's call after an
        // explicit release does nothing.
        process_ = nullptr;
    }
}

}  // namespace tarnel::testing
