// The global operator new and delete of one test program, replaced so that the
// program sees every allocation first: tarnel::testing::beforeAllocation(), which the
// program defines, may count it or throw std::bad_alloc. Include this header in
// exactly one source file of the program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnel::testing {
void beforeAllocation();
}  // namespace tarnel::testing

// GCC sees malloc in the replaced new and free in the replaced delete as a mismatch
// once both are inlined; they are a matched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    tarnel::testing::beforeAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
