#include "run/out_of_memory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "run/exit_code.h"

namespace tarnel {
namespace {

[[noreturn]] void outOfMemory() {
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
