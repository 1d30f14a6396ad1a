/*
 * Counts the final area statuses of a run and prints them as the closing summary. The reporters
 * call count once for each status, and printSummary reads the totals when the run is done.
 */
#include "run/run_counters.h"

namespace tarnel {

// DownloadDirNotFound and ListDirNotFound both go to notFound. Processing, and any value no case
// names, changes nothing.
void RunCounters::count(AreaStatus status) {
    switch (status) {
        case AreaStatus::Ok:
            ++compiledOk;
            break;
        case AreaStatus::ReadOnly:
            ++readOnly;
            break;
        case AreaStatus::WriteProtected:
            ++writeProtected;
            break;
        case AreaStatus::NoFileList:
            ++noFileList;
            break;
        case AreaStatus::DownloadDirNotFound:
        case AreaStatus::ListDirNotFound:
            ++notFound;
            break;
        case AreaStatus::Error:
            ++errors;
            break;
        case AreaStatus::Processing:
            break;
    }
}

// unsigned{} matches each std::uint32_t to %u. The braces reject a narrowing conversion, and %5u
// pads to five columns without cutting wider numbers.
void printSummary(Console& console, const RunCounters& counters) {
    // The two leading newlines put a blank line between the last progress output and the summary.
    console.print("\n\n%5u area(s) Compiled OK.\n", unsigned{counters.compiledOk});
    if (counters.readOnly != 0)
        console.print("%5u area(s) Read Only.\n", unsigned{counters.readOnly});
    if (counters.writeProtected != 0) {
        console.print("%5u area(s) Write Protected.\n", unsigned{counters.writeProtected});
    }
    if (counters.noFileList != 0) {
        console.print("%5u area(s) With No File List.\n", unsigned{counters.noFileList});
    }
    if (counters.notFound != 0)
        console.print("%5u area(s) Not Found.\n", unsigned{counters.notFound});
    if (counters.errors != 0) {
        console.print("%5u area(s) Processed with Errors.\n", unsigned{counters.errors});
    }
}

}  // namespace tarnel
