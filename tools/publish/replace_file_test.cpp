/*
 * Tests FileReplacement through replaceFile and directly. The inode tells an untouched target
 * (same inode) from one renamed over (new inode), and counting the folder's entries shows that no
 * temporary is left behind. The tests also cover writing in many small pieces, a create failure, a
 * rename failure and an object destroyed without a commit.
 */
#include "publish/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace tarnel::publish {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// For a missing path stat fails and the zeroed struct gives 0, which the first step compares
// against.
ino_t inode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

TEST(FileReplacement, CreatesReplacesOrLeavesAlone) {
    TempDir dir;
    const fs::path target = dir / "index.html";
    std::string error;
    struct Step {
        const char* what;
        std::string bytes;
        FileReplacement::Outcome outcome;
    };
    // 200000 bytes make three full 65536-byte chunks and a last one of 3392 bytes.
    const std::string big(200000, 'x');  // longer than one comparison chunk
    // Each step replaces the file the step before left, so the order matters: the prefix case
    // checks the end-of-file test, the empty cases a zero-length commit, and the last case a
    // difference only in the final partial chunk.
    const Step steps[] = {
        {"new file", "first", FileReplacement::Outcome::Replaced},
        {"same bytes", "first", FileReplacement::Outcome::Unchanged},
        {"longer", "first and more", FileReplacement::Outcome::Replaced},
        {"a prefix of the old bytes", "first", FileReplacement::Outcome::Replaced},
        {"empty", "", FileReplacement::Outcome::Replaced},
        {"empty again", "", FileReplacement::Outcome::Unchanged},
        {"big", big, FileReplacement::Outcome::Replaced},
        {"big again", big, FileReplacement::Outcome::Unchanged},
        {"big, last byte differs", big.substr(1) + "y", FileReplacement::Outcome::Replaced},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const ino_t before = inode(target);
        EXPECT_EQ(replaceFile(target, step.bytes, error), step.outcome) << error;
        EXPECT_EQ(readFile(target), step.bytes);
        if (step.outcome == FileReplacement::Outcome::Unchanged) {
            EXPECT_EQ(inode(target), before);
        } else {
            EXPECT_NE(inode(target), before);  // a new file, renamed over the old one
        }
        // Exactly one entry, the target, so no temporary survived the step.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(FileReplacement, WrittenInPiecesAsWhole) {
    TempDir dir;
    const fs::path target = dir / "ALLFILES.TXT";
    {
        FileReplacement file(target);
        // 100000 writes of 6 bytes make 600000 bytes; 65536 is not a multiple of 6, so some writes
        // are split across chunks.
        for (int i = 0; i < 100000; ++i) ASSERT_TRUE(file.write("line\r\n"));
        // The bytes so far are only in the temporary.
        EXPECT_FALSE(fs::exists(target));  // nothing under the name before the commit
        EXPECT_EQ(file.commit(), FileReplacement::Outcome::Replaced);
    }
    EXPECT_EQ(fs::file_size(target), 600000u);
}

TEST(FileReplacement, AFailureLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    {
        // The folder does not exist, so the constructor cannot create the temporary and every
        // later call fails.
        FileReplacement file(dir / "missing" / "index.html");
        EXPECT_FALSE(file.write("x"));
        EXPECT_EQ(file.commit(), FileReplacement::Outcome::Failed);
        EXPECT_NE(file.error().find("cannot create"), std::string::npos) << file.error();
    }
    // The target is a folder: the rename fails, the folder stays, the temporary goes.
    fs::create_directory(dir / "taken");
    std::string error;
    EXPECT_EQ(replaceFile(dir / "taken", "x", error), FileReplacement::Outcome::Failed);
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    // Only "taken" remains: "missing" was never created and the temporary of the failed rename is
    // gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Abandoned without a commit: nothing is left.
    {
        // Destroyed without a commit, so the destructor removes the half-written temporary.
        FileReplacement file(dir / "page.html");
        file.write("half");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarnel::publish
