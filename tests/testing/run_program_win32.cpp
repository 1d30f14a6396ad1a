/*
 * Runs a program on Windows through spawnProgram and uses the input, output and error handles it
 * returns. Two threads drain the outputs while a third writes the input, so no pipe can fill up
 * and stall the child. The main thread waits on the process with the timeout and terminates it
 * when time runs out. The output is then read as text mode would read it, CR LF becoming LF, so
 * one expected text serves both hosts.
 */
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "testing/host.h"
#include "testing/run_program.h"

namespace tarnel::testing {
namespace {

// Windows compares variable names without case.
struct NoCase {
    // Orders names by their upper-cased bytes, so PATH and Path are one key, and a change to
    // either spelling replaces or removes the inherited entry.
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::toupper(x) < std::toupper(y); });
    }
};

std::vector<std::string> buildEnvironment(const RunOptions& options) {
    std::map<std::string, std::string, NoCase> vars;
    if (options.inheritEnvironment) {
        if (char* strings = ::GetEnvironmentStringsA()) {
            // The block is a run of NUL-ended strings closed by an empty one; each step jumps past
            // a string and its NUL.
            for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
                const std::string text(entry);
                // Names of the drives' current folders start with '='.
                const std::size_t eq = text.find('=', 1);
                if (eq == std::string::npos) continue;
                vars[text.substr(0, eq)] = text.substr(eq + 1);
            }
            ::FreeEnvironmentStringsA(strings);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
    return result;
}

// CR LF to LF, as a text-mode read gives it.
std::string asText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only a CR right before an LF is dropped; a lone CR or a final CR stays, so "a\r\nb\r"
        // becomes "a\nb\r".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

void collect(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
}

}  // namespace

RunResult runProgram(const std::filesystem::path& program, const RunOptions& options) {
    if (options.maxOpenFiles || options.user) {
        throw std::runtime_error("Windows has no limit of open files or users to run as");
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    const Spawned child =
        spawnProgram(argv, options.workingDirectory, buildEnvironment(options), true, true, true);

    RunResult result;
    // The output threads start before any input is written, so a child that prints a lot never
    // blocks on a full pipe while its input is still being fed.
    std::thread out(collect, child.output, std::ref(result.out));
    std::thread err(collect, child.error, std::ref(result.err));
    // A child that ends before it has read all its input makes the write fail.
    std::thread in([&] {
        std::size_t fed = 0;
        DWORD wrote = 0;
        // The loop stops at the first failed write; the input handle is closed either way, so the
        // child sees end of file.
        while (fed < options.input.size() &&
               ::WriteFile(child.input, options.input.data() + fed,
                           static_cast<DWORD>(options.input.size() - fed), &wrote, nullptr)) {
            fed += wrote;
        }
        ::CloseHandle(child.input);
    });
    const auto wait = static_cast<DWORD>(options.timeout.count());
    if (::WaitForSingleObject(child.process, wait) == WAIT_TIMEOUT) {
        ::TerminateProcess(child.process, 1);
        ::WaitForSingleObject(child.process, INFINITE);
        result.timedOut = true;
    }
    in.join();
    out.join();
    err.join();
    ::CloseHandle(child.output);
    ::CloseHandle(child.error);
    DWORD code = 0;
    // After a timeout exitCode stays -1, as it does on POSIX for a killed child.
    if (!result.timedOut && ::GetExitCodeProcess(child.process, &code)) {
        result.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(child.process);
    result.out = asText(result.out);
    result.err = asText(result.err);
    return result;
}

}  // namespace tarnel::testing
