// The answer to a memory request that cannot be met.
#pragma once

namespace tarnel {

// Makes every failed allocation of the program print "Out of memory\n" and end the
// process with ExitCode::OutOfMemory, so that no caller checks for one.
void installOutOfMemoryHandler();

}  // namespace tarnel
