// The example board of example/, set up and compiled the way scripts/example.sh
// does it: described with tarnel-board, compiled with tarnel, checked with
// tarnel-inspect. The board is there to show every lookup mode, so the test also
// holds each area to what its description promises.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::RunOptions;
using tarnel::testing::runProgram;
using tarnel::testing::RunResult;
using tarnel::testing::TempDir;

const fs::path kExample = TARNEL_SOURCE_DIR "/example";
const fs::path kBoardTool = TARNEL_BUILD_DIR "/tarnel-board";
const fs::path kInspect = TARNEL_BUILD_DIR "/tarnel-inspect";

// The date scripts/example.sh gives every file, in the zone it runs in (UTC).
constexpr const char* kFileDate = "2024-03-01 12:00:00";
const std::chrono::sys_seconds kFileTime =
    std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::hours{12};

const std::string kCompiled =
    std::string(testing::kBanner) + std::string(testing::kDefaultContinuation) +
    "\n"
    "Processing: UTILS                                                          Ok\n"
    "Processing: GAMES                                                          Ok\n"
    "Processing: DOCS                                                           Ok\n"
    "Processing: NEWS                                                           Ok\n"
    "Processing: ARCHIVE                                                        Ok\n"
    "Processing: CDROM                                                          Ok\n"
    "Processing: UPLOADS                                                        Ok\n"
    "\n"
    "    7 area(s) Compiled OK.\n";

// The .DAT files tarnel writes for the example, relative to drive C.
const std::vector<std::string> kAreaFiles = {
    "FILES/UTILS/FILES.DAT", "FILES/GAMES/FILES.DAT",   "MAX/LISTS/DOCS.DAT",
    "MAX/LISTS/NEWS.DAT",    "FILES/ARCHIVE/FILES.DAT", "FILES/UPLOAD/FILES.DAT",
};

// One record line of `tarnel-inspect dat`, taken apart.
struct Record {
    std::string flags;     // the flag word, e.g. 0x0003
    std::string size;      // decimal
    std::string modified;  // YYYY-MM-DD hh:mm:ss, or -
};

// The record of the given name in a `tarnel-inspect dat` listing. The name sits in
// a 12-column field, so names with blanks are found as well.
std::optional<Record> findRecord(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 20 || line.compare(0, 5, "  rec") == 0) continue;
        std::string field = line.substr(7, 12);
        field.erase(field.find_last_not_of(' ') + 1);
        if (field != name || line.compare(5, 2, "  ") != 0) continue;
        std::istringstream rest(line.substr(19));
        Record record;
        std::string flagWords, day, time;
        rest >> record.flags >> flagWords >> record.size >> day;
        if (day != "-") rest >> time;
        record.modified = day == "-" ? day : day + " " + time;
        return record;
    }
    return std::nullopt;
}

class ExampleBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy(kExample, board_.path(), fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(board_.path())) {
            if (entry.is_regular_file())
                fs::last_write_time(entry.path(), std::chrono::file_clock::from_sys(kFileTime));
        }
    }

    RunResult run(const fs::path& program, std::vector<std::string> args,
                  const fs::path& workingDirectory) const {
        RunOptions options;
        options.args = std::move(args);
        options.env = {{"TZ", "UTC0"},
                       {"TARNEL_DRIVE_C", (board_ / "drive-c").string()},
                       {"TARNEL_DRIVE_D", (board_ / "drive-d").string()},
                       {"MAXIMUS", "C:\\MAX\\MAX"}};
        options.workingDirectory = workingDirectory;
        return runProgram(program, options);
    }

    // Describes the board, makes drive D read-only like a CD-ROM, and compiles.
    RunResult describeAndCompile() const {
        const RunResult described =
            run(kBoardTool, {"board.txt", "drive-c/MAX/MAX.PRM", "drive-c/MAX/FAREA.DAT"},
                board_.path());
        EXPECT_EQ(described.exitCode, 0) << described.err;
        EXPECT_EQ(described.err, "");
        for (const auto& entry : fs::recursive_directory_iterator(board_ / "drive-d")) {
            fs::permissions(
                entry.path(),
                fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
        return run(TARNEL_BINARY, {"-a"}, board_ / "drive-c");
    }

    std::string listing(const std::string& dat) const {
        const RunResult listed = run(kInspect, {"dat", dat}, board_ / "drive-c");
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return listed.out;
    }

    std::string sizeOf(const std::string& relative) const {
        return std::to_string(fs::file_size(board_ / relative));
    }

    TempDir board_;
};

TEST_F(ExampleBoard, CompilesEveryAreaAndPassesTheChecks) {
    const RunResult compiled = describeAndCompile();
    EXPECT_EQ(compiled.out, kCompiled);
    EXPECT_EQ(compiled.err, "");
    EXPECT_EQ(compiled.exitCode, 0);

    std::vector<std::string> areasAndIndex = {"check"};
    areasAndIndex.insert(areasAndIndex.end(), kAreaFiles.begin(), kAreaFiles.end());
    areasAndIndex.insert(areasAndIndex.end(),
                         {"--maxfiles", "MAX/MaxFiles.Idx", "--farea", "MAX/FAREA.DAT"});
    const std::vector<std::string> uniqueIndex = {"check", "--maxfiles", "MAX/UniFiles.Idx",
                                                  "--farea", "MAX/FAREA.DAT"};
    for (const std::vector<std::string>& args : {areasAndIndex, uniqueIndex}) {
        SCOPED_TRACE(args[args.size() - 3]);
        const RunResult checked = run(kInspect, args, board_ / "drive-c");
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.err, "");
    }

    // Index-only CD area and the area not to compile: no files of their own...
    EXPECT_FALSE(fs::exists(board_ / "drive-d/UTILS/FILES.DAT"));
    EXPECT_FALSE(fs::exists(board_ / "drive-c/FILES/OLD/FILES.DAT"));
    // ...but the CD's files are in the global index, and the old area's are not.
    const RunResult index =
        run(kInspect, {"idx", "MAX/MaxFiles.Idx", "--farea", "MAX/FAREA.DAT"}, board_ / "drive-c");
    EXPECT_NE(index.out.find("ZIPTOOL.TXT       5       1  CDROM\n"), std::string::npos)
        << index.out;
    EXPECT_EQ(index.out.find("OLDFILE.TXT"), std::string::npos) << index.out;
}

TEST_F(ExampleBoard, EveryLookupModeGivesItsSizesAndDates) {
    ASSERT_EQ(describeAndCompile().exitCode, 0);

    struct Row {
        std::string dat;
        std::string name;
        Record expected;
    };
    const std::vector<Row> rows = {
        // Disk lookup: the download folder's size and date, the name in any case.
        {"FILES/UTILS/FILES.DAT",
         "ARCHIVER.TXT",
         {"0x0021", sizeOf("drive-c/FILES/UTILS/ARCHIVER.TXT"), kFileDate}},
        {"FILES/UTILS/FILES.DAT",
         "READ ME.TXT",
         {"0x0001", sizeOf("drive-c/FILES/UTILS/READ ME.TXT"), kFileDate}},
        {"FILES/UTILS/FILES.DAT",
         "NETCHECK.TXT",
         {"0x0031", sizeOf("drive-c/FILES/UTILS/NetCheck.TXT"), kFileDate}},
        {"FILES/UTILS/FILES.DAT", "LOSTFILE.ZIP", {"0x0003", "0", "-"}},
        // A name with its own folder, on the other drive.
        {"FILES/UTILS/FILES.DAT",
         "DISKCOPY.TXT",
         {"0x0001", sizeOf("drive-d/UTILS/DISKCOPY.TXT"), kFileDate}},
        // No mode of its own: the .PRM makes disk lookup the default.
        {"FILES/GAMES/FILES.DAT",
         "MAZE.TXT",
         {"0x0001", sizeOf("drive-c/FILES/GAMES/MAZE.TXT"), kFileDate}},
        // No lookup, although the file is there.
        {"MAX/LISTS/DOCS.DAT", "MANUAL.TXT", {"0x0001", "0", "-"}},
        {"MAX/LISTS/DOCS.DAT", "HISTORY.TXT", {"0x0001", "0", "-"}},
        // Sizes and dates from the list, month first, in either order.
        {"MAX/LISTS/NEWS.DAT", "NEWS2401.TXT", {"0x0001", "1432", "2024-01-15 00:00:00"}},
        {"MAX/LISTS/NEWS.DAT", "NEWS2402.TXT", {"0x0001", "1250", "2024-02-12 00:00:00"}},
        {"MAX/LISTS/NEWS.DAT", "NEWS2403.TXT", {"0x0001", "0", "-"}},
        // Day first; a flag word after the pair.
        {"FILES/ARCHIVE/FILES.DAT", "BBSLIST.TXT", {"0x0001", "20480", "1999-12-31 00:00:00"}},
        {"FILES/ARCHIVE/FILES.DAT", "FIDONEWS.TXT", {"0x0011", "3377", "1998-06-15 00:00:00"}},
        {"FILES/UPLOAD/FILES.DAT",
         "NEWTOOL.TXT",
         {"0x0001", sizeOf("drive-c/FILES/UPLOAD/NEWTOOL.TXT"), kFileDate}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dat + " " + row.name);
        const std::string listed = listing(row.dat);
        const std::optional<Record> record = findRecord(listed, row.name);
        ASSERT_TRUE(record.has_value()) << listed;
        EXPECT_EQ(record->flags, row.expected.flags);
        EXPECT_EQ(record->size, row.expected.size);
        EXPECT_EQ(record->modified, row.expected.modified);
    }

    // Continuation lines joined; the folder of a name kept apart.
    const std::string utils = listing("FILES/UTILS/FILES.DAT");
    EXPECT_NE(utils.find("       desc: How to pack and unpack the files of this area.\n"
                         "             Lines indented by 31 blanks continue the\n"
                         "             description of the file above them.\n"),
              std::string::npos)
        << utils;
    EXPECT_NE(utils.find("       dir:  D:\\UTILS\\\n"), std::string::npos) << utils;

    // Frames in CP437, comment lines, and the Ctrl-Z that ends a list give no entries.
    const std::vector<std::pair<std::string, std::uintmax_t>> recordCounts = {
        {"drive-c/FILES/UTILS/FILES.DAT", 6},   {"drive-c/FILES/GAMES/FILES.DAT", 3},
        {"drive-c/MAX/LISTS/DOCS.DAT", 3},      {"drive-c/MAX/LISTS/NEWS.DAT", 4},
        {"drive-c/FILES/ARCHIVE/FILES.DAT", 3}, {"drive-c/FILES/UPLOAD/FILES.DAT", 1},
    };
    for (const auto& [dat, records] : recordCounts) {
        SCOPED_TRACE(dat);
        EXPECT_EQ(fs::file_size(board_ / dat), records * 64);
    }
}

}  // namespace
}  // namespace tarnel
