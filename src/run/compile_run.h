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
};

// Builds the compiler, hands it the area arguments (unless -a; with -u each one
// scans the file-area data file), takes the busy lock (printing the busy and
// time-out messages on the way) and runs the compile loop with the reporter the
// settings choose, which counts into `counters`.
CompileRunResult compileRun(const RunSettings& settings, const RunPaths& paths, Console& console,
                            RunCounters& counters);

// After the summary: prints the line that names a run-wide fault, if any, and gives
// the exit code of a completed run. Areas with errors win over a run-wide fault.
ExitCode finishRun(Console& console, const RunCounters& counters, FileBaseCompiler::RunFault fault,
                   const RunPaths& paths);

}  // namespace tarnel
