// Warming the caches is not done on Windows: the stage that would use it is not
// started (warmingSupported), and the calls do nothing.
#include <windows.h>

#include "platform/dos_fs.h"

namespace tarnel::platform {

bool warmingSupported() {
    return false;
}

std::optional<std::uint64_t> openFileLimit() {
    return std::nullopt;
}

bool memoryLimited() {
    return false;
}

void runOnIdleTime() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

bool warmFile(std::string_view) {
    return true;
}

bool warmFolder(std::string_view, std::size_t, std::size_t* statted) {
    if (statted != nullptr) *statted = 0;
    return true;
}

bool warmStatus(std::string_view) {
    return true;
}

bool warmLines(std::string_view, const std::function<void(std::string_view)>&) {
    return true;
}

}  // namespace tarnel::platform
