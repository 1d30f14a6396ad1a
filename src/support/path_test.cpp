#include "support/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/shared_open.h"
#include "testing/child_process.h"
#include "testing/host.h"
#include "testing/list_dialects.h"
#include "testing/retry_wait.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::DriveMapping;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;

void setModified(const fs::path& path, std::int64_t seconds) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

void makeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// ---------------------------------------------------------------------------
// String helpers

TEST(WildMatchTest, Table) {
    struct Row {
        const char* name;
        const char* pattern;
        int result;
    };
    const std::vector<Row> rows = {
        {"FILES", "FILES", 0},
        {"files", "FI?ES", 0},
        {"FILES", "FILES*", 0},
        {"FILES", "FILES.", 0},
        {"FILES", "FILES.*", 0},
        {"FILES", "FIL??", 0},
        {"FILES", "FILES??", 0},  // trailing '?' may match nothing
        {"FILES.NEW", "*.*", 0},
        {"FILES", "*.*", 0},
        {"AAB", "*AB", 1},  // the '*' stops at the first A and is not retried
        {"BAA", "*A", 1},
        {"FILES", "FILE", 1},
        {"FILE", "FILES", 1},
        {"", "*", 0},
        {"FILES", "", 1},
        {"", "", 0},
        {"MUSIC", "*ic", 0},  // the '*' scan compares without case too
        {"music", "*IC", 0},
        {"UPLOADS", "up*", 0},
        {"UPLOADS", "*LOAD*", 0},
        {"UPLOADS", "U?*S", 0},  // the '?' of a run consumes a character
        {"UP", "U??*", 0},       // ... while the name has any left
        {"FILES", "F*S", 0},
        {"FILES", "*Z", 1},
        {"FILES.NEW", "FILES.", 1},  // only a dot at the point where the loop ends is passed over
        {"FILES", "FILES..", 1},
        {"\xC4RGER", "\xE4RGER", 1},  // case is folded for A to Z only
        {"A.B", "A?B", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " ~ " + row.pattern);
        EXPECT_EQ(wildMatch(row.name, row.pattern), row.result);
    }
}

TEST(ExtensionTest, SetAndAddDefault) {
    struct Row {
        const char* path;
        const char* extension;
        const char* set;
        const char* added;
    };
    const std::vector<Row> rows = {
        {"FILES.BBS", ".IDX", "FILES.IDX", "FILES.BBS"},
        {"C:\\LISTS.D\\FILES", ".IDX", "C:\\LISTS.D\\FILES.IDX", "C:\\LISTS.D\\FILES.IDX"},
        {"MAX.300\\FAREA", ".DAT", "MAX.300\\FAREA.DAT", "MAX.300\\FAREA.DAT"},
        {"LIST.", ".IDX", "LIST.IDX", "LIST."},
        {"MAX", ".PRM", "MAX.PRM", "MAX.PRM"},
        {"MAX.CFG", ".PRM", "MAX.PRM", "MAX.CFG"},
        {"X:\\MAX\\FileBase.Bsy", ".BSY", "X:\\MAX\\FileBase.BSY", "X:\\MAX\\FileBase.Bsy"},
        {"X:\\MAX.DIR\\LOCK", ".BSY", "X:\\MAX.DIR\\LOCK.BSY", "X:\\MAX.DIR\\LOCK.BSY"},
        {"A.B.C", ".X", "A.B.X", "A.B.C"},
        {"A/B.C", ".X", "A/B.X", "A/B.C"},
        {"C:\\A.B/C\\D", ".X", "C:\\A.B/C\\D.X", "C:\\A.B/C\\D.X"},
        // '/' separates like '\\': a dot in a folder is no extension.
        {"/srv/bbs.d/max/farea", ".DAT", "/srv/bbs.d/max/farea.DAT", "/srv/bbs.d/max/farea.DAT"},
        {"MAX.300/FAREA", ".DAT", "MAX.300/FAREA.DAT", "MAX.300/FAREA.DAT"},
        {"C:\\A.B/C", ".X", "C:\\A.B/C.X", "C:\\A.B/C.X"},
        {"/srv/bbs.d/max/FileBase.Bsy", ".BSY", "/srv/bbs.d/max/FileBase.BSY",
         "/srv/bbs.d/max/FileBase.Bsy"},
        {"C:\\DIR.X\\", ".IDX", "C:\\DIR.X\\.IDX", "C:\\DIR.X\\.IDX"},
        {"", ".IDX", ".IDX", ".IDX"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string set = row.path;
        setExtension(set, row.extension);
        EXPECT_EQ(set, row.set);
        std::string added = row.path;
        addDefaultExtension(added, row.extension);
        EXPECT_EQ(added, row.added);
    }
}

TEST(NamePartTest, Table) {
    // A path splits at either separator; a name read from a list only at a backslash.
    struct Row {
        const char* path;
        const char* name;
        const char* listName;
    };
    const std::vector<Row> rows = {
        {"C:\\DIR\\FILE.ZIP", "FILE.ZIP", "FILE.ZIP"},
        {"C:FILE.ZIP", "FILE.ZIP", "FILE.ZIP"},
        {"C:\\DIR\\", "", ""},
        {"FILE.ZIP", "FILE.ZIP", "FILE.ZIP"},
        {"DIR/FILE.ZIP", "FILE.ZIP", "DIR/FILE.ZIP"},
        {"C:/DIR/FILE.ZIP", "FILE.ZIP", "/DIR/FILE.ZIP"},
        {"C:\\A/B\\C", "C", "C"},
        {"C:\\A\\B/C", "C", "B/C"},
        {"/srv/bbs/files/", "", "/srv/bbs/files/"},
        {"A:B:C", "B:C", "B:C"},  // the first colon
        {"C:\\A:B", "A:B", "A:B"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string_view path(row.path);
        EXPECT_EQ(path.substr(namePart(path)), row.name);
        EXPECT_EQ(path.substr(listNamePart(path)), row.listName);
    }
}

TEST(CopyBoundedTest, Table) {
    struct Row {
        std::size_t size;
        std::string_view source;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {1, "ABC", ""},    {3, "ABC", "AB"},
        {4, "ABC", "ABC"}, {8, "ABC", "ABC"},
        {8, "", ""},       {8, std::string_view("A\0B", 3), "A"},  // a C string ends at its NUL
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " " + std::string(row.source));
        std::vector<char> dest(row.size + 2, '#');
        const std::size_t end = copyBounded(std::span<char>(dest.data(), row.size), row.source);
        EXPECT_EQ(end, row.expected.size());
        EXPECT_EQ(std::string(dest.data(), end), row.expected);
        EXPECT_EQ(dest[end], '\0');
        EXPECT_EQ(dest[row.size], '#');  // nothing written beyond the size
    }
}

// ---------------------------------------------------------------------------
// fullPath and samePath

// A board: drive C at a temporary folder with the working directory C:\WORK\LISTS,
// drive D at another, drive Q unmapped.
class FullPathTest : public ::testing::Test {
  protected:
    FullPathTest()
        : c_('C', dir_.path() / "c"),
          d_('D', dir_.path() / "d"),
          q_("TARNEL_DRIVE_Q", std::nullopt) {
        dir_.mkdir("c/WORK/LISTS");
        dir_.mkdir("d");
        cwd_.emplace(dir_.path() / "c/WORK/LISTS");
    }

    TempDir dir_;
    DriveMapping c_;
    DriveMapping d_;
    ScopedEnv q_;
    std::optional<ScopedCwd> cwd_;
};

TEST_F(FullPathTest, Table) {
    const std::string n140(140, 'N');
    struct Row {
        std::string path;
        std::optional<std::string> full;
    };
    const std::vector<Row> rows = {
        {"", "C:\\WORK\\LISTS"},
        {"C:\\A\\..\\B", "C:\\B"},
        {"C:\\A\\B\\...\\C", "C:\\C"},
        {"C:\\A\\...\\B", std::nullopt},  // above the root
        {"C:\\..\\A", std::nullopt},
        {"C:\\A\\\\B", std::nullopt},  // empty component
        {"C:\\\\", std::nullopt},
        {"C:\\A\\.X", std::nullopt},  // a dot component that is not all dots
        {"C:\\A\\..X", std::nullopt},
        {"C:\\A\\", "C:\\A\\"},  // the trailing backslash is kept
        {"C:\\A\\..\\", "C:\\"},
        {"C:\\A\\.\\", "C:\\A\\"},
        {"C:\\A\\.", "C:\\A"},
        {"C:\\.", "C:\\"},
        {"C:\\", "C:\\"},
        {"\\\\SERVER\\SHARE\\DIR", "\\\\SERVER\\SHARE\\DIR"},
        {"\\\\SERVER\\..\\.X", "\\\\SERVER\\..\\.X"},  // network names are taken as they are
        {"c:\\files\\New", "c:\\files\\New"},          // letters keep their case
        // '/' separates like '\\'; the result has backslashes.
        {"C:\\A.B\\C/D", "C:\\A.B\\C\\D"},
        {"C:/A/../B", "C:\\B"},
        {"c:/files/New/", "c:\\files\\New\\"},
        {"C:/A//B", std::nullopt},
        {"C:\\A/\\B", std::nullopt},
        {"/FOO/", "C:\\FOO\\"},
        {"/", "C:\\"},
        {"../FOO", "C:\\WORK\\FOO"},
        {"C:A/B/", "C:\\WORK\\LISTS\\A\\B\\"},
        {"//SERVER/SHARE/DIR", "\\\\SERVER\\SHARE\\DIR"},
        {"\\/SERVER", "\\\\SERVER"},
        {"FOO", "C:\\WORK\\LISTS\\FOO"},
        {".", "C:\\WORK\\LISTS"},
        {".\\", "C:\\WORK\\LISTS\\"},
        {"..\\FOO", "C:\\WORK\\FOO"},
        {"...\\FOO", "C:\\FOO"},
        {"....\\FOO", std::nullopt},
        {"\\FOO", "C:\\FOO"},
        {"\\", "C:\\"},
        {"C:FOO", "C:\\WORK\\LISTS\\FOO"},  // drive-relative: the drive's current directory
        {"c:FOO\\..\\BAR", "C:\\WORK\\LISTS\\BAR"},
        {"C:", "C:\\WORK\\LISTS"},
        {"D:FOO", "D:\\FOO"},  // another drive is at its root
        {"D:", "D:\\"},
        {"d:..", std::nullopt},
        {"Q:FOO", std::nullopt},         // a drive that does not exist
        {"Q:\\FOO", "Q:\\FOO"},          // a rooted path makes no drive current
        {"C:\\" + n140, "C:\\" + n140},  // 143 characters fit
        {"C:\\" + n140 + "X", std::nullopt},
        {"C:\\" + n140 + "\\", std::nullopt},
        {"C:\\" + n140 + "X\\..", std::nullopt},  // the working buffer overflows on the way
        {"\\\\" + std::string(142, 'S'), std::nullopt},
        {"\\\\" + std::string(141, 'S'), "\\\\" + std::string(141, 'S')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(fullPath(row.path), row.full);
    }
}

TEST_F(FullPathTest, OutputSizeBelowTheBufferMustExceedTheLength) {
    struct Row {
        std::size_t size;
        bool fits;
    };
    for (const Row& row :
         std::vector<Row>{{6, true}, {5, false}, {0, false}, {144, true}, {1000, true}}) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(fullPath("C:\\AB", row.size).has_value(), row.fits);  // five characters
    }
}

TEST_F(FullPathTest, WorkingDirectoryTooLongForTheBuffer) {
    std::string deep = "c";
    for (int i = 0; i < 8; ++i) deep += "/" + std::string(20, 'D');
    dir_.mkdir(deep);
    ScopedCwd inside(dir_.path() / deep);
    EXPECT_FALSE(fullPath("").has_value());
    EXPECT_FALSE(fullPath("FOO").has_value());
    EXPECT_EQ(fullPath("C:\\FOO"), "C:\\FOO");
}

TEST_F(FullPathTest, NoCurrentDriveMeansNoRelativeFullPath) {
    TempDir elsewhere;
    ScopedCwd outside(elsewhere.path());
    EXPECT_FALSE(fullPath("").has_value());
    EXPECT_FALSE(fullPath("FOO").has_value());
    EXPECT_FALSE(fullPath("\\FOO").has_value());
    EXPECT_EQ(fullPath("C:FOO"), "C:\\FOO");
    EXPECT_EQ(fullPath("C:\\FOO"), "C:\\FOO");
}

TEST_F(FullPathTest, SamePath) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<Row> rows = {
        {"C:\\FILES\\NEW", "c:\\files\\new\\", true},
        {"C:\\FILES", "C:\\FILES\\NEW", false},
        {"C:\\", "C:", false},  // C: is C:\WORK\LISTS here
        {"D:\\", "D:", true},
        {"D:\\", "d:\\.", true},
        {"FOO", "C:\\WORK\\LISTS\\FOO", true},
        {"C:\\A\\..\\B", "c:\\b\\", true},
        {"C:\\A\\.X", "C:\\A\\.X", false},  // neither normalises
        {"Q:FOO", "Q:FOO", false},
        {"C:\\\xC4", "C:\\\xE4", false},  // only A to Z fold
        {"\\\\SRV\\SHARE\\", "\\\\srv\\share", true},
        {"/FILES/NEW/", "C:\\FILES\\NEW", true},
        {"c:/files/new", "C:\\FILES\\NEW\\", true},
        {"//SRV/SHARE/", "\\\\srv\\share", true},
        {"D:/FILES/", "C:/FILES/", false},
        {"C:\\FILES", "D:\\FILES", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " = " + row.b);
        EXPECT_EQ(samePath(row.a, row.b), row.same);
        EXPECT_EQ(samePath(row.b, row.a), row.same);
    }
    ScopedCwd root(dir_.path() / "c");
    EXPECT_TRUE(samePath("C:\\", "C:"));
}

// A board configured with Unix paths runs with no drive mapped: drive C is the
// host's / and the current drive, so a Unix path names the host path it spells.
TEST(UnixPathTest, NoDriveMappedMakesUnixPathsHostPaths) {
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixHostMapping;
    std::vector<std::unique_ptr<ScopedEnv>> unmapped;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        unmapped.push_back(
            std::make_unique<ScopedEnv>(std::string("TARNEL_DRIVE_") + letter, std::nullopt));
    }
    TempDir dir;
    dir.write("bbs.d/files/File.Zip", "12345");
    ScopedCwd cwd(dir.path());
    const std::string unix = dir.path().string();  // absolute, below /
    std::string dos = "C:" + unix;
    std::replace(dos.begin(), dos.end(), '/', '\\');

    EXPECT_EQ(fullPath(unix + "/bbs.d/files/"), dos + "\\bbs.d\\files\\");
    EXPECT_EQ(fullPath("bbs.d/files"), dos + "\\bbs.d\\files");
    EXPECT_TRUE(samePath(unix + "/bbs.d/files/", dos.substr(2) + "\\BBS.D\\FILES"));
    EXPECT_EQ(fileStatus(unix + "/bbs.d/files/"), FileStatus::IsDirectory | FileStatus::IsWritable);
    EXPECT_EQ(fileStatus(unix + "/bbs.d/files/file.zip"),
              FileStatus::IsFile | FileStatus::IsWritable);
    EXPECT_EQ(fileStatus(unix + "/bbs.d/files/file.zip/"), 0);
    EXPECT_EQ(fileStatus(unix + "/bbs.d/none/"), 0);
}

// ---------------------------------------------------------------------------
// fileStatus and fileDate on real folders

class FileStatusTest : public ::testing::Test {
  protected:
    FileStatusTest()
        : d_('D', dir_.path()),
          e_('E', "/dev"),
          tz_("TZ", "UTC0"),
          q_("TARNEL_DRIVE_Q", std::nullopt) {
        dir_.write("Dir/File.Zip", "12345");
        dir_.write("Dir/ro.txt", "");
        dir_.mkdir("RoDir");
        makeReadOnly(dir_ / "Dir/ro.txt");
        makeReadOnly(dir_ / "RoDir");
    }

    TempDir dir_;
    DriveMapping d_;
    DriveMapping e_;
    ScopedEnv tz_;
    ScopedEnv q_;
};

TEST_F(FileStatusTest, Table) {
    using namespace FileStatus;
    const std::string n139(139, 'N');
    dir_.write(n139 + "X", "");  // "D:\" and 140 characters: 143
    dir_.write(n139 + "XY", "");
    ScopedCwd cwd(dir_.path() / "Dir");
    struct Row {
        std::string path;
        int status;
    };
    const std::vector<Row> rows = {
        {"D:\\", IsDirectory | IsWritable},
        {"d:\\", IsDirectory | IsWritable},
        {"\\", IsDirectory | IsWritable},  // the current drive's root
        {"D:\\DIR", IsDirectory | IsWritable},
        {"D:\\DIR\\", IsDirectory | IsWritable},
        {"d:\\dir\\file.zip", IsFile | IsWritable},
        {"FILE.ZIP", IsFile | IsWritable},
        {"D:\\DIR\\FILE.ZIP\\", 0},  // a trailing backslash must name a directory
        {"D:/DIR/", IsDirectory | IsWritable},
        {"D:/", IsDirectory | IsWritable},
        {"/", IsDirectory | IsWritable},
        {"d:/dir/file.zip", IsFile | IsWritable},
        {"D:/DIR/FILE.ZIP/", 0},
        {"D:\\DIR\\RO.TXT", IsFile},
        {"D:\\RODIR\\", IsDirectory},
        {"E:\\NULL", IsDevice},
        {"E:\\NULL\\", IsDevice},
        {"", 0},
        {"D:\\DIR\\*.ZIP", 0},
        {"D:\\DIR\\FILE.ZI?", 0},
        {"D:\\DIR\\NONE.ZIP", 0},
        {"D:\\NONE\\FILE.ZIP", 0},
        {"Q:\\", 0},
        {"Q:\\FILE.ZIP", 0},
        {"D:\\" + n139 + "X", IsFile | IsWritable},
        {"D:\\" + n139 + "XY", 0},  // 144 characters: refused although it exists
    };
    for (const Row& row : rows) {
        // A folder's read-only attribute means nothing on Windows, and E: is /dev.
        if (testing::kOnWindows && (row.path.starts_with("D:\\RODIR") || row.path[0] == 'E')) {
            continue;
        }
        SCOPED_TRACE(row.path);
        EXPECT_EQ(fileStatus(row.path), row.status);
    }
}

TEST_F(FileStatusTest, InfoGivesDosTimesAndClampedSizes) {
    dir_.write("new.dat", "abc");
    dir_.write("old.dat", "");
    dir_.write("odd.dat", "");
    dir_.write("huge.dat", "");
    fs::resize_file(dir_ / "huge.dat", 5ull << 30);  // sparse
    setModified(dir_ / "new.dat", 981173106);        // 2001-02-03 04:05:06
    setModified(dir_ / "odd.dat", 981173107);
    setModified(dir_ / "old.dat", 86400);  // 1970: the DOS file system shows 1980-01-01
    struct Row {
        const char* path;
        std::uint32_t modified;
        std::uint32_t size;
    };
    const std::vector<Row> rows = {
        {"D:\\NEW.DAT", 981173106, 3},
        {"D:\\ODD.DAT", 981173106, 0},  // stamps hold even seconds
        {"D:\\OLD.DAT", 315532800, 0},
        {"D:\\HUGE.DAT", 0, 4294967295u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        FileInfo info{7, 7, 7, 7};
        EXPECT_EQ(fileStatus(row.path, &info), FileStatus::IsFile | FileStatus::IsWritable);
        EXPECT_EQ(info.created, 0u);
        EXPECT_EQ(info.second, 0u);
        if (row.size != 4294967295u) {
            EXPECT_EQ(info.modified, row.modified);
        }
        EXPECT_EQ(info.size, row.size);
        if (row.size != 4294967295u) {
            EXPECT_EQ(fileDate(row.path), row.modified);
        }
    }
    if (testing::kOnWindows) return;  // E: is /dev
    FileInfo device{7, 7, 7, 7};
    EXPECT_EQ(fileStatus("E:\\NULL", &device), FileStatus::IsDevice);
    EXPECT_EQ(device.modified, 7u);  // not filled for a device
}

TEST_F(FileStatusTest, FileDateFailures) {
    for (const char* path :
         {"D:\\NONE.DAT", "D:\\DIR", "D:\\DIR\\", "Q:\\X.DAT", "D:\\DIR\\*.ZIP", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fileDate(path), 0u);
    }
}

TEST_F(FileStatusTest, FileDateOfAHeldFile) {
    setModified(dir_ / "Dir/File.Zip", 981173106);
    const testing::ScopedRetryWait wait(60000);  // fileDate never waits, whatever the wait
    for (ShareMode share : {ShareMode::DenyAll, ShareMode::DenyWrite, ShareMode::DenyNone}) {
        SCOPED_TRACE(static_cast<int>(share));
        const auto access =
            share == ShareMode::DenyWrite ? platform::Access::Read : platform::Access::Write;
        ChildProcess holder(
            testing::HoldRequest{"D:\\DIR\\FILE.ZIP", {access, false, false, share}});
        ASSERT_EQ(holder.ready(), 0);
        const auto start = std::chrono::steady_clock::now();
        // Windows refuses the deny-write open of fileDate also to a file open for
        // writing that denies nothing, as DOS did; POSIX locks see only what is denied.
        const bool refused =
            share == ShareMode::DenyAll || (testing::kOnWindows && share == ShareMode::DenyNone);
        EXPECT_EQ(fileDate("D:\\DIR\\FILE.ZIP"), refused ? 0u : 981173106u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

// ---------------------------------------------------------------------------
// readLine

TEST(ReadLineTest, Table) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    struct Row {
        const char* name;
        std::string bytes;
        std::size_t size;
        std::vector<std::string> lines;  // until the first none
    };
    const std::vector<Row> rows = {
        {"size 8 cuts and skips the rest", "ABCDEFGHIJ\nKLM\n", 8, {"ABCDEFG", "KLM"}},
        {"exactly size - 1 with its line feed", "ABCDEFG\nH\n", 8, {"ABCDEFG", "H"}},
        {"six and a line feed fit", "ABCDEF\nH\n", 8, {"ABCDEF", "H"}},
        {"last line without line feed", "AB\nCD", 80, {"AB", "CD"}},
        {"CR LF", "AB\r\nCD\r\n", 80, {"AB", "CD"}},
        {"empty lines are lines", "\n\r\nX\n", 80, {"", "", "X"}},
        {"Ctrl-Z inside a line ends it",
         "AB\x1a"
         "CD\nEF\n",
         80,
         {"AB", "EF"}},
        {"Ctrl-Z first: no line",
         "\x1a"
         "AB\n",
         80,
         {}},
        {"Ctrl-Z as the last byte", "AB\r\n\x1a", 80, {"AB"}},
        {"Ctrl-Z in the discarded part", "ABCDEFGHIJ\x1aK\nL\n", 8, {"ABCDEFG", "L"}},
        {"empty stream", "", 80, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dir.write("list.bbs", row.bytes);
        Stream in = openSharedStream("D:\\LIST.BBS", StreamMode::ReadText, ShareMode::DenyNone, 0);
        ASSERT_TRUE(in);
        std::vector<char> buffer(row.size + 1, '#');
        std::vector<std::string> lines;
        while (const auto length = readLine(std::span<char>(buffer.data(), row.size), in)) {
            ASSERT_LT(*length, row.size);
            EXPECT_EQ(buffer[*length], '\0');
            lines.emplace_back(buffer.data(), *length);
            if (lines.size() > 10) break;
        }
        EXPECT_EQ(buffer[row.size], '#');
        EXPECT_EQ(lines, row.lines);
    }
}

// The lines of a list without Ctrl-Z as DOS text reads them, written down plainly:
// split at line feeds, carriage returns dropped, text cut at size - 1.
std::vector<std::string> expectedLines(const std::string& bytes, std::size_t size) {
    std::vector<std::string> lines;
    std::string line;
    bool pending = false;
    for (char c : bytes) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            pending = false;
        } else if (c != '\r') {
            if (line.size() < size - 1) line += c;
            pending = true;
        } else {
            pending = true;
        }
    }
    if (pending) lines.push_back(line);
    // A last "line" of nothing but carriage returns reads as nothing.
    if (!bytes.empty() && bytes.back() != '\n' && lines.back().empty()) lines.pop_back();
    return lines;
}

// Reads every list of the folder with readLine at several sizes and compares with
// the lines of its bytes. A list with a Ctrl-Z is passed over: the text stream ends
// lines there, which the reference does not model (the list reader's tests cover it).
void expectListsReadAsTheirLines(const fs::path& folder) {
    TempDir dir;
    DriveMapping d('D', dir.path());
    std::size_t lists = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = testing::readFile(entry.path());
        if (bytes.find('\x1a') != std::string::npos) continue;
        for (std::size_t size : {std::size_t{1024}, std::size_t{40}, std::size_t{2}}) {
            SCOPED_TRACE(entry.path().filename().string() + ", size " + std::to_string(size));
            dir.write("list.bbs", bytes);
            Stream in =
                openSharedStream("D:\\LIST.BBS", StreamMode::ReadText, ShareMode::DenyNone, 20);
            ASSERT_TRUE(in);
            std::vector<char> buffer(size);
            std::vector<std::string> lines;
            while (const auto length = readLine(buffer, in))
                lines.emplace_back(buffer.data(), *length);
            EXPECT_EQ(lines, expectedLines(bytes, size));
        }
        ++lists;
    }
    EXPECT_GT(lists, 0u);
}

TEST(ReadLineTest, ListDialectsReadAsTheirLines) {
    TempDir lists;
    testing::writeListDialects(lists.path());
    expectListsReadAsTheirLines(lists.path());
}

TEST(ReadLineTest, RealListsReadAsTheirLines) {
    const auto folder = testing::sharedListsFolder();
    if (!folder) GTEST_SKIP() << testing::kSharedListsUnset;
    expectListsReadAsTheirLines(*folder);
}

}  // namespace
}  // namespace tarnel
