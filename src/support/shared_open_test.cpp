/*
 * Tests the shared-open retry loop against a second process that holds D:\HELD.DAT, with the wait
 * between retries shortened or lengthened per test through ScopedRetryWait. Attempt counts are
 * measured by arming a platform open fault at each count in turn. Timings bound the number of
 * waits: a wait of a minute shows that no retry happened. Each test gets its own temporary folder
 * mapped as drive D, holding the nine-byte held file before the test body runs.
 */
#include "support/shared_open.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::Access;
using platform::DosError;
using testing::ChildProcess;
using testing::DriveMapping;
using testing::readFile;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Neither creates a missing file; they differ only in access.
constexpr HandleAccess kRead{Access::Read, false};
constexpr HandleAccess kWrite{Access::Write, false};

// The wait between retries for one test.
class ScopedRetryWait {
  public:
    // The current wait is saved before it is changed, so the destructor restores whatever was set
    // before, even when scopes nest.
    explicit ScopedRetryWait(unsigned milliseconds) : previous_(retryWaitMilliseconds()) {
        setRetryWaitMilliseconds(milliseconds);
    }
    ~ScopedRetryWait() { setRetryWaitMilliseconds(previous_); }

  private:
    unsigned previous_;
};

// The number of attempts an open makes. An open fault is armed for each count in
// turn: the attempt it meets fails as access denied, which ends the retries, so
// the count was reached exactly when the open ends with access denied.
int attemptsMade(std::string_view suffix, const std::function<void()>& open) {
    int attempts = 0;
    // Twenty is the ceiling, so an open that makes more than 20 attempts reads as 20. Example with
    // retries 2: faults at counts 1, 2 and 3 each end in access denied; at count 4 the third
    // attempt meets the holder and ends with a sharing violation, so the loop breaks and 3 is
    // returned.
    for (unsigned nth = 1; nth <= 20; ++nth) {
        // Each count starts with no fault armed.
        platform::clearFaults();
        platform::armFault(platform::FaultOp::Open, suffix, nth);
        open();
        const bool reached = platform::lastError().code == DosError::AccessDenied;
        platform::clearFaults();
        if (!reached) break;
        attempts = static_cast<int>(nth);
    }
    return attempts;
}

class SharedOpenTest : public ::testing::Test {
  protected:
    // drive_ is built after dir_ because members are initialized in declaration order, and drive_
    // takes dir_'s path.
    SharedOpenTest() : drive_('D', dir_.path()) { dir_.write("Held.Dat", "held data"); }

    // A second process that holds D:\HELD.DAT with the given access and mode.
    std::unique_ptr<ChildProcess> hold(Access access, ShareMode share,
                                       std::optional<unsigned> holdMilliseconds = std::nullopt) {
        auto holder = std::make_unique<ChildProcess>(
            testing::HoldRequest{"D:\\HELD.DAT", {access, false, false, share}}, holdMilliseconds);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; the holder is returned either way.
        EXPECT_EQ(holder->ready(), 0);
        return holder;
    }

    TempDir dir_;
    DriveMapping drive_;
};

TEST_F(SharedOpenTest, RetriesOnlyWhileAnotherProcessHoldsTheFile) {
    // A writer that denies all makes every open below meet a sharing violation, so only the retry
    // count limits the attempts.
    const auto holder = hold(Access::Write, ShareMode::DenyAll);
    ScopedRetryWait wait(20);
    struct Row {
        int retries;
        int attempts;
    };
    // A negative count behaves as zero: one attempt.
    for (const Row& row : std::vector<Row>{{0, 1}, {1, 2}, {2, 3}, {5, 6}, {-1, 1}}) {
        SCOPED_TRACE(row.retries);
        EXPECT_EQ(attemptsMade(
                      ".DAT",
                      [&] { openShared("D:\\HELD.DAT", kRead, ShareMode::DenyNone, row.retries); }),
                  row.attempts);
        EXPECT_EQ(attemptsMade(".DAT",
                               [&] {
                                   openSharedStream("D:\\HELD.DAT", StreamMode::ReadBinary,
                                                    ShareMode::DenyWrite, row.retries);
                               }),
                  row.attempts);
    }

    // n retries wait n times.
    const auto start = Clock::now();
    // Two retries at 20 ms each make two waits, so at least 40 ms pass.
    EXPECT_FALSE(openShared("D:\\HELD.DAT", kRead, ShareMode::DenyNone, 2));
    EXPECT_TRUE(isShareViolation());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
}

TEST_F(SharedOpenTest, FailuresThatAreNotSharingViolationsAreFinalAtOnce) {
    dir_.write("ro.dat", "read only");
    // Removing the owner's write bit makes writes fail as access denied, not as a sharing
    // violation.
    fs::permissions(dir_ / "ro.dat", fs::perms::owner_write, fs::perm_options::remove);
    // A wait that would stall the test for minutes shows any retry.
    ScopedRetryWait wait(60000);
    struct Row {
        const char* name;
        std::function<bool()> open;
        DosError error;
    };
    const std::vector<Row> rows = {
        {"missing file, handle",
         [] { return openShared("D:\\NONE.DAT", kRead, ShareMode::DenyNone, 5).valid(); },
         DosError::FileNotFound},
        {"missing file, rb",
         [] {
             return openSharedStream("D:\\NONE.DAT", StreamMode::ReadBinary, ShareMode::DenyWrite,
                                     5)
                 .isOpen();
         },
         DosError::FileNotFound},
        {"missing file, rt",
         [] {
             return openSharedStream("D:\\NONE.DAT", StreamMode::ReadText, ShareMode::DenyNone, 20)
                 .isOpen();
         },
         DosError::FileNotFound},
        {"missing folder, wb",
         [] {
             return openSharedStream("D:\\NODIR\\X.DAT", StreamMode::WriteBinary,
                                     ShareMode::DenyAll, 15)
                 .isOpen();
         },
         DosError::PathNotFound},
        {"read-only file for writing",
         [] { return openShared("D:\\RO.DAT", kWrite, ShareMode::DenyAll, 3).valid(); },
         DosError::AccessDenied},
        {"read-only file, wb",
         [] {
             return openSharedStream("D:\\RO.DAT", StreamMode::WriteBinary, ShareMode::DenyAll, 3)
                 .isOpen();
         },
         DosError::AccessDenied},
        {"folder", [] { return openShared("D:\\", kRead, ShareMode::DenyNone, 3).valid(); },
         DosError::AccessDenied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = Clock::now();
        EXPECT_FALSE(row.open());
        EXPECT_EQ(platform::lastError().code, row.error);
        EXPECT_FALSE(isShareViolation());
        // Thirty seconds is well below one 60-second wait, so any retry would fail this bound.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    }
    // The refused write opens, including wb, which would truncate, left the contents unchanged.
    EXPECT_EQ(readFile(dir_ / "ro.dat"), "read only");
}

TEST_F(SharedOpenTest, NoRetriesFailsWithoutWaiting) {
    const auto holder = hold(Access::Write, ShareMode::DenyAll);
    ScopedRetryWait wait(60000);
    const auto start = Clock::now();
    // Zero retries must not sleep, even when the failure is a sharing violation.
    EXPECT_FALSE(openShared("D:\\HELD.DAT", kRead, ShareMode::DenyNone, 0));
    EXPECT_TRUE(isShareViolation());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SharedOpenTest, HolderThatLetsGoDuringTheWaits) {
    // The holder lets go after 150 ms. 500 retries of 20 ms each leave ample time for that, so the
    // read stream opens on a later attempt.
    const auto holder = hold(Access::Write, ShareMode::DenyAll, 150);
    ScopedRetryWait wait(20);
    Stream in = openSharedStream("D:\\HELD.DAT", StreamMode::ReadBinary, ShareMode::DenyWrite, 500);
    ASSERT_TRUE(in);
    char data[9];
    EXPECT_EQ(in.read(data, sizeof data), sizeof data);
    EXPECT_EQ(std::string(data, sizeof data), "held data");
}

TEST_F(SharedOpenTest, DenyWriteHolderLetsReadersInAndRefusesWriters) {
    // A reader that denies writers: readers whose own mode admits the holder get in, while writers
    // and deny-all openers meet a sharing violation.
    const auto holder = hold(Access::Read, ShareMode::DenyWrite);
    ScopedRetryWait wait(1);
    struct Row {
        const char* name;
        std::function<bool()> open;
        bool granted;
    };
    const std::vector<Row> rows = {
        {"rt deny none",
         [] {
             return openSharedStream("D:\\HELD.DAT", StreamMode::ReadText, ShareMode::DenyNone, 1)
                 .isOpen();
         },
         true},
        {"rb deny write",
         [] {
             return openSharedStream("D:\\HELD.DAT", StreamMode::ReadBinary, ShareMode::DenyWrite,
                                     1)
                 .isOpen();
         },
         true},
        {"wb deny all",
         [] {
             return openSharedStream("D:\\HELD.DAT", StreamMode::WriteBinary, ShareMode::DenyAll, 1)
                 .isOpen();
         },
         false},
        {"write deny none",
         [] { return openShared("D:\\HELD.DAT", kWrite, ShareMode::DenyNone, 1).valid(); }, false},
        {"read deny all",
         [] { return openShared("D:\\HELD.DAT", kRead, ShareMode::DenyAll, 1).valid(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.open(), row.granted);
        // A refusal here must be a sharing violation, not some other error.
        if (!row.granted) {
            EXPECT_TRUE(isShareViolation());
        }
    }
    // The refused wb open did not truncate the held file.
    EXPECT_EQ(readFile(dir_ / "Held.Dat"), "held data");
}

TEST_F(SharedOpenTest, CreateIfMissingMakesAnEmptyFileAndNeverTruncates) {
    FileHandle created =
        openShared("D:\\NEW.BSY", HandleAccess{Access::Write, true}, ShareMode::DenyAll, 0);
    ASSERT_TRUE(created);
    EXPECT_EQ(created.length(), 0u);
    FileHandle existing =
        openShared("D:\\HELD.DAT", HandleAccess{Access::Write, true}, ShareMode::DenyAll, 0);
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing.length(), 9u);
}

}  // namespace
}  // namespace tarnel
