// Warming the caches: every call succeeds over what is there and what is not, gives
// a list's lines as they are, and reports only running out of descriptors.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "platform/dos_fs.h"
#if !defined(_WIN32)
#include "testing/child_process.h"
#endif
#include "testing/temp_dir.h"

namespace tarnel::platform {
namespace {

using tarnel::testing::DriveMapping;
using tarnel::testing::TempDir;

class CacheWarming : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!warmingSupported()) GTEST_SKIP() << "this host does not warm its caches";
        temp_.write("FILES/FILES.BBS",
                    "ALPHA.ZIP Alpha\r\n D continued\r\nD:\\OWN\\beta.zip Beta\r\n" +
                        std::string(300, 'L') + "\nlast line without a feed");
        temp_.write("FILES/ALPHA.ZIP", "alpha");
        temp_.write("OWN/BETA.ZIP", "beta");
    }
    TempDir temp_;
    DriveMapping drive_{'D', temp_.path()};
};

TEST_F(CacheWarming, SucceedsOverWhatIsThereAndWhatIsNot) {
    const std::vector<std::string> paths = {"D:\\FILES\\FILES.BBS",
                                            "d:\\files\\alpha.zip",
                                            "D:\\OWN\\beta.zip",
                                            "D:\\FILES\\",
                                            "D:\\FILES",
                                            "D:\\NONE\\X.ZIP",
                                            "Q:\\NO\\DRIVE",
                                            "D:\\FILES\\*.ZIP",
                                            "D:\\FILES\\ALPHA.ZIP\\BELOW"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(warmFile(path));
        EXPECT_TRUE(warmFolder(path));
        EXPECT_TRUE(warmStatus(path));
        EXPECT_TRUE(warmLines(path, [](std::string_view) {}));
    }
}

TEST_F(CacheWarming, GivesTheStartOfEveryLine) {
    std::vector<std::string> lines;
    ASSERT_TRUE(warmLines("d:\\files\\files.bbs",
                          [&lines](std::string_view line) { lines.emplace_back(line); }));
    EXPECT_EQ(lines, (std::vector<std::string>{"ALPHA.ZIP Alpha\r", " D continued\r",
                                               "D:\\OWN\\beta.zip Beta\r", std::string(255, 'L'),
                                               "last line without a feed"}));
}

#if !defined(_WIN32)
TEST_F(CacheWarming, ReportsOnlyRunningOutOfDescriptors) {
    using tarnel::testing::ChildProcess;
    // A child whose limit of open files is the lowest free descriptor: no call may
    // open another one.
    ChildProcess child([] {
        const int probe = ::open("/dev/null", O_RDONLY);
        if (probe < 0) return -1;
        ::close(probe);
        const rlimit limit{static_cast<rlim_t>(probe), static_cast<rlim_t>(probe)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return -2;
        int result = 0;
        if (!warmFile("D:\\FILES\\FILES.BBS")) result |= 1;
        if (!warmFolder("D:\\FILES\\")) result |= 2;
        if (!warmLines("D:\\FILES\\FILES.BBS", [](std::string_view) {})) result |= 4;
        // A status needs no descriptor; a missing name does, to look for it in
        // another case; a missing drive needs none.
        if (!warmStatus("D:\\FILES\\ALPHA.ZIP")) result |= 8;
        if (!warmStatus("D:\\FILES\\NONE.ZIP")) result |= 16;
        if (!warmFile("Q:\\FILES\\NONE.ZIP")) result |= 32;
        return result;
    });
    EXPECT_EQ(child.ready(), 1 | 2 | 4 | 16);
}
#endif

}  // namespace
}  // namespace tarnel::platform
