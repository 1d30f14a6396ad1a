// tarnel-gen, the builder of synthetic boards for measuring: the same arguments give
// the same bytes, tarnel compiles what it builds into a base that checks clean, and
// its old global index is the one a full run over the board writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::readFile;
using tarnel::testing::RunOptions;
using tarnel::testing::runProgram;
using tarnel::testing::RunResult;
using tarnel::testing::TempDir;

const fs::path kGen = TARNEL_BUILD_DIR "/tarnel-gen";
const fs::path kInspect = TARNEL_BUILD_DIR "/tarnel-inspect";

const std::vector<std::string> kMixedBoard = {
    "--areas",   "9",     "--files",        "120", "--mix",        "list:1,disk:1,none:1",
    "--desc",    "5:200", "--continuation", "40",  "--disk-files", "sparse",
    "--missing", "10",    "--own-dir",      "20",  "--seed",       "3"};

RunResult generate(const fs::path& folder, std::vector<std::string> args) {
    RunOptions options;
    options.args = {folder.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return runProgram(kGen, options);
}

struct FileState {
    std::uintmax_t size;
    fs::file_time_type modified;
    std::string bytes;  // of files below a megabyte; the sparse ones hold only zeros
    friend bool operator==(const FileState&, const FileState&) = default;
};

// Every file of a folder, by relative path.
std::map<std::string, FileState> contents(const fs::path& folder) {
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), folder).string();
        if (name == "tarnel.env") continue;  // names the folder itself
        const std::uintmax_t size = entry.file_size();
        files[name] = {size, entry.last_write_time(),
                       size < (1u << 20) ? readFile(entry.path()) : std::string()};
    }
    return files;
}

// Runs tarnel over a generated board with its drive mapping and MAXIMUS.
RunResult compile(const fs::path& board, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.env = {
        {"TARNEL_DRIVE_C", board.string()}, {"MAXIMUS", "C:\\MAX\\MAX.PRM"}, {"TZ", "UTC0"}};
    return runProgram(TARNEL_BINARY, options);
}

TEST(GenTool, TheSameArgumentsGiveTheSameBoard) {
    TempDir dir;
    ASSERT_EQ(generate(dir / "one", kMixedBoard).exitCode, 0);
    ASSERT_EQ(generate(dir / "two", kMixedBoard).exitCode, 0);
    const auto one = contents(dir / "one");
    EXPECT_EQ(one, contents(dir / "two"));
    EXPECT_GT(one.size(), 9u * 3);  // configuration, lists and real files

    std::vector<std::string> otherSeed = kMixedBoard;
    otherSeed.back() = "4";
    ASSERT_EQ(generate(dir / "three", otherSeed).exitCode, 0);
    EXPECT_NE(readFile(dir / "one/FILES/A00000/FILES.BBS"),
              readFile(dir / "three/FILES/A00000/FILES.BBS"));
}

TEST(GenTool, ABoardCompilesIntoABaseThatChecksClean) {
    TempDir dir;
    const fs::path board = dir / "board";
    const RunResult made = generate(board, kMixedBoard);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("9 areas"), std::string::npos) << made.out;
    EXPECT_EQ(readFile(board / "tarnel.env"), "export TARNEL_DRIVE_C='" + board.string() +
                                                  "'\nexport MAXIMUS='C:\\MAX\\MAX.PRM'\n");

    const RunResult run = compile(board, {"-q", "-a"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("    9 area(s) Compiled OK."), std::string::npos) << run.out;

    RunOptions check;
    check.args = {"check"};
    for (int area = 0; area < 9; ++area) {
        check.args.push_back(
            (board / ("FILES/A0000" + std::to_string(area)) / "FILES.BBS").string());
    }
    check.args.insert(check.args.end(), {"--maxfiles", (board / "MAX/IDX/MaxFiles.Idx").string(),
                                         "--farea", (board / "MAX/FAREA.DAT").string()});
    check.env = {{"TARNEL_DRIVE_C", board.string()}};
    const RunResult checked = runProgram(kInspect, check);
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

TEST(GenTool, TheOldIndexIsWhatAFullRunIndexes) {
    TempDir dir;
    const fs::path board = dir / "board";
    std::vector<std::string> args = kMixedBoard;
    args.insert(args.end(), {"--old-index", std::to_string(9 * 120)});
    ASSERT_EQ(generate(board, args).exitCode, 0);
    const std::string old = readFile(board / "MAX/IDX/MaxFiles.Idx");
    ASSERT_EQ(old.size(), 9u * 120 * 16);

    ASSERT_EQ(compile(board, {"-q", "-a"}).exitCode, 0);
    EXPECT_EQ(readFile(board / "MAX/IDX/MaxFiles.Idx"), old);

    // A selective run over it replaces the selected area's entries by the same ones.
    ASSERT_EQ(compile(board, {"-q", "AREA00004"}).exitCode, 0);
    EXPECT_EQ(readFile(board / "MAX/IDX/MaxFiles.Idx"), old);
}

}  // namespace
}  // namespace tarnel
