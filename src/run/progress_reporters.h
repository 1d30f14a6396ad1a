// The two ways a run reports its areas: a line per area, or only the areas that
// went wrong. Both count every final status in the run's counters. Each is a
// callable of the ProgressReporter shape and refers to a console and counters that
// outlive it.
#pragma once

#include <string_view>

#include "compile/area_status.h"
#include "run/console.h"
#include "run/run_counters.h"

namespace tarnel {

// "Processing: <area>" padded to a fixed column, then the status word on the same
// line.
class NormalReporter {
  public:
    NormalReporter(Console& console, RunCounters& counters)
        : console_(&console), counters_(&counters) {}
    void operator()(std::string_view areaName, AreaStatus status) const;

  private:
    Console* console_;
    RunCounters* counters_;
};

// A line only for an area that ended with an error or was skipped.
class QuietReporter {
  public:
    QuietReporter(Console& console, RunCounters& counters)
        : console_(&console), counters_(&counters) {}
    void operator()(std::string_view areaName, AreaStatus status) const;

  private:
    Console* console_;
    RunCounters* counters_;
};

}  // namespace tarnel
