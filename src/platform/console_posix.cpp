/*
 * Tells whether standard output is a terminal by asking isatty about its descriptor.
 */
#include <unistd.h>

#include "platform/dos_fs.h"

namespace tarnel::platform {

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace tarnel::platform
