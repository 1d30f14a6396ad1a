/*
 * Tells whether standard output is a terminal by asking _isatty about stdout's descriptor.
 */
#include <io.h>

#include <cstdio>

#include "platform/dos_fs.h"

namespace tarnel::platform {

bool stdoutIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

}  // namespace tarnel::platform
