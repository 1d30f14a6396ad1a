/*
 * Sets up a board under a temporary folder and runs the built program against it. The constructor
 * makes the folders for drives C and D, writes the .PRM and creates the index folder. Every DOS
 * path then goes through host() to a path under the temporary folder, and write, read, mkdir and
 * the other helpers all rely on it. runWith gives the program the same drive mapping through its
 * environment, so the program and the test see the same files. The free functions build the
 * expected bytes and console texts that tests compare a run with.
 */
#include "testing/board_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "testing/host.h"

namespace fs = std::filesystem;

namespace tarnel::testing {

BoardFixture::BoardFixture(fs::path program) : program_(std::move(program)) {
    // The drive folders come first, because host() maps C: and D: into them.
    temp_.mkdir("C");
    temp_.mkdir("D");
    writePrm(0);
    mkdir(kIndexDir);
}

void BoardFixture::writePrm(std::uint16_t prmFlags) const {
    board::PrmSpec spec;
    spec.prmFlags = prmFlags;
    spec.indexDir = std::string(kIndexDir);
    spec.fileAreaData = "C:\\MAX\\FAREA";
    write(std::string(kMaximus) + ".PRM", board::encodePrm(spec));
}

void BoardFixture::writeAreas(const std::vector<board::AreaSpec>& areas,
                              std::uint32_t signature) const {
    write(kFileAreaData, board::encodeFareaDat(areas, signature));
}

fs::path BoardFixture::host(std::string_view dosPath) const {
    // A drive letter and a colon are required. The letter is used as given, so any letter yields a
    // folder of that name.
    if (dosPath.size() < 2 || dosPath[1] != ':') {
        throw std::invalid_argument("not a path on a drive: " + std::string(dosPath));
    }
    fs::path path = temp_.path() / std::string(1, dosPath[0]);
    std::string_view rest = dosPath.substr(2);
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty()) path /= std::string(part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return path;
}

void BoardFixture::write(std::string_view dosPath, std::string_view bytes) const {
    board::writeHostFile(host(dosPath), bytes);
}

void BoardFixture::mkdir(std::string_view dosPath) const {
    fs::create_directories(host(dosPath));
}

std::string BoardFixture::read(std::string_view dosPath) const {
    return readFile(host(dosPath));
}

bool BoardFixture::exists(std::string_view dosPath) const {
    return fs::exists(host(dosPath));
}

std::vector<std::string> BoardFixture::names(std::string_view dosDir) const {
    std::vector<std::string> result;
    // directory_iterator throws when the folder is missing; the sort gives a fixed order whatever
    // order the host lists the names in.
    for (const fs::directory_entry& entry : fs::directory_iterator(host(dosDir))) {
        result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

void BoardFixture::setModified(std::string_view dosPath, const CalendarTime& when) const {
    setModified(dosPath, utcSeconds(when));
}

void BoardFixture::setModified(std::string_view dosPath, std::int64_t seconds) const {
    setFileTime(host(dosPath), seconds);
}

void BoardFixture::makeReadOnly(std::string_view dosPath) const {
    // Removes the write bits for owner, group and others and leaves the read bits as they were.
    fs::permissions(host(dosPath),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

RunResult BoardFixture::run(
    std::vector<std::string> args,
    std::vector<std::pair<std::string, std::optional<std::string>>> env) const {
    return runWith(program_, std::move(args), std::move(env));
}

RunResult BoardFixture::runWith(
    const std::filesystem::path& program, std::vector<std::string> args,
    std::vector<std::pair<std::string, std::optional<std::string>>> env) const {
    RunOptions options;
    options.args = std::move(args);
    // The caller's pairs are appended after these four defaults.
    options.env = {{"MAXIMUS", std::string(kMaximus)},
                   {"TARNEL_DRIVE_C", host("C:").string()},
                   {"TARNEL_DRIVE_D", host("D:").string()},
                   {"TZ", "UTC0"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    // Relative paths given to the program resolve in drive C's folder.
    options.workingDirectory = host("C:");
    options.timeout = std::chrono::seconds(60);
    return runProgram(program, options);
}

void expectCompiledArea(const BoardFixture& board, std::string_view listStem,
                        std::uint16_t areaNumber, const std::vector<ExpectedFile>& files,
                        std::string_view areaText, bool uniqueLineDmp) {
    SCOPED_TRACE("area files " + std::string(listStem));
    // Each file is compared as a hex dump, so a mismatch shows the differing bytes. The expected
    // index is built from the area number and the names in list order.
    const AreaBytes expected = expectedAreaFiles(files, areaText, uniqueLineDmp);
    std::vector<std::string> names;
    for (const ExpectedFile& file : files) names.push_back(file.name);
    const std::string stem(listStem);
    EXPECT_EQ(hexDump(board.read(stem + ".DAT")), hexDump(expected.dat));
    EXPECT_EQ(hexDump(board.read(stem + ".DMP")), hexDump(expected.dmp));
    EXPECT_EQ(hexDump(board.read(stem + ".IDX")),
              hexDump(expectedIndex(areaEntries(areaNumber, names))));
}

void expectGlobalIndex(const BoardFixture& board, const std::vector<ExpectedEntry>& entries) {
    EXPECT_EQ(hexDump(board.read(BoardFixture::kMaxFiles)), hexDump(expectedIndex(entries)))
        << "MaxFiles.Idx";
    EXPECT_EQ(hexDump(board.read(BoardFixture::kUniFiles)), hexDump(expectedUniqueIndex(entries)))
        << "UniFiles.Idx";
}

board::AreaSpec area(std::string name, std::string download, std::uint16_t flags,
                     std::string areaText) {
    board::AreaSpec spec;
    spec.name = std::move(name);
    spec.download = std::move(download);
    spec.flags = flags;
    spec.areaText = std::move(areaText);
    return spec;
}

std::string progress(std::string_view areaName, std::string_view status) {
    char line[128];
    // %-62.62s pads or cuts the name to exactly 62 characters. For example, "Uploads" gets 55
    // spaces, then one more space comes before the status; the 76 characters fit the buffer.
    std::snprintf(line, sizeof line, "\nProcessing: %-62.62s ", std::string(areaName).c_str());
    return line + std::string(status);
}

std::string quietError(std::string_view areaName) {
    char line[128];
    // The same 62-character field as in progress, with no status after it.
    std::snprintf(line, sizeof line, "\nError on %-62.62s", std::string(areaName).c_str());
    return line;
}

std::string quietSkip(std::string_view areaName) {
    char line[128];
    std::snprintf(line, sizeof line, "\nSkipping %-62.62s", std::string(areaName).c_str());
    return line;
}

std::string summary(const Counts& counts) {
    std::string text;
    char line[64];
    // A line with a zero count is left out unless always is set. For example, ok 3 and errors 0
    // give only "    3 area(s) Compiled OK.".
    auto add = [&](unsigned count, const char* what, bool always) {
        if (count == 0 && !always) return;
        std::snprintf(line, sizeof line, "%5u area(s) %s\n", count, what);
        text += line;
    };
    // Two newlines come before the first count.
    text += "\n\n";
    add(counts.ok, "Compiled OK.", true);
    add(counts.readOnly, "Read Only.", false);
    add(counts.writeProtected, "Write Protected.", false);
    add(counts.noFileList, "With No File List.", false);
    add(counts.notFound, "Not Found.", false);
    add(counts.errors, "Processed with Errors.", false);
    return text;
}

}  // namespace tarnel::testing
