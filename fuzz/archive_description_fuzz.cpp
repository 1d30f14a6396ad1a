// The archive description reader over any bytes: whatever the archive, it ends,
// gives at most 64 KiB of description, and gives a text only with no problem.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adopt/archive_description.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tarnel::adopt::ArchiveDescription found = tarnel::adopt::readArchiveDescription(bytes);
    if (found.text) {
        FUZZ_CHECK(found.text->size() <= tarnel::adopt::kMaxDescriptionMember);
        FUZZ_CHECK(found.problem.empty());
        FUZZ_CHECK(found.recognised);
    }
    if (!found.recognised) FUZZ_CHECK(found.problem.empty() || found.problem == "out of memory");
    return 0;
}
