// tarnel-hold DOSPATH SECONDS: holds a file as another program would (read and write,
// all sharing denied) for the given seconds, through the platform layer, so that the
// same holder serves the checks on every host. Prints "held" once it holds the file.
// Exit code 0 after letting go, 1 when the file could not be held.
#include <cstdio>
#include <cstdlib>

#include "platform/dos_fs.h"

int main(int argc, char** argv) {
    using namespace tarnel::platform;
    if (argc != 3) {
        std::fputs("Usage: tarnel-hold DOSPATH SECONDS\n", stderr);
        return 1;
    }
    const unsigned seconds = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    FileHandle held = openFile(argv[1], OpenRequest{Access::ReadWrite, false, false, ShareMode::DenyAll});
    if (!held) {
        std::fprintf(stderr, "tarnel-hold: %s: %s\n", argv[1], errorText(lastError()).c_str());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    sleepMilliseconds(seconds * 1000);
    return 0;
}
