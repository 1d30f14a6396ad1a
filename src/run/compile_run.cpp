#include "run/compile_run.h"

#include <optional>
#include <string_view>

#include "compile/area_status.h"
#include "run/progress_reporters.h"
#include "support/busy_lock.h"

namespace tarnel {
namespace {

// The busy lock is tried once at once, then once a second for 15 minutes.
constexpr int kBusyRetries = 900;

}  // namespace

CompileRunResult compileRun(const RunSettings& settings, const RunPaths& paths, Console& console,
                            RunCounters& counters) {
    FileBaseCompiler compiler(settings.continuationChar, settings.continuationColumn,
                              settings.optionBits);

    std::uint16_t compileFlags = settings.compileFlags;
    if (!settings.allAreas && !settings.areaArguments.empty()) {
        compileFlags |= CompileFlags::SelectAreas;
        std::optional<std::string_view> scanPath;
        if (settings.scanUpload) scanPath = paths.fileAreaData;
        for (const std::string& argument : settings.areaArguments) {
            compiler.selection().addArea(argument, scanPath);
        }
    }

    BusyLock lock(paths.busyLock);
    if (lock.acquire(0) != 0) {
        console.print("FileBase is BUSY: timeout in 15min\n");
        console.flushProgress();
        if (lock.acquire(kBusyRetries) != 0) {
            console.print("TimeOut !\n");
            return CompileRunResult{true, FileBaseCompiler::RunFault::None};
        }
    }

    ProgressReporter reporter;
    if (settings.quiet) {
        reporter = QuietReporter(console, counters);
    } else {
        reporter = NormalReporter(console, counters);
    }
    compiler.compileAll(paths.fileAreaData, compileFlags, paths.maxFiles, paths.uniFiles, reporter);
    return CompileRunResult{false, compiler.lastRunFault()};
}  // the lock is released here, after the global index has been written

ExitCode finishRun(Console& console, const RunCounters& counters, FileBaseCompiler::RunFault fault,
                   const RunPaths& paths) {
    ExitCode code = ExitCode::Ok;
    switch (fault) {
        case FileBaseCompiler::RunFault::FileAreaDataUnreadable:
            console.print("%s: cannot read the file area data file !\n",
                          paths.fileAreaData.c_str());
            code = ExitCode::FileAreaDataUnreadable;
            break;
        case FileBaseCompiler::RunFault::GlobalIndexNotWritten:
            console.print("%s: global index not written !\n", paths.maxFiles.c_str());
            code = ExitCode::GlobalIndexNotWritten;
            break;
        case FileBaseCompiler::RunFault::None:
            break;
    }
    return counters.errors != 0 ? ExitCode::AreaErrors : code;
}

}  // namespace tarnel
