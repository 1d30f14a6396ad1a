/*
 * Tests the DOS-style file layer: drive letters mapped onto host folders, case-blind path lookup,
 * status and listing, removal, opening under DOS sharing modes, buffered text and binary streams,
 * replacing a file through a hidden file beside it, the time zone generation counter and armed
 * faults. Most tests map a drive letter onto a TempDir with DriveMapping, call the layer with DOS
 * paths and then check the host tree directly through std::filesystem. Failures are judged through
 * the record lastError() returns, read right after the call that set it. Sharing tests hold an
 * open in a ChildProcess so that locks are seen from another process. Fault tests clear armed
 * faults before and after use so that no count leaks into the next test.
 */
#include "platform/dos_fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::ChildProcess;
using tarnel::testing::DriveMapping;
using tarnel::testing::HoldRequest;
using tarnel::testing::readFile;
using tarnel::testing::ScopedCwd;
using tarnel::testing::ScopedEnv;
using tarnel::testing::setEnvironment;
using tarnel::testing::TempDir;

// Builds an OpenRequest from the four fields the tests vary. Every other field keeps its default,
// and the tests rely on that default to take the path as a DOS path; a test that wants a host path
// sets form itself.
OpenRequest request(Access access, ShareMode share, bool create = false, bool truncate = false) {
    OpenRequest r;
    r.access = access;
    r.share = share;
    r.create = create;
    r.truncate = truncate;
    return r;
}

// Clears the write bit for owner, group and others and leaves the read and execute bits as they
// were. The layer then reports the file or folder as not writable and refuses to open such a file
// for writing.
void makeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// ---------------------------------------------------------------------------
// Drives and paths

TEST(LastErrorTest, ReasonsInTheSystemsWordsAndWhatCountsAsNotThere) {
    // Each row pairs an error record (code, error class, system error) with the text errorText
    // must give for it and with whether isNotThere counts its code as an absent name.
    const struct {
        LastError error;
        const char* text;
        bool notThere;
    } rows[] = {
        {{DosError::DiskFull, 1, 0}, "No space left on device", false},
        {{DosError::AccessDenied, 3, EROFS}, "Read-only file system", false},
        {{DosError::TooManyOpenFiles, 1, 0}, "Too many open files", false},
        {{DosError::SharingViolation, kErrorClassLocked, 0}, "Held by another process", false},
        {{DosError::FileNotFound, 8, 0}, "No such file or directory", true},
        {{DosError::PathNotFound, 8, ENOTDIR}, "Not a directory", true},
        {{DosError::InvalidDrive, 8, 0}, "No such drive", true},
    };
    // Only FileNotFound, PathNotFound and InvalidDrive count as not there. Disk full, access
    // denied, too many open files and a sharing violation are real failures, which callers must
    // not mistake for a missing name.
    for (const auto& r : rows) {
        // The reasons of a system error are the POSIX host's words (strerror).
        if (testing::kOnWindows && r.error.systemError != 0) continue;
        SCOPED_TRACE(r.text);
        // A nonzero system error supplies the text ahead of the DOS code: AccessDenied with EROFS
        // reads "Read-only file system", and PathNotFound with ENOTDIR reads "Not a directory".
        EXPECT_EQ(errorText(r.error), r.text);
        EXPECT_EQ(isNotThere(r.error.code), r.notThere);
    }
}

// A folder that cannot be listed hides whether a name is there in another case: the
// lookup fails instead of calling the name missing.
TEST(DriveTest, AnUnlistableFolderIsAFailureNotAMissingName) {
    // The file lies in a folder that the test then leaves with execute bits only, so a name inside
    // it can be reached but the folder cannot be read to match a name by case.
    TempDir dir;
    DriveMapping drive('D', dir.path());
    dir.write("LOCKED/files.bbs", "x");
    // The temp root gets every bit, so only LOCKED restricts anything.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "LOCKED", fs::perms::owner_exec | fs::perms::others_exec);
#if defined(_WIN32)
    GTEST_SKIP() << testing::kNoPosixOwners;
#else
    // Root lists any folder: the lookup runs in a child as an ordinary user.
    ChildProcess child([] {
        // Root ignores permission bits, so the child first drops to an unprivileged group and then
        // user; the group has to go first, because a process that is no longer root may not change
        // its group. Exit code 1 marks a failed drop.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 1;
        // FILES.BBS differs from files.bbs only in case, so finding it needs a listing of LOCKED;
        // any result here is the wrong answer and exits with 2.
        if (statPath("D:\\LOCKED\\FILES.BBS")) return 2;
        // The failed listing must surface as AccessDenied rather than a missing file.
        if (lastError().code != DosError::AccessDenied) return 3;
        return statPath("D:\\LOCKED\\files.bbs") ? 0 : 4;  // the exact name needs no listing
    });
    // Zero means every check in the child passed; any other value names the first check that
    // failed.
    EXPECT_EQ(child.ready(), 0);
    // Gives the owner its rights back so TempDir can remove the tree afterwards.
    fs::permissions(dir / "LOCKED", fs::perms::owner_all);
#endif
}

// A drive folder may come from a TARNEL_DRIVE_<letter> variable; C: falls back to the host root
// when its variable is unset, and any other unset letter has no folder.
TEST(DriveTest, MappingAndDefaults) {
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixHostMapping;
    TempDir dir;
    DriveMapping d('d', dir.path());
    // Clearing these variables for the test's span makes the defaults visible, whatever the
    // environment that runs the tests.
    ScopedEnv noC("TARNEL_DRIVE_C", std::nullopt);
    ScopedEnv noQ("TARNEL_DRIVE_Q", std::nullopt);
    EXPECT_EQ(driveFolder('D'), dir.path().string());
    // Drive letters match without case.
    EXPECT_EQ(driveFolder('d'), dir.path().string());
    EXPECT_EQ(driveFolder('C'), "/");
    EXPECT_FALSE(driveFolder('Q').has_value());
    // A character that is not a letter is never a drive.
    EXPECT_FALSE(driveFolder('1').has_value());
    EXPECT_FALSE(currentDirectory('Q').has_value());
    {
        // Trailing separators in the mapped folder are dropped, so "dir//" and "dir" name the same
        // drive folder.
        ScopedEnv slash("TARNEL_DRIVE_E", dir.path().string() + "//");
        EXPECT_EQ(driveFolder('E'), dir.path().string());
    }
}

TEST(DriveTest, HostPathLooksUpEveryComponentWithoutCase) {
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixNames;
    TempDir dir;
    dir.write("Lists/Files.Bbs", "x");
    dir.write("Lists/Sub Dir/new.txt", "x");
    dir.mkdir("Twins/ABC");
    dir.mkdir("Twins/Abc");
    dir.mkdir("Twins/abc");
    dir.mkdir("Pair/aBc");
    dir.mkdir("Pair/Abc");
    DriveMapping d('D', dir.path());
    ScopedEnv noQ("TARNEL_DRIVE_Q", std::nullopt);
    const std::string root = dir.path().string();

    // A row with no host path must be refused, and the refusal must set PathNotFound.
    struct Row {
        const char* dos;
        std::optional<std::string> host;
    };
    // Each component is matched without case against the entries of the folder found so far. An
    // exact match wins; otherwise the first match in byte order does, so "aBC" among ABC, Abc and
    // abc picks ABC, because 'A' sorts below 'a' and 'B' below 'b', and "ABC" among aBc and Abc
    // picks Abc. A component with no match is kept as typed, and every component after it is
    // passed on unchanged. "." and ".." are resolved and doubled separators collapse, but ".." may
    // not climb above the drive root.
    const std::vector<Row> rows = {
        {"D:\\Lists\\Files.Bbs", root + "/Lists/Files.Bbs"},  // exact
        {"d:\\LISTS\\FILES.BBS", root + "/Lists/Files.Bbs"},  // folder and file by case
        {"D:/lists/files.bbs", root + "/Lists/Files.Bbs"},    // '/' separates too
        {"D:\\LISTS\\SUB DIR\\NEW.TXT", root + "/Lists/Sub Dir/new.txt"},
        {"D:\\LISTS\\MISSING.TXT", root + "/Lists/MISSING.TXT"},  // kept as given
        {"D:\\Lists\\FILES.BBS", root + "/Lists/Files.Bbs"},      // only the name by case
        {"D:\\Lists\\MISSING.TXT", root + "/Lists/MISSING.TXT"},
        {"D:\\Lists\\Files.Bbs\\X", root + "/Lists/Files.Bbs/X"},  // below a file
        {"D:\\NOPE\\lists\\x", root + "/NOPE/lists/x"},  // nothing below a miss is looked up
        {"D:\\Twins\\abc", root + "/Twins/abc"},         // an exact hit wins
        {"D:\\TWINS\\aBC", root + "/Twins/ABC"},         // else the first in byte order
        {"D:\\PAIR\\ABC", root + "/Pair/Abc"},
        {"D:\\Lists\\.\\..\\LISTS\\\\FILES.BBS", root + "/Lists/Files.Bbs"},
        {"D:\\", root},
        {"D:\\..\\X", std::nullopt},  // above the root of the drive
        {"Q:\\X", std::nullopt},      // unmapped drive
        {"\\\\SERVER\\SHARE\\X", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dos);
        // hostPath gives the host path or nothing; it does not require that the final name exist.
        const auto host = hostPath(row.dos);
        EXPECT_EQ(host, row.host);
        if (!row.host) {
            EXPECT_EQ(lastError().code, DosError::PathNotFound);
        }
    }
}

// Checks that the listing of a folder, once read for a case lookup, never hides an entry added,
// removed or renamed since.
TEST(DriveTest, CaseLookupFollowsAFolderThatChangesAfterItWasRead) {
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixNames;
    TempDir dir;
    dir.write("Old/OTHER.TXT", "x");
    dir.mkdir("Old/Twin");
    dir.mkdir("Old/TWIN");
    DriveMapping d('D', dir.path());
    const std::string old = (dir / "Old").string();
    // A folder last changed long ago: its listing is kept between lookups.
    const auto age = [&] {
        fs::last_write_time(dir / "Old", fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    age();

    struct Step {
        std::function<void()> change;
        const char* dos;
        std::string host;
    };
    // The first two steps read the folder unchanged; the next three add NEW.TXT, remove TWIN so
    // Twin becomes the only match, and rename NEW.TXT to New.Txt, each of which must change the
    // answer.
    const std::vector<Step> steps = {
        {[] {}, "D:\\OLD\\new.txt", old + "/new.txt"},  // missing: kept as given
        {[] {}, "D:\\old\\twin", old + "/TWIN"},        // the first in byte order
        {[&] { dir.write("Old/NEW.TXT", "x"); }, "D:\\OLD\\new.txt", old + "/NEW.TXT"},
        {[&] { fs::remove(dir / "Old/TWIN"); }, "D:\\old\\twin", old + "/Twin"},
        {[&] { fs::rename(dir / "Old/NEW.TXT", dir / "Old/New.Txt"); }, "D:\\OLD\\NEW.txt",
         old + "/New.Txt"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.dos);
        step.change();
        // Ageing the folder after the change undoes the change in modification time, so a lookup
        // that checked the time alone would still see the old listing.
        age();  // even a listing aged again must not hide the change
        EXPECT_EQ(hostPath(step.dos), step.host);
        EXPECT_EQ(hostPath(step.dos), step.host);  // and the same from the kept listing
    }
}

// Both C: and E: hold the working directory; E:, mapped to the longer folder, is the current
// drive, and its current directory is the working directory's path below that folder.
TEST(DriveTest, CurrentDriveIsTheLongestMappedFolderHoldingTheWorkingDirectory) {
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixHostMapping;
    TempDir dir;
    dir.write("Board/Work/Lists/files.bbs", "x");
    DriveMapping c('C', dir.path());
    DriveMapping e('E', dir.path() / "Board");
    ScopedCwd cwd(dir.path() / "Board" / "Work");

    EXPECT_EQ(currentDrive(), 'E');
    EXPECT_EQ(currentDirectory('E'), "E:\\Work");
    // A drive that is not current has no record of where it stands, so it reports its root.
    EXPECT_EQ(currentDirectory('c'), "C:\\");  // another drive is at its root
    // Relative paths go against the working directory, rooted ones against the
    // current drive's root.
    EXPECT_EQ(hostPath("LISTS\\FILES.BBS"), (dir.path() / "Board/Work/Lists/files.bbs").string());
    EXPECT_EQ(hostPath("E:lists\\files.bbs"), (dir.path() / "Board/Work/Lists/files.bbs").string());
    EXPECT_EQ(hostPath("..\\WORK"), (dir.path() / "Board/Work").string());
    // A rooted path without a letter starts at the current drive's root, Board, and finds Work
    // there.
    EXPECT_EQ(hostPath("\\WORK"), (dir.path() / "Board/Work").string());
    // C:WORK is relative to C:'s current directory, its root; nothing there matches WORK, so the
    // name is kept as typed.
    EXPECT_EQ(hostPath("C:WORK"), (dir.path() / "WORK").string());  // C: is at its root
    {
        // With the working directory at the mapped folder itself, E: stands at its root.
        ScopedCwd root(dir.path() / "Board");
        EXPECT_EQ(currentDirectory('E'), "E:\\");
    }
}

// The working directory lies outside every mapped folder, so there is no current drive.
TEST(DriveTest, NoCurrentDriveWhenNoMappedFolderHoldsTheWorkingDirectory) {
    TempDir board;
    TempDir elsewhere;
    board.write("files.bbs", "x");
    elsewhere.write("files.bbs", "x");
    DriveMapping c('C', board.path());
    ScopedCwd cwd(elsewhere.path());
    EXPECT_FALSE(currentDrive().has_value());
    EXPECT_EQ(currentDirectory('C'), "C:\\");
    // A relative path and a rooted path without a letter both need a current drive; hostPath and
    // openFile must each refuse them with PathNotFound.
    for (const char* path : {"files.bbs", "\\files.bbs"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(hostPath(path).has_value());
        EXPECT_EQ(lastError().code, DosError::PathNotFound);
        EXPECT_FALSE(openFile(path, request(Access::Read, ShareMode::DenyNone)).valid());
        EXPECT_EQ(lastError().code, DosError::PathNotFound);
    }
    // A path that names its drive needs no current drive and opens as usual.
    EXPECT_TRUE(openFile("C:\\FILES.BBS", request(Access::Read, ShareMode::DenyNone)).valid());
}

// ---------------------------------------------------------------------------
// Status, listing, removal

TEST(StatTest, KindsWritableAndMissing) {
    // The rows cover a regular file, a read-only file, a folder, a read-only folder, a device, a
    // missing file, a missing folder and wildcards in the name and in a folder.
    TempDir dir;
    dir.write("Files/Data.Bin", "12345");
    dir.write("Files/ro.txt", "");
    dir.mkdir("Files/Sub");
    dir.mkdir("RoDir");
    makeReadOnly(dir / "Files/ro.txt");
    makeReadOnly(dir / "RoDir");
    DriveMapping d('D', dir.path());
    // E: maps onto /dev, so E:\NULL is the null device, reported as a writable device.
    DriveMapping e('E', "/dev");

    struct Row {
        const char* path;
        std::optional<FileKind> kind;
        bool writable;
        DosError error;
    };
    // Wildcards never match: '*' or '?' in the last component give FileNotFound, as a missing file
    // would, and one in a folder component gives PathNotFound.
    const std::vector<Row> rows = {
        {"D:\\FILES\\DATA.BIN", FileKind::Regular, true, DosError::None},
        {"D:\\files\\RO.TXT", FileKind::Regular, false, DosError::None},
        {"D:\\FILES\\SUB", FileKind::Directory, true, DosError::None},
        {"D:\\RODIR", FileKind::Directory, false, DosError::None},
        {"E:\\NULL", FileKind::Device, true, DosError::None},
        {"D:\\FILES\\NONE.BIN", std::nullopt, false, DosError::FileNotFound},
        {"D:\\NONE\\NONE.BIN", std::nullopt, false, DosError::PathNotFound},
        {"D:\\FILES\\*.BIN", std::nullopt, false, DosError::FileNotFound},
        {"D:\\FILES\\DATA.BI?", std::nullopt, false, DosError::FileNotFound},
        {"D:\\F*\\DATA.BIN", std::nullopt, false, DosError::PathNotFound},
    };
    for (const Row& row : rows) {
        // A folder's read-only attribute means nothing on Windows, and E: is /dev.
        if (testing::kOnWindows &&
            (std::string_view(row.path) == "D:\\RODIR" || row.path[0] == 'E'))
            continue;
        SCOPED_TRACE(row.path);
        const auto info = statPath(row.path);
        // ASSERT rather than EXPECT, since the branch below dereferences whichever optional the
        // row claims is filled.
        ASSERT_EQ(info.has_value(), row.kind.has_value());
        if (info) {
            EXPECT_EQ(info->kind, *row.kind);
            EXPECT_EQ(info->writable, row.writable);
        } else {
            EXPECT_EQ(lastError().code, row.error);
        }
    }
    const auto data = statPath("D:\\FILES\\DATA.BIN");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size, 5u);
}

// With PathForm::Host the string is a host path taken exactly: no case lookup, and '*' is an
// ordinary character in a name.
TEST(HostPathTest, AHostPathIsTakenAsItIsByStatOpenAndReplace) {
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixNames;
    TempDir dir;
    dir.write("Data*.Bin", "12345");
    DriveMapping d('D', dir.path());
    const std::string exact = (dir / "Data*.Bin").string();
    const std::string folded = (dir / "DATA*.BIN").string();

    const auto info = statPath(exact, PathForm::Host);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 5u);
    // DATA*.BIN differs from the file on disk only in case, so it is absent for a host path.
    EXPECT_FALSE(statPath(folded, PathForm::Host)) << "no lookup without case";
    EXPECT_EQ(lastError().code, DosError::FileNotFound);
    OpenRequest host = request(Access::Read, ShareMode::DenyNone);
    host.form = PathForm::Host;
    EXPECT_TRUE(openFile(exact, host).valid());
    EXPECT_FALSE(openFile(folded, host).valid());

    // Replaced at exactly that name, its hidden file beside it.
    const BesidePlace place = placeBeside(folded, BesideRules{PathForm::Host, false});
    ASSERT_TRUE(place.valid());
    FileHandle written = createBeside(place);
    ASSERT_TRUE(written.writeAll("new", 3));
    EXPECT_TRUE(fs::exists(dir / ".DATA*.BIN.new"));
    ASSERT_TRUE(finishBeside(written, nullptr));
    ASSERT_TRUE(moveBesideOver(place));
    EXPECT_EQ(readFile(dir / "DATA*.BIN"), "new");
    // The folded name is a new host entry, so the file whose name differs only in case keeps its
    // old bytes.
    EXPECT_EQ(readFile(dir / "Data*.Bin"), "12345");
}

TEST(HostPathTest, AFollowedLinkIsReplacedAtItsTarget) {
#if defined(_WIN32)
    GTEST_SKIP() << testing::kNoSymlinks;
#endif
    TempDir dir;
    TempDir elsewhere;
    elsewhere.write("REAL.BBS", "old");
    fs::create_symlink(elsewhere / "REAL.BBS", dir / "LINK.BBS");
    DriveMapping d('D', dir.path());

    // With the follow-link flag set, the place is the link's target, so the hidden file is made in
    // the target's folder.
    const BesidePlace place = placeBeside("D:\\LINK.BBS", BesideRules{PathForm::Dos, true});
    ASSERT_TRUE(place.valid());
    FileHandle written = createBeside(place);
    ASSERT_TRUE(written.writeAll("new", 3));
    EXPECT_TRUE(fs::exists(elsewhere / ".REAL.BBS.new"));
    ASSERT_TRUE(finishBeside(written, nullptr));
    ASSERT_TRUE(moveBesideOver(place));
    // The link stays a link and now reaches the new bytes.
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.BBS"));
    EXPECT_EQ(readFile(elsewhere / "REAL.BBS"), "new");
    // Only LINK.BBS is left in the link's folder, so no hidden file was made or left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// What a replacement asks of its old file at the place it looked up gives what statPath
// and openFile give for the path itself, whatever lies there.
TEST(HostPathTest, TheTargetOfAPlaceIsWhatThePathNames) {
    // Checks that statTarget and openTarget on a place give what statPath and openFile give for
    // the path itself, for each kind of target in the list below.
    TempDir dir;
    dir.write("Area/EXACT.DAT", "12345");
    dir.write("Area/lower.dat", "123");
    dir.mkdir("Area/FOLDER.DAT");
    if (!testing::kOnWindows) {
        fs::create_symlink(dir / "Area/EXACT.DAT", dir / "Area/LINK.DAT");
        fs::create_symlink(dir / "Area/GONE.DAT", dir / "Area/DANGLING.DAT");
    }
    DriveMapping d('D', dir.path());
    // The paths cover an exact name, a name stored in lower case, a missing file, a missing
    // folder, a folder, a name below a file and, off Windows, a link and a dangling link.
    std::vector<std::string> paths = {"D:\\AREA\\EXACT.DAT",  "D:\\AREA\\LOWER.DAT",
                                      "D:\\AREA\\NONE.DAT",   "D:\\NONE\\NONE.DAT",
                                      "D:\\AREA\\FOLDER.DAT", "D:\\AREA\\EXACT.DAT\\X"};
    if (!testing::kOnWindows) {
        paths.insert(paths.end(), {"D:\\AREA\\LINK.DAT", "D:\\AREA\\DANGLING.DAT"});
    }
    // Each path placed alone, and all of them together (one reading of AREA serves them).
    const std::vector<std::string_view> all(paths.begin(), paths.end());
    // placeBesideTogether fills one place per path, in the order of the paths, so this vector is
    // sized to match.
    std::vector<BesidePlace> together(all.size());
    // Placing all the paths at once must succeed or fail for each path just as placing it alone
    // does, links followed or not.
    for (const bool followLink : {false, true}) {
        placeBesideTogether(all, BesideRules{PathForm::Dos, followLink}, together);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const bool alone =
                placeBeside(paths[i], BesideRules{PathForm::Dos, followLink}).valid();
            EXPECT_EQ(together[i].valid(), alone) << paths[i];
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        for (const bool followLink : {false, true}) {
            for (const bool placedTogether : {false, true}) {
                SCOPED_TRACE(path + (followLink ? ", links followed" : "") +
                             (placedTogether ? ", placed together" : ""));
                BesidePlace place = placeBeside(path, BesideRules{PathForm::Dos, followLink});
                if (placedTogether) {
                    placeBesideTogether(all, BesideRules{PathForm::Dos, followLink}, together);
                    // The place made alone is replaced by the one made together; the vector is
                    // filled again on each pass, so an entry moved out earlier is never reused
                    // empty.
                    place = std::move(together[i]);
                }
                if (!place.valid()) {
                    // Without the follow-link flag every path gets a place, even a missing one;
                    // with it only the dangling link may fail.
                    EXPECT_TRUE(followLink) << "only a link that cannot be resolved has no place";
                    continue;
                }
                // The error is cleared before each call, so a code left by an earlier call cannot
                // make the two results agree by chance.
                clearLastError();
                const std::optional<HostFileInfo> byPath = statPath(path);
                const DosError pathError = lastError().code;
                clearLastError();
                const std::optional<HostFileInfo> atPlace = statTarget(place);
                EXPECT_EQ(atPlace.has_value(), byPath.has_value());
                EXPECT_EQ(lastError().code, pathError);
                if (atPlace && byPath) {
                    EXPECT_EQ(atPlace->kind, byPath->kind);
                    EXPECT_EQ(atPlace->size, byPath->size);
                    EXPECT_EQ(atPlace->writable, byPath->writable);
                    EXPECT_EQ(atPlace->modified, byPath->modified);
                }
                const OpenRequest read = request(Access::Read, ShareMode::DenyNone);
                const bool opened = openFile(path, read).valid();
                const DosError openError = lastError().code;
                // A path that does not open must fail at its place too, with the same error code.
                EXPECT_EQ(openTarget(place, read).valid(), opened);
                if (!opened) {
                    EXPECT_EQ(lastError().code, openError);
                }
            }
        }
    }
}

// listFiles reports regular files only, and sees a link by what it leads to: a link to a regular
// file is listed with its target's size, while the device link, the subfolder and names beginning
// with '.' are left out.
TEST(ListFilesTest, ListsNormalFilesOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << testing::kNoSymlinks;
#endif
    TempDir dir;
    dir.write("Area/ONE.ZIP", "1");
    dir.write("Area/two.long name.txt", "22");
    dir.write("Area/.hidden", "x");
    dir.write("Area/Sub/inner.zip", "x");
    dir.mkdir("Area/.hiddendir");
    fs::create_symlink("/dev/null", dir / "Area/DEVICE");
    fs::create_symlink(dir / "Area/ONE.ZIP", dir / "Area/LINK.ZIP");
    DriveMapping d('D', dir.path());

    std::vector<std::pair<std::string, std::uint64_t>> seen;
    ASSERT_TRUE(listFiles("D:\\AREA\\", [&](std::string_view name, const HostFileInfo& info) {
        EXPECT_EQ(info.kind, FileKind::Regular);
        seen.emplace_back(name, info.size);
    }));
    // The test sorts, since it relies on no particular order of callbacks.
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"LINK.ZIP", 1}, {"ONE.ZIP", 1}, {"two.long name.txt", 2}};
    EXPECT_EQ(seen, expected);

    // A missing folder makes listFiles return false with PathNotFound, and the callback never
    // runs.
    EXPECT_FALSE(listFiles("D:\\MISSING", [](std::string_view, const HostFileInfo&) { FAIL(); }));
    EXPECT_EQ(lastError().code, DosError::PathNotFound);
}

// removeFile deletes a plain writable file and refuses the rest: a name already gone gives
// FileNotFound, a read-only file and a folder give AccessDenied, and a wildcard matches nothing.
TEST(RemoveFileTest, DeletesOnlyWhatDosWouldDelete) {
    TempDir dir;
    dir.write("gone.txt", "x");
    dir.write("ro.txt", "x");
    dir.mkdir("Folder");
    makeReadOnly(dir / "ro.txt");
    DriveMapping d('D', dir.path());

    EXPECT_TRUE(removeFile("D:\\GONE.TXT"));
    EXPECT_FALSE(fs::exists(dir / "gone.txt"));

    struct Row {
        const char* path;
        DosError error;
    };
    for (const Row& row : std::vector<Row>{{"D:\\GONE.TXT", DosError::FileNotFound},
                                           {"D:\\RO.TXT", DosError::AccessDenied},
                                           {"D:\\FOLDER", DosError::AccessDenied},
                                           {"D:\\*.TXT", DosError::FileNotFound}}) {
        SCOPED_TRACE(row.path);
        EXPECT_FALSE(removeFile(row.path));
        EXPECT_EQ(lastError().code, row.error);
    }
    // The refused removal left the read-only file in place.
    EXPECT_TRUE(fs::exists(dir / "ro.txt"));
}

// ---------------------------------------------------------------------------
// Opening

TEST(OpenTest, RefusesFoldersAndReadOnlyFilesForWriting) {
    TempDir dir;
    dir.write("ro.dat", "keep");
    dir.write("rw.dat", "data");
    dir.mkdir("Folder");
    makeReadOnly(dir / "ro.dat");
    DriveMapping d('D', dir.path());
    DriveMapping e('E', "/dev");

    struct Row {
        const char* path;
        OpenRequest req;
        DosError error;  // None: the open succeeds
    };
    // A read-only file opens only for reading; any open with write access, including a create with
    // truncate, gives AccessDenied. A folder is refused for any open. A trailing separator after a
    // file name gives PathNotFound, and a create with an empty final name gives AccessDenied.
    const std::vector<Row> rows = {
        {"D:\\RO.DAT", request(Access::Read, ShareMode::DenyWrite), DosError::None},
        {"D:\\RO.DAT", request(Access::Write, ShareMode::DenyAll), DosError::AccessDenied},
        {"D:\\RO.DAT", request(Access::ReadWrite, ShareMode::DenyNone), DosError::AccessDenied},
        {"D:\\RO.DAT", request(Access::Write, ShareMode::DenyAll, true, true),
         DosError::AccessDenied},
        {"D:\\FOLDER", request(Access::Read, ShareMode::DenyNone), DosError::AccessDenied},
        {"D:\\FOLDER", request(Access::Write, ShareMode::DenyAll, true), DosError::AccessDenied},
        {"D:\\NONE.DAT", request(Access::Read, ShareMode::DenyNone), DosError::FileNotFound},
        {"D:\\NODIR\\NONE.DAT", request(Access::Write, ShareMode::DenyAll, true),
         DosError::PathNotFound},
        {"D:\\R?.DAT", request(Access::Read, ShareMode::DenyNone), DosError::FileNotFound},
        {"D:\\RW.DAT\\", request(Access::Read, ShareMode::DenyNone), DosError::PathNotFound},
        {"D:\\NEW\\", request(Access::Write, ShareMode::DenyAll, true), DosError::AccessDenied},
        {"D:\\RW.DAT", request(Access::ReadWrite, ShareMode::DenyAll), DosError::None},
        {"E:\\NULL", request(Access::Write, ShareMode::DenyAll, true, true), DosError::None},
        {"E:\\NULL", request(Access::Read, ShareMode::DenyWrite), DosError::None},
    };
    for (const Row& row : rows) {
        // E: is /dev; and Windows calls the empty name of "D:\NEW\" a path not found.
        if (testing::kOnWindows &&
            (row.path[0] == 'E' || std::string_view(row.path) == "D:\\NEW\\"))
            continue;
        SCOPED_TRACE(row.path);
        FileHandle handle = openFile(row.path, row.req);
        EXPECT_EQ(handle.valid(), row.error == DosError::None);
        if (!handle) {
            EXPECT_EQ(lastError().code, row.error);
            // None of these failures is a sharing conflict, so none may carry the locked error
            // class.
            EXPECT_NE(lastError().errorClass, kErrorClassLocked);
        }
    }
    // The refused truncating open left the read-only file's bytes untouched.
    EXPECT_EQ(readFile(dir / "ro.dat"), "keep");
}

TEST(OpenTest, CreateReusesAnEntryThatDiffersOnlyInCase) {
    TempDir dir;
    dir.write("Area/files.dat", "old contents");
    DriveMapping d('D', dir.path());

    // The stream's name matches files.dat only by case, so the existing entry is rewritten rather
    // than a second file created.
    Stream out = openStream("D:\\AREA\\FILES.DAT", StreamMode::WriteBinary, ShareMode::DenyAll);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.close());

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "Area"))
        names.push_back(entry.path().filename().string());
    // Exactly one entry remains, under its old spelling.
    EXPECT_EQ(names, std::vector<std::string>{"files.dat"});
    EXPECT_EQ(readFile(dir / "Area/files.dat"), "new");

    // A name with no match is created exactly as typed, empty, with owner write permission.
    FileHandle created =
        openFile("D:\\AREA\\NEW.BSY", request(Access::Write, ShareMode::DenyAll, true));
    ASSERT_TRUE(created);
    EXPECT_EQ(created.length(), 0u);
    EXPECT_TRUE(fs::exists(dir / "Area/NEW.BSY"));
    EXPECT_NE(fs::status(dir / "Area/NEW.BSY").permissions() & fs::perms::owner_write,
              fs::perms::none);
}

TEST(OpenTest, CreateWithoutTruncateKeepsContent) {
    TempDir dir;
    dir.write("lock.bsy", "content");
    DriveMapping d('D', dir.path());
    // Create without truncate opens the existing file as it is: its seven bytes stay.
    FileHandle handle = openFile("D:\\LOCK.BSY", request(Access::Write, ShareMode::DenyAll, true));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.length(), 7u);
    EXPECT_TRUE(handle.close());
    EXPECT_EQ(readFile(dir / "lock.bsy"), "content");
}

// ---------------------------------------------------------------------------
// Sharing modes against a second process

TEST(SharingTest, ModesAgainstAHolderInAnotherProcess) {
    TempDir dir;
    dir.write("shared.dat", "data");
    DriveMapping d('D', dir.path());
    const char* path = "D:\\SHARED.DAT";

    // Each row gives the holder's open, the second open and whether the second open is granted.
    struct Row {
        const char* name;
        OpenRequest holder;
        OpenRequest opener;
        bool granted;
    };
    const auto rd = [](ShareMode s) { return request(Access::Read, s); };
    const auto wr = [](ShareMode s) { return request(Access::Write, s); };
    const auto rw = [](ShareMode s) { return request(Access::ReadWrite, s); };
    const std::vector<Row> rows = {
        {"deny-all holder refuses a reader", wr(ShareMode::DenyAll), rd(ShareMode::DenyNone),
         false},
        {"deny-all holder refuses a deny-write reader", wr(ShareMode::DenyAll),
         rd(ShareMode::DenyWrite), false},
        {"deny-all holder refuses a writer", wr(ShareMode::DenyAll), wr(ShareMode::DenyNone),
         false},
        {"deny-write holder lets readers in", rd(ShareMode::DenyWrite), rd(ShareMode::DenyNone),
         true},
        {"deny-write holder lets deny-write readers in", rd(ShareMode::DenyWrite),
         rd(ShareMode::DenyWrite), true},
        {"deny-write holder refuses a writer", rd(ShareMode::DenyWrite), wr(ShareMode::DenyNone),
         false},
        {"deny-write holder refuses a read-write deny-write", rd(ShareMode::DenyWrite),
         rw(ShareMode::DenyWrite), false},
        {"deny-write holder refuses a deny-write writer", rd(ShareMode::DenyWrite),
         wr(ShareMode::DenyWrite), false},
        {"deny-write holder refuses deny-all", rd(ShareMode::DenyWrite), wr(ShareMode::DenyAll),
         false},
        {"deny-write holder refuses a deny-all reader", rd(ShareMode::DenyWrite),
         rd(ShareMode::DenyAll), false},
        // Windows refuses to deny all to a second open of a file open anywhere, as DOS
        // did; POSIX locks see only holders that deny something.
        {"deny-none holder is invisible", rd(ShareMode::DenyNone), wr(ShareMode::DenyAll),
         !testing::kOnWindows},
    };
    // The table shows a deny-all holder refusing every opener, and a deny-write holder admitting
    // readers that deny no more than writing while refusing any write access or any deny-all.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The holder is a child process; ready() gives 0 once it holds its open.
        ChildProcess holder(HoldRequest{path, row.holder});
        ASSERT_EQ(holder.ready(), 0);
        FileHandle opened = openFile(path, row.opener);
        EXPECT_EQ(opened.valid(), row.granted);
        if (!row.granted) {
            // A refusal caused by a holder is a sharing violation in the locked error class, never
            // a plain access error.
            EXPECT_EQ(lastError().code, DosError::SharingViolation);
            EXPECT_EQ(lastError().errorClass, kErrorClassLocked);
        }
        // Our own handle is dropped first, since a second open within this process conflicts too;
        // the reopen then tests only that the holder has gone.
        opened = FileHandle();
        holder.release();
        EXPECT_TRUE(openFile(path, row.opener).valid());  // free again once the holder is gone
    }
}

TEST(SharingTest, OwnHolderInAnotherOpenConflictsToo) {
    // Locks belong to the open file, not the process: a second open of our own
    // conflicts, and closing it does not drop the first open's lock.
    TempDir dir;
    dir.write("own.dat", "x");
    DriveMapping d('D', dir.path());
    FileHandle first = openFile("D:\\OWN.DAT", request(Access::Write, ShareMode::DenyAll));
    ASSERT_TRUE(first);
    EXPECT_FALSE(openFile("D:\\OWN.DAT", request(Access::Read, ShareMode::DenyNone)).valid());
    EXPECT_EQ(lastError().code, DosError::SharingViolation);
    // The refused open's handle was destroyed at once, yet the first open's lock still holds.
    EXPECT_FALSE(openFile("D:\\OWN.DAT", request(Access::Read, ShareMode::DenyNone)).valid());
    first.close();
    EXPECT_TRUE(openFile("D:\\OWN.DAT", request(Access::Read, ShareMode::DenyNone)).valid());
}

TEST(SharingTest, TruncatingOpenNeverEmptiesAHeldFile) {
    TempDir dir;
    dir.write("held.dat", "precious");
    DriveMapping d('D', dir.path());
    // The child holds the file with deny-write.
    ChildProcess holder(HoldRequest{"D:\\HELD.DAT", request(Access::Read, ShareMode::DenyWrite)});
    ASSERT_EQ(holder.ready(), 0);
    // Opening a write stream would truncate, and the refusal must come before any bytes are lost.
    EXPECT_FALSE(openStream("D:\\HELD.DAT", StreamMode::WriteBinary, ShareMode::DenyAll));
    EXPECT_EQ(lastError().code, DosError::SharingViolation);
    EXPECT_EQ(readFile(dir / "held.dat"), "precious");
}

TEST(SharingTest, HeldFileIsNotRemoved) {
    TempDir dir;
    dir.write("held.bsy", "");
    DriveMapping d('D', dir.path());
    // Each loop iteration takes a fresh holder, which goes when its ChildProcess leaves scope at
    // the end of the iteration.
    for (ShareMode share : {ShareMode::DenyAll, ShareMode::DenyWrite}) {
        ChildProcess holder(HoldRequest{
            "D:\\HELD.BSY",
            request(share == ShareMode::DenyAll ? Access::Write : Access::Read, share)});
        ASSERT_EQ(holder.ready(), 0);
        EXPECT_FALSE(removeFile("D:\\HELD.BSY"));
        EXPECT_EQ(lastError().code, DosError::SharingViolation);
        EXPECT_TRUE(fs::exists(dir / "held.bsy"));
    }
    // With no holder left, the same removal succeeds.
    EXPECT_TRUE(removeFile("D:\\HELD.BSY"));
}

// ---------------------------------------------------------------------------
// Streams

std::vector<std::string> readAllLines(const TempDir& dir, std::string_view bytes, StreamMode mode,
                                      std::size_t size, std::size_t bufferSize) {
    dir.write("lines.txt", bytes);
    Stream in = openStream("D:\\LINES.TXT", mode, ShareMode::DenyNone, bufferSize);
    EXPECT_TRUE(in);
    std::vector<std::string> lines;
    std::vector<char> buffer(size);
    // The loop ends only on a zero-length read at end of file or on error, so a zero-length read
    // elsewhere, such as at a Ctrl-Z, is kept as an empty line; guard bounds the loop if the
    // stream never reaches the end.
    for (int guard = 0; guard < 100; ++guard) {
        const std::size_t n = in.getLine(buffer.data(), buffer.size());
        if (n == 0 && (in.eof() || in.error())) break;
        // getLine must terminate what it stores, and the count it returns is the stored length.
        EXPECT_EQ(std::string(buffer.data()).size(), n);
        lines.emplace_back(buffer.data(), n);
    }
    return lines;
}

TEST(StreamTest, GetLineIsTheLineReadOfADosTextStream) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    struct Row {
        const char* name;
        std::string bytes;
        StreamMode mode;
        std::size_t size;
        std::vector<std::string> lines;  // "" stands for a read that stored nothing
    };
    // Text mode drops every CR; binary keeps them. A buffer of size n stores at most n - 1 bytes,
    // so size 8 cuts "ABCDEFGHIJ\n" into "ABCDEFG" and "HIJ\n". Dropped CRs do not count toward
    // the limit: "ABCDEF\r\r\r\n" still fits as "ABCDEF\n". In text mode a Ctrl-Z ends the current
    // read, the next read goes on after it, and in binary it is an ordinary byte.
    const std::vector<Row> rows = {
        {"lines with CR LF", "ONE\r\nTWO\r\n", StreamMode::ReadText, 80, {"ONE\n", "TWO\n"}},
        {"every CR dropped", "A\rB\r\r\nC", StreamMode::ReadText, 80, {"AB\n", "C"}},
        {"binary keeps CR", "A\r\nB", StreamMode::ReadBinary, 80, {"A\r\n", "B"}},
        {"cut at size - 1",
         "ABCDEFGHIJ\nK\n",
         StreamMode::ReadText,
         8,
         {"ABCDEFG", "HIJ\n", "K\n"}},
        {"CR does not count", "ABCDEF\r\r\r\nX", StreamMode::ReadText, 8, {"ABCDEF\n", "X"}},
        {"CR LF at the cut", "ABCDEF\r\nX\r\n", StreamMode::ReadText, 8, {"ABCDEF\n", "X\n"}},
        {"CR inside and at the end", "A\rB\r\n\r\r\n", StreamMode::ReadText, 80, {"AB\n", "\n"}},
        {"Ctrl-Z ends the read",
         "AB\x1a"
         "CD\nEF\n",
         StreamMode::ReadText,
         80,
         {"AB", "CD\n", "EF\n"}},
        {"Ctrl-Z first gives nothing",
         "\x1a"
         "AB\n",
         StreamMode::ReadText,
         80,
         {"", "AB\n"}},
        {"Ctrl-Z last", "AB\n\x1a", StreamMode::ReadText, 80, {"AB\n", ""}},
        {"binary Ctrl-Z is a byte",
         "A\x1a"
         "B\n",
         StreamMode::ReadBinary,
         80,
         {"A\x1a"
          "B\n"}},
        {"empty lines", "\n\r\n", StreamMode::ReadText, 80, {"\n", "\n"}},
        {"empty file", "", StreamMode::ReadText, 80, {}},
    };
    // Stream buffers of 1 and 3 bytes force CR LF pairs and Ctrl-Z bytes to straddle buffer
    // refills.
    for (std::size_t bufferSize : {std::size_t{1}, std::size_t{3}, kDefaultStreamBuffer}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", buffer " + std::to_string(bufferSize));
            EXPECT_EQ(readAllLines(dir, row.bytes, row.mode, row.size, bufferSize), row.lines);
        }
    }
}

TEST(StreamTest, SkipLineTreatsCtrlZAsAByte) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    dir.write("skip.txt",
              "AB\x1a"
              "CD\r\nEF\r\n");
    // A two-byte stream buffer makes the skip cross refills.
    Stream in = openStream("D:\\SKIP.TXT", StreamMode::ReadText, ShareMode::DenyNone, 2);
    char line[16];
    // skipLine passes the Ctrl-Z as an ordinary byte and stops after the first newline, so the
    // next line read is EF.
    in.skipLine();
    EXPECT_EQ(in.getLine(line, sizeof line), 3u);
    EXPECT_STREQ(line, "EF\n");
    in.skipLine();  // at the end: nothing happens
    EXPECT_EQ(in.getLine(line, sizeof line), 0u);
    EXPECT_TRUE(in.eof());
}

TEST(StreamTest, WritesAndReadsBinaryAcrossBufferBoundaries) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    std::string expected;
    // Multiplying by 7, which shares no factor with 256, makes the byte cycle through every value,
    // CR, LF and Ctrl-Z included, which binary mode must keep.
    for (int i = 0; i < 5000; ++i) expected += static_cast<char>(i * 7);
    {
        Stream out = openStream("D:\\OUT.DAT", StreamMode::WriteBinary, ShareMode::DenyAll, 16);
        ASSERT_TRUE(out);
        std::size_t pos = 0;
        // Chunks of 1, 15, 16, 17, 100 and 3 bytes against a 16-byte buffer fall under, at, just
        // over and many times over a buffer's size.
        for (std::size_t chunk : {1, 15, 16, 17, 100, 3}) {
            ASSERT_TRUE(out.write(expected.data() + pos, chunk));
            pos += chunk;
        }
        ASSERT_TRUE(out.write(expected.data() + pos, expected.size() - pos));
        EXPECT_FALSE(out.skip(1));  // a write stream does not read
        ASSERT_TRUE(out.close());
        EXPECT_FALSE(out.isOpen());
    }
    EXPECT_EQ(readFile(dir / "OUT.DAT"), expected);

    {
        // The lower-case name finds OUT.DAT by case and the write stream truncates it.
        Stream out = openStream("D:\\out.dat", StreamMode::WriteBinary, ShareMode::DenyAll);
        ASSERT_TRUE(out.put('z'));
        // the destructor flushes
    }
    EXPECT_EQ(readFile(dir / "OUT.DAT"), "z");
    dir.write("OUT.DAT", expected);

    Stream in = openStream("D:\\OUT.DAT", StreamMode::ReadBinary, ShareMode::DenyWrite, 16);
    ASSERT_TRUE(in);
    EXPECT_EQ(in.length(), expected.size());
    std::string got(10, '\0');
    ASSERT_EQ(in.read(got.data(), 10), 10u);
    EXPECT_EQ(got, expected.substr(0, 10));
    // After reading 10 and skipping 1000 the stream is at byte 1010, so the next 100 bytes are
    // expected[1010..1110).
    ASSERT_TRUE(in.skip(1000));
    got.assign(100, '\0');
    ASSERT_EQ(in.read(got.data(), 100), 100u);
    EXPECT_EQ(got, expected.substr(1010, 100));
    EXPECT_FALSE(in.write("x", 1));
    // At byte 1110, 3890 bytes remain, fewer than 5000, so the skip fails; afterwards a read gets
    // nothing and the stream is at end of file.
    EXPECT_FALSE(in.skip(expected.size()));  // not all there
    EXPECT_EQ(in.read(got.data(), 1), 0u);
    EXPECT_TRUE(in.eof());
}

TEST(StreamTest, WritingOverAFileLeavesExactlyTheBytesWritten) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    const std::string old(20000, 'o');
    const std::string longer(30000, 'n');
    struct Row {
        const char* name;
        std::string before;
        std::vector<std::string> writes;
        std::function<void(Stream&)> finish;
        std::string after;
    };
    const auto close = [](Stream& s) { EXPECT_TRUE(s.close()); };
    const auto destroy = [](Stream& s) { s = Stream(); };
    // A write stream truncates on open: the file ends up holding only what was written, whether
    // the stream was closed or destroyed, and holds nothing if nothing was written.
    const std::vector<Row> rows = {
        {"shorter, closed", old, {"new", " bytes"}, close, "new bytes"},
        {"shorter, destroyed", old, {"new"}, destroy, "new"},
        {"nothing written", old, {}, close, ""},
        {"longer", "abc", {longer}, close, longer},
        {"new file", "", {"fresh"}, close, "fresh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.before.empty()) {
            dir.write("AREA.DAT", row.before);
        } else {
            fs::remove(dir / "AREA.DAT");
        }
        Stream out = openStream("D:\\AREA.DAT", StreamMode::WriteBinary, ShareMode::DenyAll, 16);
        ASSERT_TRUE(out);
        for (const std::string& bytes : row.writes)
            ASSERT_TRUE(out.write(bytes.data(), bytes.size()));
        row.finish(out);
        EXPECT_EQ(readFile(dir / "AREA.DAT"), row.after);
    }

    // A failed write or close still leaves only what was written before it.
    clearFaults();
    // The first spec fails the third write on a file ending in .DAT; the second fails its first
    // close.
    for (const char* faults : {"write:.DAT:3", "close:.DAT:1"}) {
        SCOPED_TRACE(faults);
        dir.write("AREA.DAT", old);
        ASSERT_TRUE(armFaultsFromSpec(faults));
        Stream out = openStream("D:\\AREA.DAT", StreamMode::WriteBinary, ShareMode::DenyAll);
        ASSERT_TRUE(out);
        EXPECT_TRUE(out.write("ab", 2));
        EXPECT_TRUE(out.write("cd", 2));
        const bool third = out.write("ef", 2);
        // At least one of the third write and the close must fail; which one depends on the spec.
        EXPECT_FALSE(out.close() && third);
        clearFaults();
        // If the failed write never reported success, only the first four bytes remain; if it
        // succeeded and the close failed, all six were already written.
        EXPECT_EQ(readFile(dir / "AREA.DAT"), third ? "abcdef" : "abcd");
    }
}

// ---------------------------------------------------------------------------
// Time zone

TEST(TimeZoneTest, GenerationChangesExactlyWhenTzDoes) {
    // Both variables get back their values when the test ends.
    const ScopedEnv restoreTz("TZ", std::nullopt);
    const ScopedEnv restoreOther("TARNEL_TZ_TEST_OTHER", std::nullopt);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool changes;
    };
    // Only a change in TZ's value changes the generation: setting the same value or touching
    // another variable does not, while removing TZ and setting it again each count.
    const std::vector<Step> steps = {
        {"set", [] { setEnvironment("TZ", "EST5EDT"); }, true},
        {"set to the same value", [] { setEnvironment("TZ", "EST5EDT"); }, false},
        {"another variable added", [] { setEnvironment("TARNEL_TZ_TEST_OTHER", "1"); }, false},
        {"changed", [] { setEnvironment("TZ", "UTC0"); }, true},
        {"changed back", [] { setEnvironment("TZ", "EST5EDT"); }, true},
        {"another variable removed", [] { setEnvironment("TARNEL_TZ_TEST_OTHER", {}); }, false},
        {"removed", [] { setEnvironment("TZ", {}); }, true},
        {"still removed", [] { setEnvironment("TARNEL_TZ_TEST_OTHER", "2"); }, false},
        {"set again", [] { setEnvironment("TZ", "EST5EDT"); }, true},
    };
    std::uint64_t generation = timeZoneGeneration();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::uint64_t now = timeZoneGeneration();
        EXPECT_EQ(now != generation, step.changes);
        // Reading the generation has no effect on it: a second read with no change in between
        // gives the same number.
        EXPECT_EQ(timeZoneGeneration(), now);  // asking again changes nothing
        generation = now;
    }
#if !defined(_WIN32)
    // The C library follows: local time is Eastern Standard Time now.
    const std::time_t november2023 = 1700000000;
    std::tm local{};
    // tm_gmtoff counts seconds east of UTC, so five hours west is -18000.
    ASSERT_NE(localtime_r(&november2023, &local), nullptr);
    EXPECT_EQ(local.tm_gmtoff, -5 * 3600);
#endif
}

// ---------------------------------------------------------------------------
// Fault seam// ---------------------------------------------------------------------------
// Fault seam

TEST(FaultTest, ArmedFaultFailsExactlyTheNthOperation) {
    // armFault fails the nth matching operation, counting only files whose names end with the
    // suffix, compared without case: ".dmp" matches AREA.DMP.
    TempDir dir;
    DriveMapping d('D', dir.path());
    clearFaults();

    struct Row {
        FaultOp op;
        unsigned nth;
        DosError error;
    };
    for (const Row& row : std::vector<Row>{{FaultOp::Open, 2, DosError::AccessDenied},
                                           {FaultOp::Write, 3, DosError::DiskFull},
                                           {FaultOp::Close, 2, DosError::WriteFault}}) {
        // The operation is traced by its numeric value.
        SCOPED_TRACE(static_cast<int>(row.op));
        armFault(row.op, ".dmp", row.nth);
        std::vector<bool> results;
        // Four rounds with exactly one failing at the nth shows the fault fires once and then
        // disarms.
        for (int round = 1; round <= 4; ++round) {
            // Other files never count.
            Stream other = openStream("D:\\AREA.DAT", StreamMode::WriteBinary, ShareMode::DenyAll);
            ASSERT_TRUE(other.write("x", 1));
            ASSERT_TRUE(other.close());

            Stream out = openStream("D:\\AREA.DMP", StreamMode::WriteBinary, ShareMode::DenyAll);
            bool ok = out.isOpen();
            // Only the write row needs the stream open; in the other rows a failed open is itself
            // the result.
            if (row.op == FaultOp::Write) {
                ASSERT_TRUE(out);
                ok = out.write("y", 1);
            }
            // A stream that never opened counts as closed, so close is called only on an open one.
            const bool closed = !out.isOpen() || out.close();
            if (row.op == FaultOp::Close) ok = closed;
            if (!ok) {
                EXPECT_EQ(lastError().code, row.error);
            }
            results.push_back(ok);
        }
        clearFaults();
        std::vector<bool> expected(results.size(), true);
        // Every round succeeds except the nth.
        expected[row.nth - 1] = false;
        EXPECT_EQ(results, expected);
    }
}

TEST(FaultTest, HandleWritesAndClosesCountToo) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    clearFaults();
    // The names in the spec differ in case from the file and still match it.
    ASSERT_TRUE(armFaultsFromSpec("write:MaxFiles.Idx:2,close:maxfiles.idx:1"));
    FileHandle handle =
        openFile("D:\\MAXFILES.IDX", request(Access::Write, ShareMode::DenyAll, true));
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle.write("a", 1));
    // The failed write reports DiskFull but does not stop the next write.
    EXPECT_FALSE(handle.write("b", 1));
    EXPECT_EQ(lastError().code, DosError::DiskFull);
    EXPECT_TRUE(handle.write("c", 1));
    // A failed close reports WriteFault and still leaves the handle closed.
    EXPECT_FALSE(handle.close());
    EXPECT_EQ(lastError().code, DosError::WriteFault);
    EXPECT_FALSE(handle.valid());
    clearFaults();
    // Only the bytes whose writes succeeded reach the file.
    EXPECT_EQ(readFile(dir / "MAXFILES.IDX"), "ac");
}

TEST(FaultTest, SpecParsing) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    dir.write("x.prm", "x");
    struct Row {
        const char* spec;
        bool parses;
    };
    // A spec is comma-separated entries of operation, name and count. The count must be a positive
    // number, the name not empty and the operation one of open, write and close; a trailing comma
    // is rejected, and an empty spec parses to nothing.
    const std::vector<Row> rows = {
        {"open:.PRM:1", true},
        {"write:.DMP:3,close:MaxFiles.Idx:1", true},
        {"", true},
        {"open:.PRM", false},
        {"read:.PRM:1", false},
        {"open:.PRM:0", false},
        {"open:.PRM:x", false},
        {"open:.PRM:1,", false},
        {"open::1", false},
        {"open:.PRM:1,bogus", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.spec);
        clearFaults();
        EXPECT_EQ(armFaultsFromSpec(row.spec), row.parses);
        // Nothing of a text that does not parse is armed.
        const bool opened =
            openFile("D:\\X.PRM", request(Access::Read, ShareMode::DenyWrite)).valid();
        // Only a parsed spec opening with "open:.PRM" fails this first open of X.PRM.
        // "open:.PRM:1,bogus" is rejected as a whole, so its valid first entry is not armed and
        // the open succeeds.
        EXPECT_EQ(opened, !(row.parses && std::string_view(row.spec).starts_with("open:.PRM")));
    }
    // Clears what the last row armed, so no fault reaches later tests.
    clearFaults();
}

}  // namespace
}  // namespace tarnel::platform
