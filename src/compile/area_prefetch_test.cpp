// The prefetch starts only where it may, and always lets the run end: its threads are
// joined whether the loop went through every area, some or none.
#include "compile/area_prefetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_writer.h"
#include "compile/area_status.h"
#include "platform/dos_fs.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using tarnel::testing::DriveMapping;
using tarnel::testing::TempDir;

class Prefetch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<board::AreaSpec> areas;
        for (int i = 0; i < kAreas; ++i) {
            board::AreaSpec area;
            area.name = "A" + std::to_string(i);
            area.download = "D:\\A" + std::to_string(i) + "\\";
            area.flags = board::kAreaDiskLookup;
            areas.push_back(area);
            temp_.write("A" + std::to_string(i) + "/FILES.BBS",
                        "X.ZIP Here\r\nD:\\A0\\X.ZIP With its folder\r\n");
            temp_.write("A" + std::to_string(i) + "/X.ZIP", "x");
        }
        temp_.write("FAREA.DAT", board::encodeFareaDat(areas));
    }
    AreaPrefetch::Plan plan(unsigned threads) const {
        return {"D:\\FAREA.DAT", CompileFlags::DiskLookupDefault, AreaSelection{}, threads};
    }

    static constexpr int kAreas = 40;
    TempDir temp_;
    DriveMapping drive_{'D', temp_.path()};
};

TEST_F(Prefetch, EndsWhereverTheLoopStopped) {
    if (!platform::warmingSupported()) GTEST_SKIP() << "this host does not warm its caches";
    // The loop at none of the areas (the prefetch waits at its window), some, all.
    for (const int reached : {-1, 5, kAreas - 1}) {
        SCOPED_TRACE(reached);
        AreaPrefetch prefetch(plan(AreaPrefetch::kDefaultThreads));
        EXPECT_EQ(prefetch.threads(), AreaPrefetch::kDefaultThreads);
        for (int area = 0; area <= reached; ++area) {
            prefetch.reached(static_cast<std::uint16_t>(area));
        }
    }
}

TEST_F(Prefetch, StartsNoThreadWhereItMustNotRun) {
    EXPECT_EQ(AreaPrefetch(plan(0)).threads(), 0u);
    // Its reading of farea.dat would shift the counts of an armed fault.
    platform::armFault(platform::FaultOp::Open, ".NONE", 1);
    EXPECT_EQ(AreaPrefetch(plan(AreaPrefetch::kDefaultThreads)).threads(), 0u);
    platform::clearFaults();
    // Nothing to go through.
    AreaPrefetch::Plan missing = plan(AreaPrefetch::kDefaultThreads);
    missing.fileAreaDataPath = "D:\\NONE.DAT";
    EXPECT_EQ(AreaPrefetch(missing).threads(), 0u);
}

}  // namespace
}  // namespace tarnel
