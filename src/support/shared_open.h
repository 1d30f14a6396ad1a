// Every open of TARNEL goes through here: an explicit sharing mode and a number of
// retries, one second apart, taken only while another process holds the file.
#pragma once

#include <string_view>

#include "platform/dos_fs.h"

namespace tarnel {

using platform::FileHandle;
using platform::ShareMode;
using platform::Stream;
using platform::StreamMode;

// Access of the low-level open.
struct HandleAccess {
    platform::Access access = platform::Access::Read;
    bool createIfMissing =
        false;  // created writable and empty; an existing file is never truncated
    platform::PathForm form = platform::PathForm::Dos;
};

// True when the last failed request of the file layer failed with error class 10
// (a sharing or lock violation). Ask right after the failed open.
bool isShareViolation();

// Opens a handle; `retries` further attempts after the first, each after a wait of
// one second, only while the failure is a sharing violation. So n retries make at
// most n + 1 attempts and n waits. An invalid handle on failure.
FileHandle openShared(std::string_view path, HandleAccess access, ShareMode share, int retries);

// The same for the target that placeBeside found (no further lookup of the path);
// `waited`, when given, is set when any wait was made.
FileHandle openSharedTarget(const platform::BesidePlace& place, platform::Access access,
                            ShareMode share, int retries, bool* waited = nullptr);

// The same for a buffered stream; the mode gives the access: "rb" and "rt" read an
// existing file, "wb" creates or truncates. A stream that is not open on failure.
Stream openSharedStream(std::string_view path, StreamMode mode, ShareMode share, int retries,
                        std::size_t bufferSize = platform::kDefaultStreamBuffer);

// Disk errors reach the caller as ordinary failures on this system, so there is
// nothing to install; kept so that the compiler's start reads as it does elsewhere.
void installCriticalErrorHandler();

// Tests shorten the one-second wait between retries with this; 1000 by default.
void setRetryWaitMilliseconds(unsigned milliseconds);
unsigned retryWaitMilliseconds();

}  // namespace tarnel
