#include "run/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <new>

#include "testing/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNEL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNEL_UNDER_ASAN 1
#endif
#endif

namespace tarnel {
namespace {

TEST(OutOfMemoryDeathTest, AFailedRequestPrintsAndEndsWithCode7) {
#ifdef TARNEL_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer's operator new reports a failed request itself and "
                    "never calls the new handler";
#endif
    const tarnel::testing::TempDir dir;
    const std::string output = (dir / "stdout.txt").string();
    EXPECT_EXIT(
        {
            if (std::freopen(output.c_str(), "w", stdout) == nullptr) std::abort();
            std::printf("before ");
            installOutOfMemoryHandler();
            // More than any address space holds; volatile keeps the request from being
            // folded away.
            volatile std::size_t size = static_cast<std::size_t>(-1) / 2;
            void* volatile block = ::operator new(size);
            ::operator delete(block);
        },
        ::testing::ExitedWithCode(7), "");
    // What was printed before is not lost either.
    EXPECT_EQ(tarnel::testing::readFile(output), "before Out of memory\n");
}

}  // namespace
}  // namespace tarnel
