/*
 * Checks that printSummary always prints the Compiled OK line and prints each other line only for
 * a nonzero counter. The rows go up to the largest 32-bit count, where the %5u column widens
 * instead of cutting the number.
 */
#include "run/run_counters.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

TEST(PrintSummary, CompiledOkAlwaysOthersOnlyWhenNotZero) {
    const struct {
        RunCounters counters;
        std::string text;
    } cases[] = {
        {{}, "\n\n    0 area(s) Compiled OK.\n"},
        {{12, 0, 0, 0, 0, 0}, "\n\n   12 area(s) Compiled OK.\n"},
        {{0, 0, 0, 0, 0, 1},
         "\n\n    0 area(s) Compiled OK.\n"
         "    1 area(s) Processed with Errors.\n"},
        {{1, 2, 3, 4, 5, 6},
         "\n\n    1 area(s) Compiled OK.\n"
         "    2 area(s) Read Only.\n"
         "    3 area(s) Write Protected.\n"
         "    4 area(s) With No File List.\n"
         "    5 area(s) Not Found.\n"
         "    6 area(s) Processed with Errors.\n"},
        {{0, 0, 7, 0, 65535, 0},
         "\n\n    0 area(s) Compiled OK.\n"
         "    7 area(s) Write Protected.\n"
         "65535 area(s) Not Found.\n"},
        // Wider numbers push the column out rather than being cut.
        {{4294967295u, 0, 0, 0, 0, 0}, "\n\n4294967295 area(s) Compiled OK.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StringConsole out;
        printSummary(out, c.counters);
        EXPECT_EQ(out.text(), c.text);
    }
}

}  // namespace
}  // namespace tarnel
