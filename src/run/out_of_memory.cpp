#include "run/out_of_memory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "run/exit_code.h"
#include "support/side_thread.h"

namespace tarnel {
namespace {

void outOfMemory() {
    // A side thread stops, and the run goes on without it.
    if (onSideThread()) throw std::bad_alloc();
    std::printf("Out of memory\n");
    std::fflush(stdout);
    // No destructors: they could ask for memory again. An open busy lock is closed
    // by the system and deleted by the next run.
    std::_Exit(exitStatus(ExitCode::OutOfMemory));
}

}  // namespace

void installOutOfMemoryHandler() {
    std::set_new_handler(outOfMemory);
}

}  // namespace tarnel
