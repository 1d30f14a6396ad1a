#include "run/run_paths.h"

#include <string_view>

#include "compile/area_status.h"
#include "config/prm_image.h"
#include "support/path.h"

namespace tarnel {
namespace {

StartupResult stop(ExitCode code) {
    return StartupResult{std::nullopt, code};
}

// A path that would not fit a path buffer ends the run rather than being cut.
bool refuseLongPath(Console& console, const std::string& path) {
    if (path.size() <= kMaxPathLength) return false;
    console.printError(path + ": path too long");
    return true;
}

}  // namespace

StartupResult startUp(RunSettings& settings, Console& console) {
    if (!settings.prmPath) {
        console.print("MAXIMUS env. var. or -p<file> switch required !\n");
        return stop(ExitCode::Configuration);
    }
    const std::string& prmPath = *settings.prmPath;

    RunPaths paths;
    std::string indexDir;
    {
        PrmImage prm;
        std::optional<std::string_view> indexDirString;
        std::optional<std::string_view> fileAreaDataString;
        if (prm.load(prmPath) == 0) {
            indexDirString = prm.heapString(prm.word(kIndexDirOffset));
            fileAreaDataString = prm.heapString(prm.word(kFileAreaDataOffset));
        }
        // Both strings must lie inside the image, whether -f makes one of them
        // unused or not: a .PRM that breaks this is not valid.
        if (!indexDirString || !fileAreaDataString) {
            console.print("Error Reading %s\n", prmPath.c_str());
            return stop(ExitCode::Configuration);
        }

        if ((prm.word(kPrmFlagsOffset) & PrmFlags::DiskLookupDefault) != 0) {
            settings.compileFlags |= CompileFlags::DiskLookupDefault;
        }

        paths.fileAreaData =
            settings.fileAreaDataOverride.value_or(std::string(*fileAreaDataString));
        if (refuseLongPath(console, paths.fileAreaData)) return stop(ExitCode::FileAreaDataMissing);
        setExtension(paths.fileAreaData, ".DAT");
        if (refuseLongPath(console, paths.fileAreaData)) return stop(ExitCode::FileAreaDataMissing);

        indexDir = std::string(*indexDirString);
    }  // the image is released here: nothing later reads it

    // No separator is added: the directory carries its own trailing backslash.
    paths.maxFiles = indexDir + "MaxFiles.Idx";
    paths.uniFiles = indexDir + "UniFiles.Idx";
    paths.busyLock = indexDir + "FileBase.Bsy";
    for (const std::string* path : {&paths.maxFiles, &paths.uniFiles, &paths.busyLock}) {
        if (refuseLongPath(console, *path)) return stop(ExitCode::Configuration);
    }

    if ((fileStatus(paths.fileAreaData) & FileStatus::IsFile) == 0) {
        console.print("%s: file not found !\n", paths.fileAreaData.c_str());
        return stop(ExitCode::FileAreaDataMissing);
    }

    if (settings.continuationColumn == -1) {
        console.print("No Multi-Line support.\n\n");
    } else {
        console.print("Continuation: %02d '%c'.\n\n", settings.continuationColumn,
                      settings.continuationChar);
    }
    return StartupResult{std::move(paths), ExitCode::Ok};
}

}  // namespace tarnel
