// Linked only into tarnel-faulty, the test build of the program: before main runs,
// arms the file layer's injected faults from TARNEL_FAULTS (for example
// "write:.DMP:3,close:MaxFiles.Idx:1") and sets the wait between the retries of a
// shared open from TARNEL_RETRY_WAIT_MS. The production program reads neither.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/dos_fs.h"
#include "support/shared_open.h"

namespace {

// A value that does not parse ends the program before it does anything, so that a
// test never passes on a fault that was not armed.
[[noreturn]] void refuse(const char* name, const char* value) {
    std::fprintf(stderr, "tarnel-faulty: %s does not parse: '%s'\n", name, value);
    std::_Exit(125);
}

bool applyEnvironment() {
    if (const char* spec = std::getenv("TARNEL_FAULTS")) {
        if (!tarnel::platform::armFaultsFromSpec(spec)) refuse("TARNEL_FAULTS", spec);
    }
    if (const char* wait = std::getenv("TARNEL_RETRY_WAIT_MS")) {
        const std::string_view text(wait);
        unsigned milliseconds = 0;
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), milliseconds);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            refuse("TARNEL_RETRY_WAIT_MS", wait);
        }
        tarnel::setRetryWaitMilliseconds(milliseconds);
    }
    return true;
}

[[maybe_unused]] const bool applied = applyEnvironment();

}  // namespace
