// The few services of the test support that differ between hosts, and why a test
// that needs what a host lacks is skipped there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing {

// Creates a fresh folder of a unique name under the system's temporary folder.
std::filesystem::path makeUniqueTempFolder();
// Sets (a value) or removes (nothing) a variable of this process's environment;
// setting TZ also makes the C library read it again.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);
// What tells one file from another on its volume (the inode, the file index), so
// that a test sees whether a name still leads to the same file.
std::uint64_t fileIdentity(const std::filesystem::path& file);
// Sets a host file's last-write (and access) time to these seconds since 1970 UTC.
void setFileTime(const std::filesystem::path& file, std::int64_t seconds);

#if defined(_WIN32)
// A started program on Windows: its process and the parent's ends of the pipes
// to its standard streams (HANDLEs; null where not asked for).
struct Spawned {
    void* process = nullptr;
    void* input = nullptr;
    void* output = nullptr;
    void* error = nullptr;
};
// Starts `argv` (argv[0] the program, ".exe" added when it names none) in
// `workingDirectory` (empty: this process's) with this environment (NAME=value
// entries; nullopt: this process's). Standard streams the flags do not ask for go
// to the null device. Only the child's ends of its own pipes are inherited, even
// while other threads start programs. Throws std::runtime_error when it cannot start.
Spawned spawnProgram(const std::vector<std::string>& argv,
                     const std::filesystem::path& workingDirectory,
                     const std::optional<std::vector<std::string>>& environment, bool input,
                     bool output, bool error);
#endif

#if defined(_WIN32)
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// Reasons for skipping a test where the host cannot give what it needs.
inline constexpr std::string_view kNoPosixOwners =
    "Windows has no POSIX modes, owners or users to run as";
inline constexpr std::string_view kNoPosixMachine =
    "Windows has no limit of open files to set for a child (RLIMIT_NOFILE), no FIFOs and "
    "no /dev";
inline constexpr std::string_view kPosixErrorTexts =
    "the reasons are the POSIX C library's words (strerror) and host paths; Windows words "
    "some of them differently";
inline constexpr std::string_view kNoReadOnlyFolders =
    "a folder's read-only attribute forbids nothing on Windows, and Wine has no access "
    "lists to deny writing with";
inline constexpr std::string_view kPosixNames =
    "names that differ only in case, or hold * or ?, are files of their own only on a "
    "POSIX file system";
inline constexpr std::string_view kPosixHostMapping =
    "the POSIX host's own mapping: drive C is /, Unix paths name host files, devices are "
    "in /dev";
inline constexpr std::string_view kReadersBlockReplacement =
    "Windows moves no file over one that a reader holds without sharing deletion (as "
    "std::ifstream opens); the run waits for every read";
inline constexpr std::string_view kNoSymlinks =
    "symbolic links need a privilege on Windows that a test cannot count on";
inline constexpr std::string_view kNoInProcessChild =
    "Windows cannot fork: a holder there is a program (tarnel-hold) and can only hold files";
inline constexpr std::string_view kNoGlibcZones =
    "the reference is glibc's reading of TZ; the C runtime of Windows reads no POSIX rules";

}  // namespace tarnel::testing
