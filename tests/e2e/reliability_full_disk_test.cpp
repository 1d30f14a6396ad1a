// A real full disk: a 64 KiB tmpfs mounted on one folder of the board. Mounting
// needs root (or CAP_SYS_ADMIN); where the machine does not allow it, the tests
// say so and skip.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/reliability_board.h"
#include "testing/run_program.h"

namespace tarnel::testing {
namespace {

constexpr int kBigFiles = 600;  // a list of 45 KiB whose compiled files need twice that

// A board with a small tmpfs on one of its folders, unmounted before the board's
// folder is removed.
class MountedBoard {
  public:
    // `fill`: bytes written to the tmpfs before the board's files, to leave less room.
    MountedBoard(std::string folder, std::size_t fill)
        : folder_(std::move(folder)), board_(options(fill)) {}
    ~MountedBoard() {
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    MountedBoard(const MountedBoard&) = delete;
    MountedBoard& operator=(const MountedBoard&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& mountError() const { return mountError_; }
    const ReliabilityBoard& board() const { return board_; }

  private:
    BoardOptions options(std::size_t fill) {
        BoardOptions options = BoardOptions::withOldOutputs();
        options.bigFiles = kBigFiles;
        options.prepare = [this, fill](const std::filesystem::path& root) {
            mountPoint_ = (root / folder_).string();
            if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k") != 0) {
                mountError_ = std::strerror(errno);
                return;
            }
            mounted_ = true;
            if (fill > 0) board::writeHostFile(root / folder_ / "FILLER", std::string(fill, 'f'));
        };
        return options;
    }

    std::string folder_;
    std::string mountPoint_;
    std::string mountError_;
    bool mounted_ = false;
    ReliabilityBoard board_;  // last: built once the members above are set
};

#define SKIP_UNLESS_MOUNTED(board)                                        \
    if (!(board).mounted())                                               \
    GTEST_SKIP() << "cannot mount a tmpfs here (" << (board).mountError() \
                 << "): the full-disk tests need root or CAP_SYS_ADMIN"

BoardFiles cleanRun() {
    BoardOptions options = BoardOptions::withOldOutputs();
    options.bigFiles = kBigFiles;
    const ReliabilityBoard board(options);
    const RunResult result = runProgram(TARNEL_BINARY, board.runOptions());
    EXPECT_EQ(result.exitCode, 0) << result.out;
    return board.files();
}

// True when a line of standard error says that a file under `folder` met a full disk.
bool saysDiskFull(const std::string& err, const std::string& folder) {
    return err.starts_with("tarnel: " + folder) && err.ends_with(": No space left on device\n") &&
           err.find('\n') == err.size() - 1;
}

TEST(FullDisk, AreaFilesOnAFullDiskEndTheAreaWithAnErrorAndKeepTheOldOnes) {
    const MountedBoard full("FULL", 0);
    SKIP_UNLESS_MOUNTED(full);
    const BoardFiles clean = cleanRun();
    const BoardFiles before = full.board().files();

    const RunResult result = runProgram(TARNEL_BINARY, full.board().runOptions());
    EXPECT_EQ(result.out,
              expectedReport({{"GAMES", "Ok"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}, {"BIG", "Err!"}}));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(saysDiskFull(result.err, "D:\\FULL\\FILES.")) << result.err;

    BoardFiles files = full.board().files();
    // The other areas are compiled as usual.
    for (const char* same : {kGamesDat, kGamesDmp, kGamesIdx, kToolsDat, kToolsDmp, kToolsIdx,
                             kTextsDat, kTextsDmp, kTextsIdx}) {
        EXPECT_EQ(files.at(same), clean.at(same)) << same;
    }
    // Whatever was on the full disk is as it was: the list, the old area files (or
    // none), and no new file beside them.
    for (const auto& [name, bytes] : files) {
        if (!name.starts_with("FULL/")) continue;
        EXPECT_TRUE(before.contains(name)) << name << " was added";
        if (before.contains(name)) {
            EXPECT_EQ(bytes, before.at(name)) << name;
        }
    }
    // The failed area has no entries of this run; it had no readable old ones.
    const std::string maxFiles = withoutEntriesFrom(clean.at(kMaxFiles), 3, 0);
    EXPECT_EQ(files.at(kMaxFiles), maxFiles);
    EXPECT_EQ(files.at(kUniFiles), uniqueNames(maxFiles));
}

TEST(FullDisk, GlobalIndexOnAFullDiskEndsTheRunWithExitCode9AndKeepsTheOldOnes) {
    // Four pages are left: the old MaxFiles.Idx and UniFiles.Idx take one each, the
    // lock file's marker one, and one is free; the new MaxFiles.Idx needs about ten
    // KiB.
    const MountedBoard full("IDX", 48 * 1024);
    SKIP_UNLESS_MOUNTED(full);
    const BoardFiles clean = cleanRun();
    const BoardFiles before = full.board().files();

    const RunResult result = runProgram(TARNEL_BINARY, full.board().runOptions());
    EXPECT_EQ(result.out,
              expectedReport({{"GAMES", "Ok"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}, {"BIG", "Ok"}}));
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_TRUE(saysDiskFull(result.err, "D:\\IDX\\MaxFiles.Idx")) << result.err;

    const BoardFiles files = full.board().files();
    for (const auto& [name, bytes] : clean) {
        if (name.starts_with("IDX/")) continue;
        EXPECT_EQ(files.at(name), bytes) << name;
    }
    EXPECT_EQ(files.at(kMaxFiles), before.at(kMaxFiles));
    EXPECT_EQ(files.at(kUniFiles), before.at(kUniFiles));
    // The lock file stays with its marker: the next run writes both indexes in full.
    EXPECT_EQ(files.at(kBusyLockLeft), kBusyMarkerText);
    std::size_t idxFiles = 0;
    for (const auto& item : files) idxFiles += item.first.starts_with("IDX/");
    EXPECT_EQ(idxFiles, 4u) << "MaxFiles.Idx, UniFiles.Idx, the lock and the filler only";
}

}  // namespace
}  // namespace tarnel::testing
