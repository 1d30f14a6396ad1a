/*
 * Tests replaceFile and the FileReplacement steps it wraps, against a temporary folder that the
 * fixture maps as drive D, so a path such as "D:\\A.DAT" lands on a file there. A replacement runs
 * as begin, then any number of writes, then prepare, then commit; destroying it without commit
 * abandons it. New bytes are staged in a hidden ".NAME.new" file beside the target, and most tests
 * check that no such file is left afterwards. Write, close and open failures are injected with
 * platform::armFaultsFromSpec, and the fixture's destructor clears them again.
 */
#include "support/file_replacement.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/shared_open.h"
#include "testing/held_file.h"
#include "testing/host.h"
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
    // Clearing here stops a fault armed by a test that stopped early at a failed ASSERT from
    // reaching the next test.
    ~FileReplacementTest() override { platform::clearFaults(); }

#if !defined(_WIN32)
    // The return value of stat is ignored, so a missing file yields an all-zero struct rather than
    // an error.
    struct stat statOf(std::string_view name) const {
        struct stat st {};
        ::stat((dir_ / name).c_str(), &st);
        return st;
    }
#endif

    testing::ScopedRetryWait wait_{5};
    TempDir dir_;
    // Declared after dir_, so the temporary folder already exists when drive_ maps it in the
    // constructor's initializer.
    DriveMapping drive_;
};

TEST_F(FileReplacementTest, ReplacesWholeKeepingModeAndLeavesNoHiddenFile) {
    dir_.write("files.dat", "old bytes");
    // The mode is a POSIX one; the read-only attribute of Windows is another test's.
    fs::permissions(dir_ / "files.dat", fs::perms(0640));
    FileFault fault;
    // The upper-case DOS name finds the lower-case file; on failure the fault text is printed with
    // the assertion.
    ASSERT_TRUE(replaceFile("D:\\FILES.DAT", std::string_view("new"), {}, &fault)) << fault.text();
    EXPECT_EQ(readFile(dir_ / "files.dat"), "new");
    // Only the first entry is checked; together with the hidden-file check below, this shows that
    // the one name left keeps its original lower case.
    EXPECT_EQ(fs::directory_iterator(dir_.path())->path().filename(), "files.dat")
        << "the existing name's case is kept";
#if !defined(_WIN32)
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(statOf("files.dat").st_mode & 07777, 0640u);
#endif
    EXPECT_FALSE(fs::exists(dir_ / ".files.dat.new"));
}

TEST_F(FileReplacementTest, OwnerAndGroupAreKeptWhereTheProcessMaySetThem) {
#if defined(_WIN32)
    GTEST_SKIP() << testing::kNoPosixOwners;
#else
    // Only root can chown the old file to another user, so the test runs only as root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    dir_.write("OWNED.DAT", "old");
    ASSERT_EQ(::chown((dir_ / "OWNED.DAT").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replaceFile("D:\\OWNED.DAT", std::string_view("new"), {}));
    EXPECT_EQ(statOf("OWNED.DAT").st_uid, 65534u);
    EXPECT_EQ(statOf("OWNED.DAT").st_gid, 65534u);
#endif
}

TEST_F(FileReplacementTest, AFailingNewFileLeavesNothingBehind) {
    // Each spec arms one fault on the new file's write, close or open; with no old file, a failure
    // must leave neither the target nor the hidden file.
    for (const char* spec : {"write:NEW.IDX:1", "close:NEW.IDX:1", "open:NEW.IDX:1"}) {
        SCOPED_TRACE(spec);
        ASSERT_TRUE(platform::armFaultsFromSpec(spec));
        EXPECT_FALSE(replaceFile("D:\\NEW.IDX", std::string_view("new bytes"), {}));
        // Faults are cleared before the checks below so that those checks run with no fault armed.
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
    // After prepare the bytes sit only in the hidden file; the target name appears only when
    // commit runs.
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
    // A hidden file already present from an earlier run must not block the replacement or survive
    // it.
    dir_.write(".A.IDX.new", "left by a killed run");
    ASSERT_TRUE(replaceFile("D:\\A.IDX", std::string_view("x"), {}));
    EXPECT_EQ(readFile(dir_ / "A.IDX"), "x");
    EXPECT_FALSE(fs::exists(dir_ / ".A.IDX.new"));
}

// However the next replacement ends, with or without an old file, the stale hidden
// file is gone and the target holds what that end leaves.
TEST_F(FileReplacementTest, StaleHiddenFileGoesWhateverTheNextReplacementDoes) {
    enum class End { Commit, Unchanged, AbandonBeforePrepare, AbandonAfterPrepare };
    struct Case {
        const char* name;
        std::optional<std::string> old;
        End end;
        std::optional<std::string> after;  // the target's bytes afterwards
    };
    // In "old file, unchanged" the old bytes equal the written "new", so prepare reports them as
    // unchanged; abandoned cases with no old file must leave no target at all.
    const Case cases[] = {
        {"new file, committed", std::nullopt, End::Commit, "new"},
        {"new file, abandoned at once", std::nullopt, End::AbandonBeforePrepare, std::nullopt},
        {"new file, abandoned when ready", std::nullopt, End::AbandonAfterPrepare, std::nullopt},
        {"old file, committed", "old", End::Commit, "new"},
        {"old file, unchanged", "new", End::Unchanged, "new"},
        {"old file, abandoned at once", "old", End::AbandonBeforePrepare, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the name A.IDX, so each iteration first resets the target and re-creates
        // the stale hidden file.
        fs::remove(dir_ / "A.IDX");
        if (c.old) dir_.write("A.IDX", *c.old);
        dir_.write(".A.IDX.new", "left by a killed run");
        {
            FileReplacement r;
            ASSERT_TRUE(r.begin("D:\\A.IDX", {}));
            ASSERT_TRUE(r.write("new", 3));
            if (c.end != End::AbandonBeforePrepare) {
                ASSERT_TRUE(r.prepare());
                // unchanged() must be true only for the case whose old bytes match; a new file or
                // differing bytes report false.
                EXPECT_EQ(r.unchanged(), c.end == End::Unchanged);
            }
            if (c.end == End::Commit || c.end == End::Unchanged) {
                ASSERT_TRUE(r.commit());
            }
        }
        EXPECT_FALSE(fs::exists(dir_ / ".A.IDX.new"));
        if (c.after) {
            EXPECT_EQ(readFile(dir_ / "A.IDX"), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "A.IDX"));
        }
    }
}

// The old bytes are read back in pieces: a difference anywhere, on either side of a
// piece's edge, makes the new bytes changed.
TEST_F(FileReplacementTest, ADifferenceAnywhereIsSeen) {
    // The old file is read back in pieces of kCompareChunk bytes during comparison.
    constexpr std::size_t piece = FileReplacement::kCompareChunk;
    // Replaces A.DMP, holding `old`, with `bytes`: whether they were found unchanged.
    const auto replaced = [&](const std::string& old, const std::string& bytes) {
        dir_.write("A.DMP", old);
        FileReplacement r;
        EXPECT_TRUE(r.begin("D:\\A.DMP", {}));
        EXPECT_TRUE(r.write(bytes.data(), bytes.size()));
        EXPECT_TRUE(r.prepare());
        const bool unchanged = r.unchanged();
        EXPECT_TRUE(r.commit());
        EXPECT_EQ(readFile(dir_ / "A.DMP"), bytes);
        return unchanged;
    };
    // These sizes fall just under, at and just over one piece, and past two pieces.
    for (const std::size_t size : {piece - 1, piece, piece + 1, 2 * piece + 7}) {
        const std::string old(size, 'o');
        // Each size changes one byte at the start, at the last byte of the first piece, at the
        // first byte of the second and at the end; positions past the end are skipped, so for
        // piece - 1 bytes only 0 and piece - 2 are tried.
        for (const std::size_t at : {std::size_t{0}, piece - 1, piece, size - 1}) {
            if (at >= size) continue;
            SCOPED_TRACE(std::to_string(size) + " bytes, differing at " + std::to_string(at));
            std::string changed = old;
            changed[at] = 'x';
            EXPECT_FALSE(replaced(old, changed));
        }
        SCOPED_TRACE(std::to_string(size) + " bytes, the same");
        EXPECT_TRUE(replaced(old, old));
    }
}

// The old file is found in any case, as its name is looked up once: held, compared
// and replaced under its own name.
TEST_F(FileReplacementTest, AnOldFileInAnotherCaseIsTheOneReplaced) {
    dir_.write("a.dat", "old");
    // The old file is held open under its upper-case DOS name, while on disk it is "a.dat".
    auto held = std::make_unique<HeldFile>("D:\\A.DAT", std::nullopt);
    ASSERT_TRUE(held->held());
    ReplaceOptions options;
    bool refused = false;
    // The fault pointer may be null while refused is still reported.
    EXPECT_FALSE(replaceFile("D:\\A.DAT", std::string_view("new"), options, nullptr, &refused));
    EXPECT_TRUE(refused);
    held.reset();
    ASSERT_TRUE(replaceFile("D:\\A.DAT", std::string_view("new"), options));
    EXPECT_EQ(readFile(dir_ / "a.dat"), "new");
    // On a case-sensitive host, a second file named "A.DAT" would mean the old file had not been
    // found under its own name.
    if (!testing::kOnWindows) {
        EXPECT_FALSE(fs::exists(dir_ / "A.DAT"));
    }
}

// Where Windows refuses to move a file over an open one, the old file goes aside as
// .NAME.old first. A run killed between the two renames leaves it there and none by
// the name: the next replacement gives it its name back before it reads it; killed
// after them, the aside file is only removed.
TEST_F(FileReplacementTest, AnOldFileLeftAsideByAKilledRunIsTakenBackOrRemoved) {
    if (!testing::kOnWindows) GTEST_SKIP() << "the POSIX host never sets a file aside";
    dir_.write(".GONE.DAT.old", "old, aside");
    dir_.write("BOTH.DAT", "new, in place");
    dir_.write(".BOTH.DAT.old", "old, aside");
    for (const char* name : {"GONE.DAT", "BOTH.DAT"}) {
        SCOPED_TRACE(name);
        FileReplacement r;
        ASSERT_TRUE(r.begin(std::string("D:\\") + name, {}));
        ASSERT_TRUE(r.write("x", 1));
        ASSERT_TRUE(r.prepare());
        ASSERT_TRUE(r.commit());
        EXPECT_EQ(readFile(dir_ / name), "x");
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // After both runs only the two targets remain: "GONE.DAT" got its aside file back as its name
    // before being replaced, and the aside copy of "BOTH.DAT" was removed.
    EXPECT_EQ(names, (std::vector<std::string>{"BOTH.DAT", "GONE.DAT"}));
}

TEST_F(FileReplacementTest, UnchangedBytesOnlySetTheTime) {
    dir_.write("A.DAT", "same");
    const fs::path path = dir_ / "A.DAT";
    // fileIdentity tells whether the same file is still under the name or a new file has been
    // moved in.
    const auto inode = testing::fileIdentity(dir_ / "A.DAT");
    // The time is set back 48 hours so that a touch on commit shows up as a clearly later time.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const auto before = fs::last_write_time(path);

    FileReplacement r;
    ASSERT_TRUE(r.begin("D:\\A.DAT", {}));
    ASSERT_TRUE(r.write("same", 4));
    ASSERT_TRUE(r.prepare());
    EXPECT_TRUE(r.unchanged());
    // Bytes found unchanged at prepare leave no hidden file.
    EXPECT_FALSE(fs::exists(dir_ / ".A.DAT.new"));
    ASSERT_TRUE(r.commit());
    // An unchanged file keeps its identity: only its time is set.
    EXPECT_EQ(testing::fileIdentity(dir_ / "A.DAT"), inode) << "the contents were left alone";
    EXPECT_GT(fs::last_write_time(path), before);

    // Without the option the same bytes are written anew.
    ReplaceOptions always;
    // keepUnchanged is on by default, as the first half shows, so it has to be turned off here.
    always.keepUnchanged = false;
    ASSERT_TRUE(replaceFile("D:\\A.DAT", std::string_view("same"), always));
    EXPECT_NE(testing::fileIdentity(dir_ / "A.DAT"), inode);
}

TEST_F(FileReplacementTest, UnchangedBytesCanLeaveTheTimeAlone) {
    dir_.write("PAGE.HTM", "same");
    const fs::path path = dir_ / "PAGE.HTM";
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const auto before = fs::last_write_time(path);
    ReplaceOptions options;
    // With touchUnchanged off, an unchanged commit keeps even the old time.
    options.touchUnchanged = false;
    FileReplacement r;
    ASSERT_TRUE(r.begin("D:\\PAGE.HTM", options));
    ASSERT_TRUE(r.write("same", 4));
    ASSERT_TRUE(r.prepare());
    EXPECT_TRUE(r.unchanged());
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(fs::last_write_time(path), before);

    // Changed bytes are written as ever.
    ASSERT_TRUE(replaceFile("D:\\PAGE.HTM", std::string_view("other"), options));
    EXPECT_EQ(readFile(path), "other");
}

TEST_F(FileReplacementTest, AHostPathIsTakenAsItIs) {
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixNames;
    // Outside every drive, with a name a DOS lookup would fold onto another file.
    TempDir out;
    out.write("index.html", "lower");
    ReplaceOptions options;
    // PathForm::Host takes the path as a host path, not through the drive mapping or DOS name
    // rules.
    options.form = platform::PathForm::Host;
    const struct {
        fs::path path;
        const char* bytes;
    } cases[] = {
        {out / "index.html", "replaced"},
        {out / "Index.html", "a file of its own"},
        {out / "new*?.txt", "a name DOS would take for a pattern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        FileFault fault;
        ASSERT_TRUE(replaceFile(c.path.string(), std::string_view(c.bytes), options, &fault))
            << fault.text();
        EXPECT_EQ(readFile(c.path), c.bytes);
    }
    EXPECT_EQ(readFile(out / "index.html"), "replaced");
    // The three names give three files in the host folder, and nothing reaches the mapped drive's
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 0);

    // A held host file refuses as a DOS one does.
    const platform::FileHandle held = platform::openFile(
        (out / "index.html").string(),
        platform::OpenRequest{platform::Access::ReadWrite, false, false,
                              platform::ShareMode::DenyAll, platform::PathForm::Host});
    ASSERT_TRUE(held.valid());
    bool refused = false;
    EXPECT_FALSE(replaceFile((out / "index.html").string(), std::string_view("x"), options, nullptr,
                             &refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(readFile(out / "index.html"), "replaced");
}

TEST_F(FileReplacementTest, ALinkIsReplacedAtItsTargetWhenAsked) {
    TempDir lists;
#if defined(_WIN32)
    GTEST_SKIP() << testing::kNoSymlinks;
#endif
    lists.write("REAL.BBS", "old");
    fs::permissions(lists / "REAL.BBS", fs::perms(0604));
    // One link points to a real file in another folder and one points to a name that does not
    // exist.
    fs::create_symlink(lists / "REAL.BBS", dir_ / "LINK.BBS");
    fs::create_symlink(lists / "GONE.BBS", dir_ / "DANGLING.BBS");
    ReplaceOptions follow;
    follow.followLink = true;

    FileFault fault;
    ASSERT_TRUE(replaceFile("D:\\LINK.BBS", std::string_view("new"), follow, &fault))
        << fault.text();
    EXPECT_TRUE(fs::is_symlink(dir_ / "LINK.BBS"));
    EXPECT_EQ(readFile(lists / "REAL.BBS"), "new");
    // Following the link writes to the target in place: the link stays, the target keeps its 0604
    // mode, and no hidden file is left beside the target.
    EXPECT_EQ(fs::status(lists / "REAL.BBS").permissions(), fs::perms(0604));
    EXPECT_EQ(std::distance(fs::directory_iterator(lists.path()), fs::directory_iterator()), 1);

    // A link to nothing is refused rather than turned into a file.
    EXPECT_FALSE(replaceFile("D:\\DANGLING.BBS", std::string_view("new"), follow, &fault));
    EXPECT_TRUE(fs::is_symlink(dir_ / "DANGLING.BBS"));
    EXPECT_FALSE(fs::exists(lists / "GONE.BBS"));

    // Without the option the name itself gets the new bytes.
    ASSERT_TRUE(replaceFile("D:\\LINK.BBS", std::string_view("own"), {}));
    EXPECT_FALSE(fs::is_symlink(dir_ / "LINK.BBS"));
    EXPECT_EQ(readFile(lists / "REAL.BBS"), "new");
}

TEST_F(FileReplacementTest, AnOwnerThatCannotBeKeptLeavesTheFileAlone) {
#if defined(_WIN32)
    GTEST_SKIP() << testing::kNoPosixOwners;
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    // A file of user 65534, replaced by user 65533, who may write it and its folder
    // but cannot give a new file to 65534.
    dir_.write("LIST.BBS", "old");
    ASSERT_EQ(::chown((dir_ / "LIST.BBS").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir_ / "LIST.BBS").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    // The child drops to another user and group, then reports each step by exit code: 10 for
    // setgid or setuid failing, 11 for an unexpected success, 12 for the wrong fault, 13 for the
    // second replacement failing.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65533) != 0 || ::setuid(65533) != 0) ::_exit(10);
        ReplaceOptions options;
        options.ownerRequired = true;
        FileFault fault;
        if (replaceFile("D:\\LIST.BBS", std::string_view("new"), options, &fault)) ::_exit(11);
        // With ownerRequired set, failing to give the new file the old owner must fail the
        // replacement with this fault action.
        if (fault.action != "cannot keep the owner") ::_exit(12);
        // Without the rule the new file is the replacing user's.
        ::_exit(replaceFile("D:\\LIST.BBS", std::string_view("mine"), {}) ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(dir_ / "LIST.BBS"), "mine");
    // The second replacement, without the rule, leaves the file owned by the replacing user and no
    // other entry in the folder.
    EXPECT_EQ(statOf("LIST.BBS").st_uid, 65533u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
#endif
}

TEST_F(FileReplacementTest, LargeFilesAreWrittenOnBesideAndComparedThere) {
    // Going past kSpillBytes makes the replacement write its bytes to the hidden file as they come
    // in and compare them there.
    const std::string big(FileReplacement::kSpillBytes + 5000, 'b');
    dir_.write("BIG.DMP", big);
    const auto inode = testing::fileIdentity(dir_ / "BIG.DMP");
    FileReplacement r;
    ASSERT_TRUE(r.begin("D:\\BIG.DMP", {}));
    for (std::size_t at = 0; at < big.size(); at += 1000) {
        ASSERT_TRUE(r.write(big.data() + at, std::min<std::size_t>(1000, big.size() - at)));
    }
    ASSERT_TRUE(r.prepare());
    EXPECT_TRUE(r.unchanged());
    ASSERT_TRUE(r.commit());
    // Equal large bytes are still found unchanged, so the old file keeps its identity.
    EXPECT_EQ(testing::fileIdentity(dir_ / "BIG.DMP"), inode);
    EXPECT_FALSE(fs::exists(dir_ / ".BIG.DMP.new"));

    std::string changed = big;
    changed.back() = 'c';
    ASSERT_TRUE(replaceFile("D:\\BIG.DMP", changed, {}));
    EXPECT_EQ(readFile(dir_ / "BIG.DMP"), changed);

    // Past the spill, small pieces are gathered and a large one goes straight on: the
    // file holds every piece in order.
    std::string pieces;
    // Piece lengths cycle: every seventh piece (i % 7 == 6) is kSpillWriteBytes + 3 bytes, and the
    // others run from 1 to 13 bytes; piece 0 is one 'a', and piece 6 is a long run of 'g'.
    for (std::size_t i = 0; pieces.size() < 3 * FileReplacement::kSpillBytes; ++i) {
        const std::size_t length = i % 7 == 6 ? FileReplacement::kSpillWriteBytes + 3 : 1 + i % 13;
        pieces.append(length, static_cast<char>('a' + i % 26));
    }
    // The replacement object is used again after its earlier commit, starting with a new begin.
    ASSERT_TRUE(r.begin("D:\\BIG.DMP", {}));
    // The same length sequence as above is recomputed so that the writes match the pieces exactly.
    for (std::size_t at = 0, i = 0; at < pieces.size(); ++i) {
        const std::size_t length = i % 7 == 6 ? FileReplacement::kSpillWriteBytes + 3 : 1 + i % 13;
        ASSERT_TRUE(r.write(pieces.data() + at, std::min(length, pieces.size() - at)));
        at += length;
    }
    ASSERT_TRUE(r.prepare());
    EXPECT_FALSE(r.unchanged());
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readFile(dir_ / "BIG.DMP"), pieces);
}

TEST_F(FileReplacementTest, BytesHeldInMemoryCanBeDroppedAndWrittenAgain) {
    dir_.write("FILES.IDX", "old bytes");
    FileReplacement r;
    ASSERT_TRUE(r.begin("D:\\FILES.IDX", {}));
    ASSERT_TRUE(r.write("half of the", 11));
    // Bytes still held in memory can be dropped, and writing starts over from nothing.
    ASSERT_TRUE(r.discardWritten());
    ASSERT_TRUE(r.write("new bytes", 9));
    ASSERT_TRUE(r.prepare());
    // discardWritten returns false once prepared, and again after commit, when no replacement is
    // active.
    EXPECT_FALSE(r.discardWritten()) << "prepared";
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readFile(dir_ / "FILES.IDX"), "new bytes");
    EXPECT_FALSE(r.discardWritten()) << "not active";

    // Once spilled, the bytes are on disk: they stay, and so does the hidden file.
    const std::string big(FileReplacement::kSpillBytes + 1, 'b');
    ASSERT_TRUE(r.begin("D:\\FILES.IDX", {}));
    ASSERT_TRUE(r.write(big.data(), big.size()));
    // Past kSpillBytes the bytes are already in the hidden file, so discarding is refused and the
    // written bytes are kept.
    EXPECT_FALSE(r.discardWritten());
    ASSERT_TRUE(r.prepare());
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readFile(dir_ / "FILES.IDX"), big);
}

TEST_F(FileReplacementTest, HeldOrReadOnlyOldFileRefusesAndStays) {
    dir_.write("HELD.DAT", "held");
    dir_.write("RO.DAT", "read-only");
    // Mode 0444 makes the old file read-only, which must be refused like a held one.
    fs::permissions(dir_ / "RO.DAT", fs::perms(0444));
    auto held = std::make_unique<HeldFile>("D:\\HELD.DAT", std::nullopt);
    ASSERT_TRUE(held->held());
    for (const char* path : {"D:\\HELD.DAT", "D:\\RO.DAT"}) {
        SCOPED_TRACE(path);
        FileFault fault;
        bool refused = false;
        ReplaceOptions options;
        // Only a few retries are allowed, so that the refusals come quickly.
        options.retries = 2;
        EXPECT_FALSE(replaceFile(path, std::string_view("new"), options, &fault, &refused));
        EXPECT_TRUE(refused);
        // The fault reports the path as the caller gave it, in its DOS form.
        EXPECT_EQ(fault.path, path);
    }
    EXPECT_EQ(readFile(dir_ / "RO.DAT"), "read-only");
    held.reset();  // Windows lets no one read it while it is held
    EXPECT_EQ(readFile(dir_ / "HELD.DAT"), "held");
}

TEST_F(FileReplacementTest, FailingWriteOrCloseLeavesTheOldFile) {
    for (const char* spec : {"write:A.IDX:1", "close:A.IDX:1", "open:A.IDX:2"}) {
        SCOPED_TRACE(spec);
        dir_.write("A.IDX", "old");
        ASSERT_TRUE(platform::armFaultsFromSpec(spec));
        FileFault fault;
        // refused starts as true so that the check below proves the call set it to false: a write
        // or close failure is not a refusal.
        bool refused = true;
        EXPECT_FALSE(replaceFile("D:\\A.IDX", std::string_view("new bytes"), {}, &fault, &refused));
        platform::clearFaults();
        EXPECT_FALSE(refused);
        EXPECT_EQ(readFile(dir_ / "A.IDX"), "old");
        EXPECT_FALSE(fs::exists(dir_ / ".A.IDX.new"));
        EXPECT_EQ(fault.path, "D:\\A.IDX");
        // Each injected failure must come with a reason in the fault.
        EXPECT_FALSE(fault.reason.empty());
    }
}

TEST_F(FileReplacementTest, FaultTextNamesPathActionAndReason) {
    dir_.write("A.DAT", "old");
    ASSERT_TRUE(platform::armFaultsFromSpec("write:A.DAT:1"));
    FileFault fault;
    EXPECT_FALSE(replaceFile("D:\\A.DAT", std::string_view("x"), {}, &fault));
    // The text is the path, the action and the reason, each separated by ": ".
    EXPECT_EQ(fault.text(), "D:\\A.DAT: cannot write: No space left on device");
}

TEST_F(FileReplacementTest, NotARegularFileIsNeverReplaced) {
    dir_.mkdir("FOLDER.DAT");
    FileFault fault;
    bool refused = true;
    // A folder under the name fails the replacement without counting as a refusal, and the folder
    // stays.
    EXPECT_FALSE(replaceFile("D:\\FOLDER.DAT", std::string_view("x"), {}, &fault, &refused));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(fs::is_directory(dir_ / "FOLDER.DAT"));
}

}  // namespace
}  // namespace tarnel
