// Threads that only help a run along (the prefetch, the read-ahead of lists): the
// compile loop never waits on what they fail to do, so they may stop at any time.
#pragma once

#include <cstdint>

namespace tarnel {

// Below this limit of open files no side thread starts: the loop's own files
// (farea.dat, a list, three old and three new area files, the lock, a folder) must
// never meet a limit that a side thread's descriptors reached.
inline constexpr std::uint64_t kMinOpenFileLimitForSideThreads = 64;

// False where side threads must not run: while a fault is armed for tests (their
// opens would shift its counts), below kMinOpenFileLimitForSideThreads, or when
// memory is limited (each thread's stack would count against what the run needs).
bool sideThreadsMayRun();

// Marks the calling thread as a side thread: there, running out of memory ends the
// thread's work (the allocation throws), not the run.
void markSideThread();
bool onSideThread();

}  // namespace tarnel
