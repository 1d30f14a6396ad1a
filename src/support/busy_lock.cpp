#include "support/busy_lock.h"

#include <array>
#include <cstring>

#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {

BusyLock::BusyLock(std::string_view path) : path_(path) {
    setExtension(path_, ".BSY");
}

BusyLock::~BusyLock() {
    release(false);
}

int BusyLock::acquire(int retries) {
    if (handle_.valid()) return 0;
    // The lock path lives in a path buffer: one that does not fit is refused.
    if (path_.size() > kMaxPathLength) return -1;
    handle_ = openShared(path_, HandleAccess{platform::Access::ReadWrite, true}, ShareMode::DenyAll,
                         retries);
    if (!handle_.valid()) return -1;

    // Only the exact marker counts: an empty file, or anyone else's, keeps the
    // plain meaning of a lock file.
    std::array<char, kBusyMarker.size() + 1> head{};
    const std::ptrdiff_t got = platform::readAt(handle_, head.data(), head.size(), 0);
    foundMarker_ = got == static_cast<std::ptrdiff_t>(kBusyMarker.size()) &&
                   std::memcmp(head.data(), kBusyMarker.data(), kBusyMarker.size()) == 0;
    markerWritten_ =
        platform::truncateHeld(handle_) && handle_.write(kBusyMarker.data(), kBusyMarker.size());
    return 0;
}

void BusyLock::release(bool keepMarker) {
    if (!handle_.valid()) return;
    if (!keepMarker) {
        // Emptied first, so that a file that cannot be deleted carries no marker.
        platform::truncateHeld(handle_);
        platform::removeHeld(handle_);
    }
    handle_.close();
}

}  // namespace tarnel
