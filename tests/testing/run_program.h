// Runs a program as a child process and captures what it prints and how it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::testing {

struct RunOptions {
    std::vector<std::string> args;  // after the program name
    // Environment changes on top of this process's environment (or an empty one
    // when inheritEnvironment is false): a value sets the variable, nothing unsets it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool inheritEnvironment = true;
    std::filesystem::path workingDirectory;  // empty: this process's
    std::string input;                       // standard input; empty reads as at its end
    std::chrono::milliseconds timeout{60'000};
    // The child's limit of open files (RLIMIT_NOFILE), set just before the program
    // starts; the three standard streams count against it.
    // POSIX only, like `user`: starting a program with either throws on Windows.
    std::optional<std::uint64_t> maxOpenFiles;
    // Run as this user and group (the test process must be root to give them).
    std::optional<std::pair<unsigned, unsigned>> user;
};

struct RunResult {
    int exitCode = -1;      // -1 when the program did not exit by itself
    int signal = 0;         // the signal that ended it, if one did (POSIX)
    bool timedOut = false;  // killed after the timeout
    // On Windows the programs end their lines with CR LF; they are read here as a
    // text-mode read would, so that one expected text serves both hosts (the CR LF
    // themselves are checked by scripts/build-windows.sh).
    std::string out;  // standard output
    std::string err;  // standard error
};

// Starts `program` with the options, waits for it (killing it after the timeout)
// and returns its exit code and output. Throws std::runtime_error when it cannot be
// started at all.
RunResult runProgram(const std::filesystem::path& program, const RunOptions& options = {});

}  // namespace tarnel::testing
