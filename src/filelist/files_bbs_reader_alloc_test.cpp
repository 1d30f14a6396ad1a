// Reading a list must not allocate per line or per entry. This test program's
// operator new counts the allocations made while counting is switched on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "filelist/files_bbs_reader.h"
#include "testing/replaced_new.h"
#include "testing/temp_dir.h"

namespace {

std::atomic<bool> countingOn{false};
std::atomic<long> allocations{0};

}  // namespace

void tarnel::testing::beforeAllocation() {
    if (countingOn.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

namespace tarnel {
namespace {

TEST(FilesBbsReaderAllocationTest, ReadingAllocatesNothingPerLineOrEntry) {
    testing::TempDir dir;
    testing::DriveMapping drive('L', dir.path());
    // The first entry is the shortest, so that every later one needs more room than
    // the entry had after the first call: names and descriptions up to their limits.
    // Its date makes the thread's cache of dates, once.
    std::string list = "A 0 01-01-99\r\n";
    for (int i = 1; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        list += std::string(static_cast<std::size_t>(i % 150), 'N') + n + ".ZIP  " + n + "  01-0" +
                std::to_string(1 + i % 9) + "-99  /t  A description of file " + n + "\r\n";
        for (int c = 0; c < i % 5; ++c) {
            list +=
                std::string(31, ' ') + std::string(static_cast<std::size_t>(i % 600), 'd') + "\r\n";
        }
        if (i % 7 == 0) list += "\r\n- a comment\r\n";
    }
    dir.write("FILES.BBS", list);

    for (const std::int16_t dateFormat : {std::int16_t{-1}, std::int16_t{0}}) {
        SCOPED_TRACE(dateFormat);
        FilesBbsReader reader("L:\\FILES.BBS", 144, 2048, 1024, ' ', 31, dateFormat);
        FileEntry entry;
        ASSERT_EQ(reader.nextEntry(entry, true), 0);

        int entries = 1;
        int result = 0;
        allocations = 0;
        countingOn = true;
        while ((result = reader.nextEntry(entry, false)) == 0) ++entries;
        countingOn = false;

        EXPECT_EQ(result, 1);
        EXPECT_EQ(entries, 2000);
        EXPECT_EQ(allocations.load(), 0);
    }
}

}  // namespace
}  // namespace tarnel
