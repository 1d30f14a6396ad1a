/*
 * Holds a file open read-write with all sharing denied, as another program would. An optional
 * thread closes it after a delay, and the destructor joins that thread.
 */
#include "testing/held_file.h"

namespace tarnel::testing {

HeldFile::HeldFile(std::string_view dosPath, std::optional<std::chrono::milliseconds> releaseAfter)
    : handle_(platform::openFile(
          dosPath, {platform::Access::ReadWrite, false, false, platform::ShareMode::DenyAll})),
      held_(handle_.valid()) {
    if (held_ && releaseAfter) {
        releaser_ = std::thread([this, delay = *releaseAfter] {
            std::this_thread::sleep_for(delay);
            handle_.close();
        });
    }
}

HeldFile::~HeldFile() {
    if (releaser_.joinable()) releaser_.join();
}

}  // namespace tarnel::testing
