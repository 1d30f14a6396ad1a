// The fixed texts of the run frame: the banner and the usage text.
#pragma once

#include "run/console.h"

namespace tarnel {

// A line feed, the program line and an empty line; printed before anything else.
void printBanner(Console& console);

// The switches and their values, printed for a bad command line.
void printUsage(Console& console);

}  // namespace tarnel
