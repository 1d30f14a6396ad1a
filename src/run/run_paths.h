// The configuration start-up: from the run settings and the .PRM file to the four
// paths the run works with.
#pragma once

#include <optional>
#include <string>

#include "run/console.h"
#include "run/exit_code.h"
#include "run/run_settings.h"

namespace tarnel {

// Each at most kMaxPathLength characters.
struct RunPaths {
    std::string fileAreaData;  // with its extension forced to ".DAT"
    std::string maxFiles;      // <index dir>MaxFiles.Idx
    std::string uniFiles;      // <index dir>UniFiles.Idx
    std::string busyLock;      // <index dir>FileBase.Bsy
};

struct StartupResult {
    std::optional<RunPaths> paths;    // set when the run goes on
    ExitCode failure = ExitCode::Ok;  // why it ends otherwise (its message is printed)
};

// Loads the .PRM file named by the settings, sets CompileFlags::DiskLookupDefault
// when the .PRM asks for it, derives the four paths, checks that the file-area data
// file exists and prints the continuation line. A failure prints its message and
// gives ExitCode::Configuration (no .PRM path, a .PRM not loaded or not valid, a
// global path too long) or ExitCode::FileAreaDataMissing (the file-area data file
// is no regular file or its path is too long).
StartupResult startUp(RunSettings& settings, Console& console);

}  // namespace tarnel
