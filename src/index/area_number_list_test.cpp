/*
 * Tests that an AreaNumberList gives back what was added, in order and across block boundaries,
 * stays at the end mark once exhausted, restarts with first, and refuses 65535 without counting
 * it.
 */
#include "index/area_number_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel {
namespace {

// Collects numbers up to the end mark, so a stored 65535 could never show up here; add refuses it
// anyway.
std::vector<std::uint16_t> drain(AreaNumberList& list) {
    std::vector<std::uint16_t> numbers;
    for (std::uint16_t n = list.first(); n != kNoAreaNumber; n = list.next()) numbers.push_back(n);
    return numbers;
}

TEST(AreaNumberListTest, GivesTheNumbersInOrderAcrossBlocksThenTheEndMark) {
    // 100 fills one block exactly, 101 opens a second and 250 a third; 0 checks the empty list.
    const struct { std::size_t count; } rows[] = {{0}, {1}, {100}, {101}, {250}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        AreaNumberList list;
        std::vector<std::uint16_t> expected;
        for (std::size_t i = 0; i < row.count; ++i) {
            // Duplicates and 0 are ordinary numbers.
            const auto n = static_cast<std::uint16_t>((i * 7919) % 65535);
            EXPECT_TRUE(list.add(n));
            expected.push_back(n);
        }
        EXPECT_EQ(list.count(), row.count);
        EXPECT_EQ(drain(list), expected);
        // Exhausted: stays at the end mark; first restarts.
        EXPECT_EQ(list.next(), kNoAreaNumber);
        EXPECT_EQ(drain(list), expected);
    }
}

TEST(AreaNumberListTest, RefusesTheDeletionMark) {
    AreaNumberList list;
    EXPECT_TRUE(list.add(65534));
    EXPECT_FALSE(list.add(kNoAreaNumber));
    EXPECT_TRUE(list.add(3));
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(drain(list), (std::vector<std::uint16_t>{65534, 3}));
}

}  // namespace
}  // namespace tarnel
