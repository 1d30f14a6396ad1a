// The compile run: the compiler with the run's settings, the area arguments, the
// busy lock around the compile loop, and the end of the run after the summary.
#pragma once

#include "compile/file_base_compiler.h"
#include "run/console.h"
#include "run/exit_code.h"
#include "run/run_counters.h"
#include "run/run_paths.h"
#include "run/run_settings.h"

namespace tarnel {

struct CompileRunResult {
    bool timedOut = false;  // the busy lock was not taken; nothing was compiled
    FileBaseCompiler::RunFault fault = FileBaseCompiler::RunFault::None;
    FileFault faultDetail;  // the path, action and reason of the run-wide fault
    bool merged = false;    // the global index was to be merged with the old one
};

// Builds the compiler, hands it the area arguments (unless -a; with -u each one
// scans the file-area data file), takes the busy lock (printing the busy and
// time-out messages on the way) and runs the compile loop with the reporter the
// settings choose, which counts into `counters`. Faults met on the way are printed
// on standard error as they happen.
//
// A lock file found holding the marker of a run that did not finish makes this a
// repair run: every area is compiled as with -a, whatever selected areas (area
// arguments, -n, -s, -u) or left their files alone (-g), and both global indexes
// are written in full. The marker stays behind when the global indexes, or an area
// half moved, could not be written.
CompileRunResult compileRun(const RunSettings& settings, const RunPaths& paths, Console& console,
                            RunCounters& counters);

// After the summary: prints the line that names a run-wide fault, if any, on
// standard error, and gives the exit code of a completed run. Areas with errors win
// over a run-wide fault.
ExitCode finishRun(Console& console, const RunCounters& counters, const CompileRunResult& run,
                   const RunPaths& paths);

}  // namespace tarnel
