// tarnel-hold [--reader] DOSPATH SECONDS: holds a file as another program would for
// the given seconds, so that the same holder serves the checks on every host. By
// default it opens the file for reading and writing with all sharing denied, through
// the platform layer. --reader opens it as a program that only reads it and lets
// others read and write: on Windows without sharing deletion, as most programs do,
// so that a move over the file is refused while it is held.
// Prints "held" once it holds the file. Exit code 0 after letting go, 1 when the
// file could not be held.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_fs.h"

using namespace tarnel::platform;

namespace {

bool holdAsReader(const char* dosPath, unsigned seconds) {
#if defined(_WIN32)
    const auto host = hostPath(dosPath);
    if (!host) return false;
    const HANDLE file =
        ::CreateFileA(host->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::puts("held");
    std::fflush(stdout);
    sleepMilliseconds(seconds * 1000);
    ::CloseHandle(file);
    return true;
#else
    FileHandle held =
        openFile(dosPath, OpenRequest{Access::Read, false, false, ShareMode::DenyNone});
    if (!held) return false;
    std::puts("held");
    std::fflush(stdout);
    sleepMilliseconds(seconds * 1000);
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const bool reader = argc == 4 && std::strcmp(argv[1], "--reader") == 0;
    if (argc != 3 && !reader) {
        std::fputs("Usage: tarnel-hold [--reader] DOSPATH SECONDS\n", stderr);
        return 1;
    }
    const char* path = argv[argc - 2];
    const unsigned seconds = static_cast<unsigned>(std::strtoul(argv[argc - 1], nullptr, 10));
    if (reader) {
        if (!holdAsReader(path, seconds)) {
            std::fprintf(stderr, "tarnel-hold: %s: cannot hold\n", path);
            return 1;
        }
        return 0;
    }
    FileHandle held =
        openFile(path, OpenRequest{Access::ReadWrite, false, false, ShareMode::DenyAll});
    if (!held) {
        std::fprintf(stderr, "tarnel-hold: %s: %s\n", path, errorText(lastError()).c_str());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    sleepMilliseconds(seconds * 1000);
    return 0;
}
