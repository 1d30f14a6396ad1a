/*
 * Windows versions of the host services, plus the program starter the tests use. Unique folders
 * come from retrying random names. Environment changes go to both the C runtime's copy and the
 * process's copy. Identities and times are read and written through handles opened with full
 * sharing. spawnProgram quotes argv into one command line and builds an environment block. Under a
 * mutex it makes the requested pipes, starts the child with retries, and closes the child's ends.
 * It returns the process handle and the parent's ends.
 */
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>

#include "testing/host.h"

namespace fs = std::filesystem;

namespace tarnel::testing {

fs::path makeUniqueTempFolder() {
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    // Mixing in the process id lets test processes running at the same time draw different names.
    std::mt19937_64 random(seed() ^ ::GetCurrentProcessId());
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "tarnel-test-";
        // sizeof counts the terminating NUL, so the subtraction leaves the 36 letters and digits.
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        const fs::path folder = base / name;
        // Fails when the name is taken, as mkdtemp's own attempts would.
        if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        // Any error other than a taken name stops at once. A hundred taken names in a row also end
        // in the throw.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create a folder under " + base.string());
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // Both copies: the C runtime's (getenv) and the process's (children, and the
    // platform layer's GetEnvironmentVariable).
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
    ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    if (name == "TZ") ::_tzset();
}

std::uint64_t fileIdentity(const fs::path& file) {
    // Access 0 is enough to read the file's information. Backup semantics let the call open
    // folders as well.
    const HANDLE handle =
        ::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!got) return 0;
    // The volume's file index is split into two 32-bit halves, which are joined here into one
    // number.
    return static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

void setFileTime(const fs::path& file, std::int64_t seconds) {
    const HANDLE handle = ::CreateFileW(
        file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot set the time of " + file.string());
    }
    // 100-nanosecond ticks since 1601.
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // Passing null leaves the creation time alone; the last-access and last-write times both get
    // the new value.
    const bool set = ::SetFileTime(handle, nullptr, &time, &time) != 0;
    ::CloseHandle(handle);
    if (!set) throw std::runtime_error("cannot set the time of " + file.string());
}

namespace {

// One argument as the C runtime of the started program splits its command line:
// quotes around it when needed, backslashes doubled before a quote.
std::string quoted(const std::string& arg) {
    // An argument without whitespace or quotes goes as it is. An empty one still needs quotes so
    // that it survives as an argument.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and one more escapes the quote: a\"b becomes
        // a\\\"b. Backslashes elsewhere stay as they are.
        result.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, '\\');
    return result + "\"";
}

// Pipes are made inheritable only while this is held, just long enough for
// CreateProcess: otherwise a program started by another thread would inherit
// them too and keep them open.
std::mutex& spawnMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Spawned spawnProgram(const std::vector<std::string>& argv, const fs::path& workingDirectory,
                     const std::optional<std::vector<std::string>>& environment, bool input,
                     bool output, bool error) {
    // make_preferred turns forward slashes into backslashes before the program name is quoted.
    fs::path program = fs::path(argv.at(0)).make_preferred();
    if (!program.has_extension()) program += ".exe";
    std::string commandLine = quoted(program.string());
    for (std::size_t i = 1; i < argv.size(); ++i) {
        commandLine.push_back(' ');
        commandLine += quoted(argv[i]);
    }
    std::string block;
    if (environment) {
        // Every entry ends with a NUL, and one more NUL ends the block.
        for (const std::string& entry : *environment) block.append(entry).push_back('\0');
        block.push_back('\0');
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The null device is opened inheritable and stands in for every standard stream that gets no
    // pipe.
    const HANDLE nul =
        ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    Spawned spawned;
    HANDLE childIn = nul, childOut = nul, childErr = nul;
    // The lock is held until the function returns, so it covers pipe creation, CreateProcess and
    // the closing of the child's ends.
    std::lock_guard<std::mutex> lock(spawnMutex());
    auto makePipe = [&](bool childReads, void*& parentEnd, HANDLE& childEnd) {
        HANDLE read = nullptr, write = nullptr;
        if (!::CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("pipe failed");
        parentEnd = childReads ? write : read;
        childEnd = childReads ? read : write;
        ::SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
    };
    if (input) makePipe(true, spawned.input, childIn);
    if (output) makePipe(false, spawned.output, childOut);
    if (error) makePipe(false, spawned.error, childErr);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info{};
    const std::string folder = workingDirectory.string();
    BOOL started = FALSE;
    DWORD why = 0;
    // Wine now and then refuses a start with ERROR_INTERNAL_ERROR after hundreds of
    // them in a row; the same start succeeds a moment later.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Up to 20 attempts, 50 ms apart, make a retry window of about a second.
        if (attempt > 0) ::Sleep(50);
        // Handle inheritance must be on for the child to receive the pipe ends given in startup.
        started = ::CreateProcessA(program.string().c_str(), commandLine.data(), nullptr, nullptr,
                                   TRUE, 0, environment ? block.data() : nullptr,
                                   folder.empty() ? nullptr : folder.c_str(), &startup, &info);
        why = ::GetLastError();
        if (started || why != ERROR_INTERNAL_ERROR) break;
    }
    // The parent drops its copies of the child's ends whether or not the start succeeded. Once the
    // child exits, reads on the parent's ends then see end of file.
    for (HANDLE childEnd : {childIn, childOut, childErr}) {
        if (childEnd != nul) ::CloseHandle(childEnd);
    }
    ::CloseHandle(nul);
    if (!started) {
        for (void* parentEnd : {spawned.input, spawned.output, spawned.error}) {
            if (parentEnd != nullptr) ::CloseHandle(parentEnd);
        }
        throw std::runtime_error("cannot run " + program.string() + ": Windows error " +
                                 std::to_string(why));
    }
    ::CloseHandle(info.hThread);
    spawned.process = info.hProcess;
    return spawned;
}

}  // namespace tarnel::testing
