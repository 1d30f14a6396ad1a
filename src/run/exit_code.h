// The exit codes of a run, which batch files test.
//
//   0  the run completed, no area ended with AreaStatus::Error
//   1  no arguments, or an unknown switch (the usage text was printed)
//   2  the run completed, at least one area ended with AreaStatus::Error
//   4  no .PRM path, the .PRM file not loaded or not valid, a global path too long
//   5  the file-area data file is not a regular file, or its path is too long
//   6  the busy lock was not taken within 15 minutes
//   7  a memory request could not be met
//   8  the run completed, but the file-area data file could not be read
//   9  the run completed, but MaxFiles.Idx / UniFiles.Idx could not be written
//
// 2 wins over 8 and 9 when both apply: a batch file that tests for 2 keeps seeing
// the areas with errors, and the line naming the run-wide fault is printed anyway.
#pragma once

namespace tarnel {

enum class ExitCode : int {
    Ok = 0,
    Usage = 1,
    AreaErrors = 2,
    Configuration = 4,
    FileAreaDataMissing = 5,
    BusyTimeout = 6,
    OutOfMemory = 7,
    FileAreaDataUnreadable = 8,
    GlobalIndexNotWritten = 9,
};

// The process exit status of an exit code.
constexpr int exitStatus(ExitCode code) {
    return static_cast<int>(code);
}

}  // namespace tarnel
