// The settings of a run: the switches of the command line over their defaults,
// and the area arguments that follow the switches.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/console.h"

namespace tarnel {

struct RunSettings {
    // The .PRM file: MAXIMUS, overridden by -p (which may be empty).
    std::optional<std::string> prmPath;
    // -f: used instead of the file-area data file the .PRM names (may be empty).
    std::optional<std::string> fileAreaDataOverride;
    int continuationColumn = 31;  // -1: multi-line descriptions off
    char continuationChar = ' ';
    std::uint16_t optionBits = 0;    // OptionBits
    std::uint16_t compileFlags = 0;  // CompileFlags
    bool allAreas = false;           // -a: the area arguments are ignored
    bool scanUpload = false;         // -u: the area arguments name upload paths
    bool quiet = false;              // -q: QuietReporter instead of NormalReporter
    std::vector<std::string> areaArguments;
    // TARNEL_THREADS: the threads of the run: the compile loop's, then one that
    // reads lists ahead of it, then those of the prefetch; 1 runs the loop alone.
    unsigned threads = kDefaultThreads;

    static constexpr unsigned kDefaultThreads = 6;
    static constexpr unsigned kMaxThreads = 16;

    friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

// Parses the arguments after the program name over the defaults, with `maximus`
// (the MAXIMUS variable) as the first .PRM path. Every leading argument that begins
// with '-' is a switch; the first one that does not starts the area arguments. Each
// -g prints its line on the console as it is met. Nothing when the run is to print
// the usage text and end with ExitCode::Usage: no arguments at all, or an unknown
// switch (letters are case-sensitive; a lone "-" is unknown too).
std::optional<RunSettings> parseCommandLine(std::span<const char* const> args,
                                            std::optional<std::string_view> maximus,
                                            Console& console);

// Applies the value of -c as "%2d%c" scans it: nothing converted turns multi-line
// off (column -1), a number alone sets the column, a number and a character set
// both; the character '#' stands for the character code written after the first
// '#' of the value.
void applyContinuation(std::string_view value, RunSettings& settings);

// Applies the value of TARNEL_THREADS: a number from 1 to RunSettings::kMaxThreads.
// Any other value leaves the default and gives the warning to print.
std::optional<std::string> applyThreads(std::string_view value, RunSettings& settings);

}  // namespace tarnel
