// The command line of tarnel-adopt.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_settings.h"

namespace tarnel::adopt {

struct AdoptOptions {
    // The board as tarnel finds it: .PRM path (MAXIMUS, -p), -f, -c; the area
    // patterns in areaArguments.
    RunSettings board;
    bool report = false;  // --report: list orphans and offline files, change nothing
    bool dryRun = false;  // --dry-run: print the lines, append nothing
    std::optional<std::string> defaultDescription;  // --default
    bool help = false;
};

// Parses the arguments after the program name. Switches and area patterns may
// come in any order; "--" makes every later argument a pattern. Nothing, with the
// reason in `error`, for a switch that is unknown or lacks its value.
std::optional<AdoptOptions> parseAdoptOptions(std::span<const char* const> args,
                                              std::optional<std::string_view> maximus,
                                              std::string& error);

// The usage text.
extern const char* const kAdoptUsage;

}  // namespace tarnel::adopt
