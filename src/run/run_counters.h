// The counters of a run's area results, kept by the reporters and read by the
// summary.
#pragma once

#include <cstdint>

#include "compile/area_status.h"
#include "run/console.h"

namespace tarnel {

struct RunCounters {
    std::uint32_t compiledOk = 0;
    std::uint32_t readOnly = 0;
    std::uint32_t writeProtected = 0;
    std::uint32_t noFileList = 0;
    std::uint32_t notFound = 0;
    std::uint32_t errors = 0;

    // Counts one final area status; AreaStatus::Processing and unknown values
    // count nothing.
    void count(AreaStatus status);

    friend bool operator==(const RunCounters&, const RunCounters&) = default;
};

// The summary: the "Compiled OK" line always, each other line only when its
// counter is not zero.
void printSummary(Console& console, const RunCounters& counters);

}  // namespace tarnel
