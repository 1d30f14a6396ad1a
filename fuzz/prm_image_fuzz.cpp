// The .PRM image: any bytes, loaded from memory and from a file, and the start-up
// that derives the run's paths from a loaded image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/prm_image.h"
#include "fuzz_support.h"
#include "run/console.h"
#include "run/run_paths.h"
#include "run/run_settings.h"
#include "support/path.h"

namespace {

using namespace tarnel;

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("MAX.PRM");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    PrmImage fromBytes;
    const int result = fromBytes.loadFromBytes(bytes);
    FUZZ_CHECK(result == 0 || result == -1);

    // The same bytes through the file layer give the same answer and the same image.
    file.write(bytes);
    PrmImage fromFile;
    FUZZ_CHECK(fromFile.load(file.dosPath()) == result);

    if (result == 0) {
        // Everything the start-up reads lies inside the image.
        FUZZ_CHECK(fromBytes.size() == size && size >= kMinPrmSize);
        const auto indexDir = fromBytes.heapString(fromBytes.word(kIndexDirOffset));
        const auto fileAreaData = fromBytes.heapString(fromBytes.word(kFileAreaDataOffset));
        FUZZ_CHECK(indexDir && fileAreaData);
        FUZZ_CHECK(!holdsNul(*indexDir) && !holdsNul(*fileAreaData));
        FUZZ_CHECK(fromFile.word(kPrmFlagsOffset) == fromBytes.word(kPrmFlagsOffset));
        FUZZ_CHECK(fromFile.heapString(fromFile.word(kIndexDirOffset)) == indexDir);
        FUZZ_CHECK(fromFile.heapString(fromFile.word(kFileAreaDataOffset)) == fileAreaData);
    }
    // Any offset answers with a string inside the image or with nothing.
    for (std::uint16_t offset : {std::uint16_t{0}, fromBytes.word(0), fromBytes.word(size / 2),
                                 static_cast<std::uint16_t>(size), std::uint16_t{0xFFFF}}) {
        if (const auto text = fromBytes.heapString(offset)) FUZZ_CHECK(!holdsNul(*text));
    }

    // The start-up over the same file: paths that fit, or one of its two failures.
    RunSettings settings;
    settings.prmPath = file.dosPath();
    StringConsole console;
    const StartupResult startup = startUp(settings, console);
    if (startup.paths) {
        FUZZ_CHECK(result == 0);
        for (const std::string* path : {&startup.paths->fileAreaData, &startup.paths->maxFiles,
                                        &startup.paths->uniFiles, &startup.paths->busyLock}) {
            FUZZ_CHECK(path->size() <= kMaxPathLength);
        }
    } else {
        FUZZ_CHECK(startup.failure == ExitCode::Configuration ||
                   startup.failure == ExitCode::FileAreaDataMissing);
        if (result != 0) FUZZ_CHECK(startup.failure == ExitCode::Configuration);
    }
    return 0;
}
