#include "support/busy_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shared_open.h"
#include "testing/child_process.h"
#include "testing/host.h"
#include "testing/retry_wait.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::DriveMapping;
using testing::readFile;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

using testing::ScopedRetryWait;

TEST(BusyLockTest, ExtensionIsForced) {
    struct Row {
        const char* given;
        const char* path;
    };
    const std::vector<Row> rows = {
        {"X:\\MAX\\FileBase.Bsy", "X:\\MAX\\FileBase.BSY"},
        {"X:\\MAX\\LOCK", "X:\\MAX\\LOCK.BSY"},
        {"X:\\MAX.DIR\\LOCK", "X:\\MAX.DIR\\LOCK.BSY"},
        {"LOCK.TXT", "LOCK.BSY"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        BusyLock lock(row.given);
        EXPECT_EQ(lock.path(), row.path);
        EXPECT_FALSE(lock.held());
    }
}

class BusyLockFileTest : public ::testing::Test {
  protected:
    BusyLockFileTest() : drive_('D', dir_.path()) { dir_.mkdir("Max"); }

    TempDir dir_;
    DriveMapping drive_;
};

TEST_F(BusyLockFileTest, HeldWhileAliveAndDeletedAtRelease) {
    {
        BusyLock lock("D:\\MAX\\FileBase.Bsy");
        ASSERT_EQ(lock.acquire(0), 0);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(lock.acquire(0), 0);  // already held
        // "FileBase.BSY" is the file FileBase.Bsy: names compare without case.
        EXPECT_FALSE(openShared("D:\\MAX\\FILEBASE.BSY", HandleAccess{}, ShareMode::DenyNone, 0));
        EXPECT_TRUE(isShareViolation());
        EXPECT_TRUE(fs::exists(dir_ / "Max/FileBase.BSY"));
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "Max"));
}

TEST_F(BusyLockFileTest, MarkerWrittenWhileHeldAndFoundOnlyWhenExact) {
    const struct {
        const char* left;  // the lock file found, or nullptr for none
        bool found;
    } rows[] = {
        {nullptr, false},     {"", false},         {"left over", false},
        {"TARNEL\r\n", true}, {"TARNEL\n", false}, {"TARNEL\r\nmore", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.left == nullptr ? "none" : r.left);
        // An existing entry is reused whatever its case; a new one takes the forced
        // extension.
        const char* name = r.left != nullptr ? "Max/FileBase.Bsy" : "Max/FileBase.BSY";
        if (r.left != nullptr) dir_.write(name, r.left);
        {
            BusyLock lock("D:\\MAX\\FileBase.Bsy");
            ASSERT_EQ(lock.acquire(0), 0);
            EXPECT_EQ(lock.foundMarker(), r.found);
            EXPECT_TRUE(lock.markerWritten());
            // Windows lets no one read a file held with all sharing denied.
            if (!testing::kOnWindows) {
                EXPECT_EQ(readFile(dir_ / name), "TARNEL\r\n");
            }
            // The name on disk: an existing entry's case, else the forced extension.
            EXPECT_EQ(fs::directory_iterator(dir_ / "Max")->path().filename().string(),
                      r.left == nullptr ? "FileBase.BSY" : "FileBase.Bsy");
        }
        EXPECT_FALSE(fs::exists(dir_ / name));
    }
}

TEST_F(BusyLockFileTest, ReleaseKeepingTheMarkerLeavesItForTheNextRun) {
    {
        BusyLock lock("D:\\MAX\\FileBase.Bsy");
        ASSERT_EQ(lock.acquire(0), 0);
        lock.release(true);
        EXPECT_FALSE(lock.held());
    }
    EXPECT_EQ(readFile(dir_ / "Max/FileBase.BSY"), "TARNEL\r\n");
    BusyLock next("D:\\MAX\\FileBase.Bsy");
    ASSERT_EQ(next.acquire(0), 0);
    EXPECT_TRUE(next.foundMarker());
}

TEST_F(BusyLockFileTest, SecondHolderWaitsForTheFirst) {
    ChildProcess first(testing::HoldRequest{"D:\\MAX\\FileBase.Bsy", {}, true}, 200);
    ASSERT_EQ(first.ready(), 0);
    ScopedRetryWait wait(20);
    BusyLock second("D:\\MAX\\FileBase.Bsy");
    EXPECT_EQ(second.acquire(0), -1);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.acquire(900), 0);  // the first lets go during the waits
    EXPECT_TRUE(second.held());
}

// The lock file of a run that is letting go: deleted while still open. Windows keeps
// the name, with a delete pending, and refuses every open of it (access denied) until
// the holder goes; that is another process's hold, waited for as a held lock is. On
// POSIX the name is gone at once and a new lock file is taken.
TEST_F(BusyLockFileTest, ALockFileBeingDeletedIsWaitedForAsAHeldOne) {
    dir_.write("Max/FileBase.BSY", "");
    platform::OpenRequest open{platform::Access::ReadWrite, false, false,
                               platform::ShareMode::DenyNone};
    ChildProcess leaving(testing::HoldRequest{"D:\\MAX\\FileBase.BSY", open, false, true}, 300);
    ASSERT_EQ(leaving.ready(), 0);
    ScopedRetryWait wait(20);
    BusyLock next("D:\\MAX\\FileBase.Bsy");
    if (!testing::kOnWindows) {
        EXPECT_EQ(next.acquire(0), 0);
        return;
    }
    EXPECT_EQ(next.acquire(2), -1);
    EXPECT_TRUE(isShareViolation()) << platform::errorText(platform::lastError());
    EXPECT_EQ(next.acquire(900), 0);  // the holder goes during the waits
    EXPECT_TRUE(next.held());
}

TEST_F(BusyLockFileTest, FailedAcquireDeletesNothing) {
    ChildProcess first(testing::HoldRequest{"D:\\MAX\\FileBase.Bsy", {}, true});
    ASSERT_EQ(first.ready(), 0);
    {
        ScopedRetryWait wait(1);
        BusyLock second("D:\\MAX\\FileBase.Bsy");
        EXPECT_EQ(second.acquire(2), -1);
    }
    EXPECT_TRUE(fs::exists(dir_ / "Max/FileBase.BSY"));
    first.release();
}

TEST_F(BusyLockFileTest, NeverAcquiredLockDeletesNothing) {
    dir_.write("Max/FileBase.Bsy", "");
    { BusyLock lock("D:\\MAX\\FileBase.Bsy"); }
    EXPECT_TRUE(fs::exists(dir_ / "Max/FileBase.Bsy"));
}

TEST_F(BusyLockFileTest, FailsAtOnceWhenTheFileCannotBeOpened) {
    dir_.write("Max/FileBase.Bsy", "");
    fs::permissions(dir_ / "Max/FileBase.Bsy", fs::perms::owner_write, fs::perm_options::remove);
    ScopedRetryWait wait(60000);
    for (const std::string& path :
         std::vector<std::string>{"D:\\MAX\\FileBase.Bsy", "D:\\NODIR\\FileBase.Bsy",
                                  "Q:\\FileBase.Bsy", "D:\\" + std::string(140, 'L') + ".Bsy"}) {
        SCOPED_TRACE(path);
        const auto start = Clock::now();
        BusyLock lock(path);
        EXPECT_EQ(lock.acquire(900), -1);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    }
    EXPECT_TRUE(fs::exists(dir_ / "Max/FileBase.Bsy"));
}

}  // namespace
}  // namespace tarnel
