// One run of tarnel-adopt: the board found as tarnel finds it, the busy lock, then
// either the report of orphans and offline files or the adoption of the orphans.
#pragma once

#include <cstdio>

#include "adopt/adopt_options.h"
#include "run/exit_code.h"

namespace tarnel::adopt {

// Runs with the given options, the report and the adopted files on `out`, the
// reasons of failures as "tarnel-adopt: ..." lines on `err`. The exit codes are
// tarnel's where the meaning is the same:
//   0  done
//   2  a list was left alone (held by another process, unreadable, not writable)
//   4  no .PRM path, the .PRM not loaded or not valid, a global path too long
//   5  the file-area data file is not a regular file, or its path is too long
//   6  the busy lock was not taken within 15 minutes
//   8  the file-area data file could not be read
ExitCode runAdopt(const AdoptOptions& options, std::FILE* out, std::FILE* err);

}  // namespace tarnel::adopt
