#include "run/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "testing/host.h"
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
    // On Windows the death test runs this test again in a new process, which makes a
    // folder of its own: the first one's file reaches it through the environment.
    const char* inherited = std::getenv("TARNEL_DEATH_TEST_OUTPUT");
    const std::string output = inherited != nullptr ? inherited : (dir / "stdout.txt").string();
    const tarnel::testing::ScopedEnv pass("TARNEL_DEATH_TEST_OUTPUT", output);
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
    // Standard output is a text stream: on Windows its lines end with CR LF.
    EXPECT_EQ(tarnel::testing::readFile(output),
              tarnel::testing::kOnWindows ? "before Out of memory\r\n" : "before Out of memory\n");
}

}  // namespace
}  // namespace tarnel
