#include "testing/reliability_board.h"

#include <chrono>
#include <cstdio>

#include "board/board_writer.h"
#include "support/ascii.h"

namespace tarnel::testing {

namespace {

std::string number(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", i);
    return text;
}

}  // namespace

ReliabilityBoard::ReliabilityBoard(const BoardOptions& options) {
    for (const char* folder : {"MAX", "IDX", "GAMES", "TOOLS", "TEXTS", "LISTS"}) {
        dir_.mkdir(folder);
    }
    if (options.bigFiles > 0) dir_.mkdir("FULL");
    if (options.prepare) options.prepare(dir_.path());

    board::PrmSpec prm;
    prm.indexDir = "D:\\IDX\\";
    prm.fileAreaData = "D:\\MAX\\FAREA";
    dir_.write("MAX/MAX.PRM", board::encodePrm(prm));

    std::vector<board::AreaSpec> areas(3);
    areas[0].name = "GAMES";
    areas[0].download = "D:\\GAMES\\";
    areas[0].areaText = "Games for DOS";
    areas[0].flags = board::kAreaDiskLookup;
    areas[1].name = "TOOLS";
    areas[1].download = "D:\\TOOLS\\";
    areas[1].areaText = "Tools";
    areas[1].flags = board::kAreaListSizeDate;
    areas[2].name = "TEXTS";
    areas[2].download = "D:\\TEXTS\\";
    areas[2].list = "D:\\LISTS\\TEXTS.BBS";
    areas[2].flags = board::kAreaNoLookup;
    if (options.bigFiles > 0) {
        board::AreaSpec big;
        big.name = "BIG";
        big.download = "D:\\FULL\\";
        big.areaText = std::string(60, 'a');
        big.flags = board::kAreaNoLookup;
        areas.push_back(big);
    }
    dir_.write("MAX/FAREA.DAT", board::encodeFareaDat(areas));

    // Download files with a fixed date, so that two boards compile alike.
    const std::chrono::sys_seconds fixedDay{std::chrono::sys_days{std::chrono::year{2024} / 1 / 2}};
    const auto fixedTime = std::chrono::file_clock::from_sys(fixedDay + std::chrono::hours{3});
    std::string games;
    std::string tools;
    std::string texts;
    for (int i = 1; i <= options.filesPerArea; ++i) {
        const std::string n = number(i);
        const std::string game = "GAME" + n + ".ZIP";
        games += game + "  Game number " + n + "\r\n";
        if (i % 3 == 0) games += std::string(31, ' ') + "with a second line\r\n";
        // The last game is listed but missing from the folder.
        if (i < options.filesPerArea) {
            const auto file = dir_.write("GAMES/" + game, std::string(100 * i, 'g'));
            std::filesystem::last_write_time(file, fixedTime);
        }
        tools += "TOOL" + n + ".ZIP  " + std::to_string(1000 * i) + " 01-" + n +
                 "-99  Tool number " + n + "\r\n";
        texts += "TEXT" + n + ".TXT  Text number " + n + "\r\n";
    }
    games += "README.TXT  About the games\r\n";
    tools += "README.TXT  About the tools\r\n";
    texts += "D:\\EXTRA\\README.TXT  About the texts\r\n";
    dir_.write("GAMES/FILES.BBS", games);
    dir_.write("TOOLS/FILES.BBS", tools);
    dir_.write("LISTS/TEXTS.BBS", texts);

    if (options.bigFiles > 0) {
        std::string big;
        for (int i = 0; i < options.bigFiles; ++i) {
            big += "BIG" + std::to_string(100000 + i) + ".ZIP  " + std::string(60, 'd') + "\n";
        }
        dir_.write("FULL/FILES.BBS", big);
    }

    if (options.oldOutputs) {
        for (const char* file : kOutputFiles) dir_.write(file, std::string("old ") + file);
    }
}

RunOptions ReliabilityBoard::runOptions(
    std::vector<std::pair<std::string, std::optional<std::string>>> env,
    std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"TARNEL_DRIVE_D", root().string()}, {"MAXIMUS", "D:\\MAX\\MAX"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.workingDirectory = root();
    options.timeout = std::chrono::seconds(120);
    return options;
}

BoardFiles ReliabilityBoard::files() const {
    BoardFiles result;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root())) {
        if (!item.is_regular_file()) continue;
        result[item.path().lexically_relative(root()).generic_string()] = readFile(item.path());
    }
    return result;
}

// True when a folder holds the busy lock file, in whatever case of A to Z: the
// program creates it as FileBase.BSY, another holder may have created FileBase.Bsy.
bool hasBusyLockFile(const std::filesystem::path& folder) {
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        if (upperAscii(name) == "FILEBASE.BSY") return true;
    }
    return false;
}

// The console report of a run that gets to its summary: the banner, the
// continuation line, one line per area with its status word, the summary, and the
// line of a run-wide fault if there is one.
std::string expectedReport(const std::vector<std::pair<std::string, std::string>>& areas,
                           const std::string& fault, const std::string& beforeAreas) {
    std::string out = std::string(kBanner) + kBoardContinuation + beforeAreas;
    std::map<std::string, unsigned> counts;
    for (const auto& [name, word] : areas) {
        char line[96];
        std::snprintf(line, sizeof line, "\nProcessing: %-62.62s ", name.c_str());
        out += line + word;
        ++counts[word];
    }
    char line[64];
    std::snprintf(line, sizeof line, "\n\n%5u area(s) Compiled OK.\n", counts["Ok"]);
    out += line;
    const std::pair<const char*, const char*> optional[] = {
        {"RO", "Read Only"},   {"WP", "Write Protected"},         {"Void", "With No File List"},
        {"Skip", "Not Found"}, {"Err!", "Processed with Errors"},
    };
    for (const auto& [word, text] : optional) {
        if (counts[word] == 0) continue;
        std::snprintf(line, sizeof line, "%5u area(s) %s.\n", counts[word], text);
        out += line;
    }
    return out + fault;
}

// The 16-byte entries of an index file.
std::vector<std::string> indexEntries(const std::string& bytes) {
    std::vector<std::string> entries;
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16)
        entries.push_back(bytes.substr(at, 16));
    return entries;
}

std::uint16_t entryArea(const std::string& entry) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[12]) |
                                      static_cast<unsigned char>(entry[13]) << 8);
}

std::uint16_t entryRecord(const std::string& entry) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[14]) |
                                      static_cast<unsigned char>(entry[15]) << 8);
}

// An index file without the entries of one area from a record number on: what an
// area that stopped at that record leaves of a complete index.
std::string withoutEntriesFrom(const std::string& index, std::uint16_t area,
                               std::uint16_t firstRecord) {
    std::string result;
    for (const std::string& entry : indexEntries(index)) {
        if (entryArea(entry) == area && entryRecord(entry) >= firstRecord) continue;
        result += entry;
    }
    return result;
}

// UniFiles.Idx of a sorted MaxFiles.Idx: the first entry of every name.
std::string uniqueNames(const std::string& maxFiles) {
    std::string result;
    std::string last;
    for (const std::string& entry : indexEntries(maxFiles)) {
        const std::string name = entry.substr(0, entry.find('\0') < 12 ? entry.find('\0') : 12);
        if (!result.empty() && name == last) continue;
        result += entry;
        last = name;
    }
    return result;
}

}  // namespace tarnel::testing
