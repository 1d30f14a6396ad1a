/*
 * Decides whether helper threads may start, judging by armed faults, limited memory and the
 * open-file limit; an unknown limit does not stop them. Also keeps a per-thread flag that marks
 * helper threads.
 */
#include "support/side_thread.h"

#include "platform/dos_fs.h"

namespace tarnel {

namespace {
thread_local bool tOnSideThread = false;
}  // namespace

bool sideThreadsMayRun() {
    if (platform::faultsArmed() || platform::memoryLimited()) return false;
    const auto limit = platform::openFileLimit();
    return !limit || *limit >= kMinOpenFileLimitForSideThreads;
}

void markSideThread() {
    tOnSideThread = true;
}

bool onSideThread() {
    return tOnSideThread;
}

}  // namespace tarnel
