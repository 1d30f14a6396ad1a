// The run sequence: banner, switches, configuration start-up, compile run, summary.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run/compile_run.h"
#include "run/console.h"
#include "run/exit_code.h"
#include "run/out_of_memory.h"
#include "run/path_warnings.h"
#include "run/run_counters.h"
#include "run/run_paths.h"
#include "run/run_settings.h"
#include "run/run_texts.h"

int main(int argc, char* argv[]) {
    using namespace tarnel;

    StdoutConsole console;
    // The banner goes out before the switches are parsed, so it shows even on a usage error.
    printBanner(console);

    // Read before parsing, since parseCommandLine takes it; left empty when MAXIMUS is unset.
    std::optional<std::string_view> maximus;
    if (const char* value = std::getenv("MAXIMUS")) maximus = value;
    installOutOfMemoryHandler();

    // Everything after the program name (an empty argv has none).
    const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
    // Skips the program name; with argc 0 the span is empty and subspan(0) passes nothing.
    std::optional<RunSettings> settings =
        parseCommandLine(args.subspan(args.empty() ? 0 : 1), maximus, console);
    if (!settings) {
        printUsage(console);
        return exitStatus(ExitCode::Usage);
    }

    // Applied to the parsed settings; a bad value only prints a warning, and the run goes on.
    if (const char* threads = std::getenv("TARNEL_THREADS")) {
        if (const auto warning = applyThreads(threads, *settings)) {
            std::fprintf(stderr, "tarnel: %s\n", warning->c_str());
        }
    }

    const StartupResult startup = startUp(*settings, console);
    // A failed start-up exits with the code startUp chose; the folder warnings go to stderr, not
    // the console.
    if (!startup.paths) return exitStatus(startup.failure);
    for (const std::string& warning : downloadFolderWarnings(startup.paths->fileAreaData)) {
        std::fprintf(stderr, "tarnel: %s\n", warning.c_str());
    }

    RunCounters counters;
    const CompileRunResult run = compileRun(*settings, *startup.paths, console, counters);
    // A busy timeout skips the summary and finishRun.
    if (run.timedOut) return exitStatus(ExitCode::BusyTimeout);

    printSummary(console, counters);
    // The summary is printed first; finishRun then picks the exit code from the counters and the
    // run result.
    return exitStatus(finishRun(console, counters, run, *startup.paths));
}
