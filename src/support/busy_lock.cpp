#include "support/busy_lock.h"

#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {

BusyLock::BusyLock(std::string_view path) : path_(path) {
    setExtension(path_, ".BSY");
}

BusyLock::~BusyLock() {
    if (!handle_.valid()) return;
    handle_.close();
    platform::removeFile(path_);
}

int BusyLock::acquire(int retries) {
    if (handle_.valid()) return 0;
    // The lock path lives in a path buffer: one that does not fit is refused.
    if (path_.size() > kMaxPathLength) return -1;
    handle_ =
        openShared(path_, HandleAccess{platform::Access::Write, true}, ShareMode::DenyAll, retries);
    return handle_.valid() ? 0 : -1;
}

}  // namespace tarnel
