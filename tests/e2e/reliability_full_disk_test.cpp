// A real full disk: a 64 KiB tmpfs mounted on one folder of the board. Mounting
// needs root (or CAP_SYS_ADMIN); where the machine does not allow it, the tests
// say so and skip.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "reliability_board.h"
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
        BoardOptions options;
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
    BoardOptions options;
    options.bigFiles = kBigFiles;
    const ReliabilityBoard board(options);
    const RunResult result = runProgram(TARNEL_BINARY, board.runOptions());
    EXPECT_EQ(result.exitCode, 0) << result.out;
    return board.files();
}

std::size_t entriesOfArea(const std::string& index, std::uint16_t area) {
    std::size_t count = 0;
    for (const std::string& entry : indexEntries(index)) count += entryArea(entry) == area;
    return count;
}

void expectCleanPrefix(const std::string& got, const std::string& clean) {
    EXPECT_LT(got.size(), clean.size());
    EXPECT_EQ(got, clean.substr(0, got.size()));
}

TEST(FullDisk, AreaFilesOnAFullDiskEndTheAreaWithAnError) {
    const MountedBoard full("FULL", 0);
    SKIP_UNLESS_MOUNTED(full);
    const BoardFiles clean = cleanRun();

    const RunResult result = runProgram(TARNEL_BINARY, full.board().runOptions());
    EXPECT_EQ(result.out,
              expectedReport({{"GAMES", "Ok"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}, {"BIG", "Err!"}}));
    EXPECT_EQ(result.exitCode, 2);

    const BoardFiles files = full.board().files();
    // The other areas are compiled as usual; the list on the full disk is intact.
    for (const char* same : {kGamesDat, kGamesDmp, kGamesIdx, kToolsDat, kToolsDmp, kToolsIdx,
                             kTextsDat, kTextsDmp, kTextsIdx, "FULL/FILES.BBS"}) {
        EXPECT_EQ(files.at(same), clean.at(same)) << same;
    }
    // The full area keeps what fitted, and the index ends where the area stopped.
    expectCleanPrefix(files.at(kBigDat), clean.at(kBigDat));
    expectCleanPrefix(files.at(kBigDmp), clean.at(kBigDmp));
    const std::size_t kept = entriesOfArea(files.at(kMaxFiles), 3);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, static_cast<std::size_t>(kBigFiles));
    const std::string maxFiles =
        withoutEntriesFrom(clean.at(kMaxFiles), 3, static_cast<std::uint16_t>(kept));
    EXPECT_EQ(files.at(kMaxFiles), maxFiles);
    EXPECT_EQ(files.at(kUniFiles), uniqueNames(maxFiles));
}

TEST(FullDisk, GlobalIndexOnAFullDiskEndsTheRunWithExitCode9) {
    // One free page is left: MaxFiles.Idx needs about ten KiB.
    const MountedBoard full("IDX", 60 * 1024);
    SKIP_UNLESS_MOUNTED(full);
    const BoardFiles clean = cleanRun();

    const RunResult result = runProgram(TARNEL_BINARY, full.board().runOptions());
    EXPECT_EQ(result.out,
              expectedReport({{"GAMES", "Ok"}, {"TOOLS", "Ok"}, {"TEXTS", "Ok"}, {"BIG", "Ok"}},
                             kGlobalIndexFault));
    EXPECT_EQ(result.exitCode, 9);

    const BoardFiles files = full.board().files();
    for (const auto& [name, bytes] : clean) {
        if (name.starts_with("IDX/")) continue;
        EXPECT_EQ(files.at(name), bytes) << name;
    }
    expectCleanPrefix(files.at(kMaxFiles), clean.at(kMaxFiles));
    EXPECT_FALSE(files.contains(kUniFiles));
    EXPECT_FALSE(hasBusyLockFile(full.board().root() / "IDX"));
}

}  // namespace
}  // namespace tarnel::testing
