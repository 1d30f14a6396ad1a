// tarnel-hold [--reader | --busy-lock |
//              --open ACCESS SHARE [--create] [--truncate] [--delete]] DOSPATH SECONDS
// Holds a file as another program would for the given seconds (a fraction allowed),
// so that the same holder serves the checks on every host, and the tests on Windows,
// which cannot fork a holder of their own.
//   (default)    reads and writes the file with all sharing denied, through the
//                platform layer.
//   --reader     opens it as a program that only reads it and lets others read and
//                write: on Windows without sharing deletion, as most programs do, so
//                that a move over the file is refused while it is held.
//   --busy-lock  takes the busy lock of that path as a compile run does.
//   --open       opens it through the platform layer with ACCESS (read, write,
//                read-write) and SHARE (deny-all, deny-write, deny-none); with
//                --delete it then deletes the file it holds (on Windows the name
//                stays, with a delete pending, until it lets go).
// Prints "held" once it holds the file, or "not held CODE" (the DOS error code) when
// it could not. Exit code 0 after letting go, 1 when the file could not be held.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/dos_fs.h"
#include "support/busy_lock.h"

using namespace tarnel;
using namespace tarnel::platform;

namespace {

std::optional<Access> accessNamed(std::string_view name) {
    if (name == "read") return Access::Read;
    if (name == "write") return Access::Write;
    if (name == "read-write") return Access::ReadWrite;
    return std::nullopt;
}

std::optional<ShareMode> shareNamed(std::string_view name) {
    if (name == "deny-all") return ShareMode::DenyAll;
    if (name == "deny-write") return ShareMode::DenyWrite;
    if (name == "deny-none") return ShareMode::DenyNone;
    return std::nullopt;
}

int usage() {
    std::fputs(
        "Usage: tarnel-hold [--reader | --busy-lock | --open ACCESS SHARE [--create] "
        "[--truncate] [--delete]] DOSPATH SECONDS\n",
        stderr);
    return 1;
}

int held(unsigned milliseconds) {
    std::puts("held");
    std::fflush(stdout);
    sleepMilliseconds(milliseconds);
    return 0;
}

int notHeld(const char* dosPath, int code, const std::string& why) {
    std::printf("not held %d\n", code);
    std::fflush(stdout);
    std::fprintf(stderr, "tarnel-hold: %s: %s\n", dosPath, why.c_str());
    return 1;
}

int holdAsReader(const char* dosPath, unsigned milliseconds) {
#if defined(_WIN32)
    const auto host = hostPath(dosPath);
    if (!host) return notHeld(dosPath, 1, "not a path on a drive");
    const HANDLE file =
        ::CreateFileA(host->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return notHeld(dosPath, static_cast<int>(::GetLastError()), "cannot hold");
    }
    const int result = held(milliseconds);
    ::CloseHandle(file);
    return result;
#else
    const FileHandle file =
        openFile(dosPath, OpenRequest{Access::Read, false, false, ShareMode::DenyNone});
    if (!file) {
        return notHeld(dosPath, static_cast<int>(lastError().code), errorText(lastError()));
    }
    return held(milliseconds);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    enum class Kind { Default, Reader, BusyLock, Open } kind = Kind::Default;
    OpenRequest request{Access::ReadWrite, false, false, ShareMode::DenyAll};
    bool deleteWhileOpen = false;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--reader") == 0) {
        kind = Kind::Reader;
        ++i;
    } else if (i < argc && std::strcmp(argv[i], "--busy-lock") == 0) {
        kind = Kind::BusyLock;
        ++i;
    } else if (i < argc && std::strcmp(argv[i], "--open") == 0) {
        kind = Kind::Open;
        if (i + 2 >= argc) return usage();
        const auto access = accessNamed(argv[i + 1]);
        const auto share = shareNamed(argv[i + 2]);
        if (!access || !share) return usage();
        request = OpenRequest{*access, false, false, *share};
        i += 3;
        for (; i < argc; ++i) {
            if (std::strcmp(argv[i], "--create") == 0) {
                request.create = true;
            } else if (std::strcmp(argv[i], "--truncate") == 0) {
                request.truncate = true;
            } else if (std::strcmp(argv[i], "--delete") == 0) {
                deleteWhileOpen = true;
            } else {
                break;
            }
        }
    }
    if (argc - i != 2) return usage();
    const char* path = argv[i];
    char* end = nullptr;
    const double seconds = std::strtod(argv[i + 1], &end);
    if (end == argv[i + 1] || *end != '\0' || !(seconds >= 0) || seconds > 1e6) return usage();
    const auto milliseconds = static_cast<unsigned>(seconds * 1000);

    if (kind == Kind::Reader) return holdAsReader(path, milliseconds);
    if (kind == Kind::BusyLock) {
        BusyLock lock(path);
        if (lock.acquire(0) != 0) {
            return notHeld(path, static_cast<int>(lastError().code), errorText(lastError()));
        }
        // Ends without letting go of the lock properly, as the forked holders of
        // the tests do: the file stays, with its marker.
        std::_Exit(held(milliseconds));
    }
    const FileHandle file = openFile(path, request);
    if (!file || (deleteWhileOpen && !removeFile(path))) {
        return notHeld(path, static_cast<int>(lastError().code), errorText(lastError()));
    }
    return held(milliseconds);
}
