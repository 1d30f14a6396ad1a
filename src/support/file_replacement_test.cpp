#include "support/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/shared_open.h"
#include "testing/held_file.h"
#include "testing/retry_wait.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using testing::DriveMapping;
using testing::HeldFile;
using testing::readFile;
using testing::TempDir;

class FileReplacementTest : public ::testing::Test {
  protected:
    FileReplacementTest() : drive_('D', dir_.path()) {}
    ~FileReplacementTest() override { platform::clearFaults(); }

    struct stat statOf(std::string_view name) const {
        struct stat st {};
        ::stat((dir_ / name).c_str(), &st);
        return st;
    }

    testing::ScopedRetryWait wait_{5};
    TempDir dir_;
    DriveMapping drive_;
};

TEST_F(FileReplacementTest, ReplacesWholeKeepingModeAndLeavesNoHiddenFile) {
    dir_.write("files.dat", "old bytes");
    ::chmod((dir_ / "files.dat").c_str(), 0640);
    FileFault fault;
    ASSERT_TRUE(replaceFile("D:\\FILES.DAT", std::string_view("new"), {}, &fault)) << fault.text();
    EXPECT_EQ(readFile(dir_ / "files.dat"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "FILES.DAT")) << "the existing name's case is kept";
    EXPECT_EQ(statOf("files.dat").st_mode & 07777, 0640u);
    EXPECT_FALSE(fs::exists(dir_ / ".files.dat.new"));
}

TEST_F(FileReplacementTest, OwnerAndGroupAreKeptWhereTheProcessMaySetThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    dir_.write("OWNED.DAT", "old");
    ASSERT_EQ(::chown((dir_ / "OWNED.DAT").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replaceFile("D:\\OWNED.DAT", std::string_view("new"), {}));
    EXPECT_EQ(statOf("OWNED.DAT").st_uid, 65534u);
    EXPECT_EQ(statOf("OWNED.DAT").st_gid, 65534u);
}

TEST_F(FileReplacementTest, AFailingNewFileLeavesNothingBehind) {
    for (const char* spec : {"write:NEW.IDX:1", "close:NEW.IDX:1", "open:NEW.IDX:1"}) {
        SCOPED_TRACE(spec);
        ASSERT_TRUE(platform::armFaultsFromSpec(spec));
        EXPECT_FALSE(replaceFile("D:\\NEW.IDX", std::string_view("new bytes"), {}));
        platform::clearFaults();
        EXPECT_FALSE(fs::exists(dir_ / "NEW.IDX"));
        EXPECT_FALSE(fs::exists(dir_ / ".NEW.IDX.new"));
    }
}

TEST_F(FileReplacementTest, NewFileAppearsOnlyAtCommit) {
    FileReplacement r;
    ASSERT_TRUE(r.begin("D:\\NEW.IDX", {}));
    ASSERT_TRUE(r.write("abc", 3));
    ASSERT_TRUE(r.prepare());
    EXPECT_FALSE(fs::exists(dir_ / "NEW.IDX"));
    EXPECT_EQ(readFile(dir_ / ".NEW.IDX.new"), "abc");
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readFile(dir_ / "NEW.IDX"), "abc");
    EXPECT_FALSE(fs::exists(dir_ / ".NEW.IDX.new"));
}

TEST_F(FileReplacementTest, AbandonKeepsTheOldFileAndRemovesTheHiddenOne) {
    dir_.write("A.DMP", "old");
    {
        FileReplacement r;
        ASSERT_TRUE(r.begin("D:\\A.DMP", {}));
        ASSERT_TRUE(r.write("newer", 5));
        ASSERT_TRUE(r.prepare());
    }  // destroyed without commit
    EXPECT_EQ(readFile(dir_ / "A.DMP"), "old");
    EXPECT_FALSE(fs::exists(dir_ / ".A.DMP.new"));
}

TEST_F(FileReplacementTest, StaleHiddenFileIsRemovedByTheNextReplacement) {
    dir_.write(".A.IDX.new", "left by a killed run");
    ASSERT_TRUE(replaceFile("D:\\A.IDX", std::string_view("x"), {}));
    EXPECT_EQ(readFile(dir_ / "A.IDX"), "x");
    EXPECT_FALSE(fs::exists(dir_ / ".A.IDX.new"));
}

TEST_F(FileReplacementTest, UnchangedBytesOnlySetTheTime) {
    dir_.write("A.DAT", "same");
    const fs::path path = dir_ / "A.DAT";
    const ino_t inode = statOf("A.DAT").st_ino;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const auto before = fs::last_write_time(path);

    FileReplacement r;
    ASSERT_TRUE(r.begin("D:\\A.DAT", {}));
    ASSERT_TRUE(r.write("same", 4));
    ASSERT_TRUE(r.prepare());
    EXPECT_TRUE(r.unchanged());
    EXPECT_FALSE(fs::exists(dir_ / ".A.DAT.new"));
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(statOf("A.DAT").st_ino, inode) << "the contents were left alone";
    EXPECT_GT(fs::last_write_time(path), before);

    // Without the option the same bytes are written anew.
    ReplaceOptions always;
    always.keepUnchanged = false;
    ASSERT_TRUE(replaceFile("D:\\A.DAT", std::string_view("same"), always));
    EXPECT_NE(statOf("A.DAT").st_ino, inode);
}

TEST_F(FileReplacementTest, LargeFilesAreWrittenOnBesideAndComparedThere) {
    const std::string big(FileReplacement::kSpillBytes + 5000, 'b');
    dir_.write("BIG.DMP", big);
    const ino_t inode = statOf("BIG.DMP").st_ino;
    FileReplacement r;
    ASSERT_TRUE(r.begin("D:\\BIG.DMP", {}));
    for (std::size_t at = 0; at < big.size(); at += 1000) {
        ASSERT_TRUE(r.write(big.data() + at, std::min<std::size_t>(1000, big.size() - at)));
    }
    ASSERT_TRUE(r.prepare());
    EXPECT_TRUE(r.unchanged());
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(statOf("BIG.DMP").st_ino, inode);
    EXPECT_FALSE(fs::exists(dir_ / ".BIG.DMP.new"));

    std::string changed = big;
    changed.back() = 'c';
    ASSERT_TRUE(replaceFile("D:\\BIG.DMP", changed, {}));
    EXPECT_EQ(readFile(dir_ / "BIG.DMP"), changed);
}

TEST_F(FileReplacementTest, HeldOrReadOnlyOldFileRefusesAndStays) {
    dir_.write("HELD.DAT", "held");
    dir_.write("RO.DAT", "read-only");
    ::chmod((dir_ / "RO.DAT").c_str(), 0444);
    HeldFile held("D:\\HELD.DAT", std::nullopt);
    ASSERT_TRUE(held.held());
    for (const char* path : {"D:\\HELD.DAT", "D:\\RO.DAT"}) {
        SCOPED_TRACE(path);
        FileFault fault;
        bool refused = false;
        ReplaceOptions options;
        options.retries = 2;
        EXPECT_FALSE(replaceFile(path, std::string_view("new"), options, &fault, &refused));
        EXPECT_TRUE(refused);
        EXPECT_EQ(fault.path, path);
    }
    EXPECT_EQ(readFile(dir_ / "RO.DAT"), "read-only");
    EXPECT_EQ(readFile(dir_ / "HELD.DAT"), "held");
}

TEST_F(FileReplacementTest, FailingWriteOrCloseLeavesTheOldFile) {
    for (const char* spec : {"write:A.IDX:1", "close:A.IDX:1", "open:A.IDX:2"}) {
        SCOPED_TRACE(spec);
        dir_.write("A.IDX", "old");
        ASSERT_TRUE(platform::armFaultsFromSpec(spec));
        FileFault fault;
        bool refused = true;
        EXPECT_FALSE(replaceFile("D:\\A.IDX", std::string_view("new bytes"), {}, &fault, &refused));
        platform::clearFaults();
        EXPECT_FALSE(refused);
        EXPECT_EQ(readFile(dir_ / "A.IDX"), "old");
        EXPECT_FALSE(fs::exists(dir_ / ".A.IDX.new"));
        EXPECT_EQ(fault.path, "D:\\A.IDX");
        EXPECT_FALSE(fault.reason.empty());
    }
}

TEST_F(FileReplacementTest, FaultTextNamesPathActionAndReason) {
    dir_.write("A.DAT", "old");
    ASSERT_TRUE(platform::armFaultsFromSpec("write:A.DAT:1"));
    FileFault fault;
    EXPECT_FALSE(replaceFile("D:\\A.DAT", std::string_view("x"), {}, &fault));
    EXPECT_EQ(fault.text(), "D:\\A.DAT: cannot write: No space left on device");
}

TEST_F(FileReplacementTest, NotARegularFileIsNeverReplaced) {
    dir_.mkdir("FOLDER.DAT");
    FileFault fault;
    bool refused = true;
    EXPECT_FALSE(replaceFile("D:\\FOLDER.DAT", std::string_view("x"), {}, &fault, &refused));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(fs::is_directory(dir_ / "FOLDER.DAT"));
}

}  // namespace
}  // namespace tarnel
