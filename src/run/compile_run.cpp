/*
 * Runs one compile of the file base: sets the compiler's threads and area selection from the
 * settings, takes the busy lock, turns a found marker into a full repair run, compiles through the
 * chosen reporter and releases the lock, keeping the marker when the base still needs repair.
 * finishRun turns the result and the area error count into the exit code and prints the run-wide
 * fault line.
 */
#include "run/compile_run.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "compile/area_status.h"
#include "compile/list_read_ahead.h"
#include "run/progress_reporters.h"
#include "support/busy_lock.h"
#include "support/shared_open.h"

namespace tarnel {
namespace {

// The busy lock is tried once at once, then once a second for 15 minutes.
constexpr int kBusyRetries = 900;

}  // namespace

CompileRunResult compileRun(const RunSettings& settings, const RunPaths& paths, Console& console,
                            RunCounters& counters) {
    FileBaseCompiler compiler(settings.continuationChar, settings.continuationColumn,
                              settings.optionBits);
    // The loop's thread, then one that reads lists ahead, then the prefetch.
    const unsigned sideThreads = settings.threads - 1;
    // Side threads go to list reading first, up to its default count, and prefetch gets the rest,
    // so the two never exceed threads - 1.
    const unsigned listReaders = std::min(sideThreads, ListReadAhead::kDefaultThreads);
    compiler.setListReaders(listReaders);
    compiler.setPrefetchThreads(sideThreads - listReaders);
    // Once the loop is done, the global index takes up to two of them.
    compiler.setIndexThreads(settings.threads);

    std::uint16_t compileFlags = settings.compileFlags;
    // Area arguments select only without -a; with -u each one also scans the file-area data path.
    if (!settings.allAreas && !settings.areaArguments.empty()) {
        compileFlags |= CompileFlags::SelectAreas;
        std::optional<std::string_view> scanPath;
        if (settings.scanUpload) scanPath = paths.fileAreaData;
        for (const std::string& argument : settings.areaArguments) {
            compiler.selection().addArea(argument, scanPath);
        }
    }

    BusyLock lock(paths.busyLock);
    // A nonzero acquire is a failure. A share violation means another run holds the lock and needs
    // no error line; any other failure is printed before waiting.
    if (lock.acquire(0) != 0) {
        const bool held = isShareViolation();
        if (!held)
            console.printError(
                faultFromLastError(lock.path(), "cannot create the lock file").text());
        console.print("FileBase is BUSY: timeout in 15min\n");
        console.flushProgress();
        // On a second failure the result is timedOut with no fault and nothing compiled.
        if (lock.acquire(kBusyRetries) != 0) {
            console.print("TimeOut !\n");
            console.flushProgress();
            return CompileRunResult{true, FileBaseCompiler::RunFault::None, {}, false};
        }
    }
    // A marker that could not be written is reported, but the run goes on.
    if (!lock.markerWritten()) {
        console.printError(faultFromLastError(lock.path(), "cannot write the lock file").text());
    }
    if (lock.foundMarker()) {
        console.printError("the last run did not finish; compiling all areas");
        // Clearing the selection flags makes this a full run, so merged below ends up false.
        compileFlags &=
            static_cast<std::uint16_t>(~(CompileFlags::SelectAreas | CompileFlags::GlobalIndexOnly |
                                         CompileFlags::NewListsOnly | CompileFlags::SkipTypeCd));
    }
    compiler.setFaultReporter(
        [&console](const FileFault& fault) { console.printError(fault.text()); });

    ProgressReporter reporter;
    if (settings.quiet) {
        reporter = QuietReporter(console, counters);
    } else {
        reporter = NormalReporter(console, counters);
    }
    compiler.compileAll(paths.fileAreaData, compileFlags, paths.maxFiles, paths.uniFiles, reporter);
    // merged is read from the flags after any repair clearing, so finishRun's merge hint only
    // follows a selective run.
    const CompileRunResult result{false, compiler.lastRunFault(), compiler.lastRunFaultDetail(),
                                  (compileFlags & CompileFlags::SelectAreas) != 0};
    // A base whose global indexes (or an area) were left behind is repaired by the
    // next run: the marker stays. A farea.dat that cannot be read changed nothing.
    lock.release(result.fault == FileBaseCompiler::RunFault::GlobalIndexNotWritten ||
                 compiler.leftAreaMixed());
    return result;
}

ExitCode finishRun(Console& console, const RunCounters& counters, const CompileRunResult& run,
                   const RunPaths& paths) {
    ExitCode code = ExitCode::Ok;
    switch (run.fault) {
        case FileBaseCompiler::RunFault::FileAreaDataUnreadable:
            // An empty detail falls back to a line built from the configured path.
            console.printError(run.faultDetail.empty()
                                   ? paths.fileAreaData + ": cannot read the file area data"
                                   : run.faultDetail.text());
            code = ExitCode::FileAreaDataUnreadable;
            break;
        case FileBaseCompiler::RunFault::GlobalIndexNotWritten: {
            std::string line = run.faultDetail.empty()
                                   ? paths.maxFiles + ": global index not written"
                                   : run.faultDetail.text();
            // A selective run merges with the old index: without one it cannot.
            if (run.merged && run.faultDetail.path == paths.maxFiles &&
                run.faultDetail.action == "cannot merge") {
                // The hint needs all three: a selective merge, the fault on the maxFiles path
                // itself and the action "cannot merge".
                line += "; run tarnel -a once to build it";
            }
            console.printError(line);
            code = ExitCode::GlobalIndexNotWritten;
            break;
        }
        case FileBaseCompiler::RunFault::None:
            break;
    }
    // Area errors win over any run-wide code; the fault line has been printed either way.
    return counters.errors != 0 ? ExitCode::AreaErrors : code;
}

}  // namespace tarnel
