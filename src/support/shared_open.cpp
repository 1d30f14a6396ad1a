/*
 * Wraps the platform's handle, beside-target and stream opens in one retry loop that repeats a
 * failed attempt only while the failure is a sharing violation, sleeping between attempts. Each
 * public open builds its request and hands the loop a lambda that makes one attempt. The wait
 * between attempts is one file-scope value shared by all opens, changed and read through the
 * setter and getter at the end.
 */
#include "support/shared_open.h"

namespace tarnel {

namespace {

// A plain global, not thread_local, so a test that shortens it changes the wait for every thread
// and must put it back.
unsigned gRetryWaitMilliseconds = 1000;

// The retry loop of every shared open: further attempts only while the last one
// met another holder, each after one wait.
template <typename Result, typename Attempt>
Result openWithRetries(int retries, Attempt attempt, bool* waited = nullptr) {
    Result result = attempt();
    // The order of the tests matters: isShareViolation reads the platform's last error, so it is
    // asked only after a failed attempt. A negative count never enters the loop, so -1 gives one
    // attempt and no wait, the same as 0.
    for (int made = 0; !result && isShareViolation() && made < retries; ++made) {
        if (waited != nullptr) *waited = true;
        platform::sleepMilliseconds(gRetryWaitMilliseconds);
        result = attempt();
    }
    return result;
}

}  // namespace

bool isShareViolation() {
    return platform::lastError().errorClass == platform::kErrorClassLocked;
}

FileHandle openShared(std::string_view path, HandleAccess access, ShareMode share, int retries) {
    platform::OpenRequest request;
    request.access = access.access;
    request.create = access.createIfMissing;
    // Never truncates, even with createIfMissing, so an existing file keeps its bytes.
    request.truncate = false;
    request.share = share;
    request.form = access.form;
    return openWithRetries<FileHandle>(retries, [&] { return platform::openFile(path, request); });
}

FileHandle openSharedTarget(const platform::BesidePlace& place, platform::Access access,
                            ShareMode share, int retries, bool* waited) {
    platform::OpenRequest request;
    request.access = access;
    request.share = share;
    return openWithRetries<FileHandle>(
        retries, [&] { return platform::openTarget(place, request); }, waited);
}

Stream openSharedStream(std::string_view path, StreamMode mode, ShareMode share, int retries,
                        std::size_t bufferSize) {
    return openWithRetries<Stream>(
        retries, [&] { return platform::openStream(path, mode, share, bufferSize); });
}

void installCriticalErrorHandler() {}

void setRetryWaitMilliseconds(unsigned milliseconds) {
    gRetryWaitMilliseconds = milliseconds;
}

unsigned retryWaitMilliseconds() {
    return gRetryWaitMilliseconds;
}

}  // namespace tarnel
