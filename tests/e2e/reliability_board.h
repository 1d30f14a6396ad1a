// The board of the reliability tests: three areas of different lookup modes on
// drive D, optionally a fourth with a long list, and what the tests compare runs by:
// the bytes of every file of the board and the exact console report.
//
//   D:\MAX\MAX.PRM        index folder D:\IDX\, file-area data D:\MAX\FAREA(.DAT)
//   area 0 GAMES          disk lookup in D:\GAMES\, list D:\GAMES\FILES.BBS
//   area 1 TOOLS          sizes and dates from D:\TOOLS\FILES.BBS
//   area 2 TEXTS          no lookup, list D:\LISTS\TEXTS.BBS
//   area 3 BIG            (bigFiles > 0) no lookup, list D:\FULL\FILES.BBS
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/board_writer.h"
#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel::testing {

inline constexpr const char* kBoardContinuation = "Continuation: 31 ' '.\n\n";
inline constexpr const char* kBusyLine = "FileBase is BUSY: timeout in 15min\n";
// The busy lock file a run leaves behind, holding its marker, when the global
// indexes could not be written.
inline constexpr const char* kBusyLockLeft = "IDX/FileBase.BSY";
inline constexpr const char* kBusyMarkerText = "TARNEL\r\n";

// Host paths (relative to the board) of the files a compile run writes.
inline constexpr const char* kGamesDat = "GAMES/FILES.DAT";
inline constexpr const char* kGamesDmp = "GAMES/FILES.DMP";
inline constexpr const char* kGamesIdx = "GAMES/FILES.IDX";
inline constexpr const char* kToolsDat = "TOOLS/FILES.DAT";
inline constexpr const char* kToolsDmp = "TOOLS/FILES.DMP";
inline constexpr const char* kToolsIdx = "TOOLS/FILES.IDX";
inline constexpr const char* kTextsDat = "LISTS/TEXTS.DAT";
inline constexpr const char* kTextsDmp = "LISTS/TEXTS.DMP";
inline constexpr const char* kTextsIdx = "LISTS/TEXTS.IDX";
inline constexpr const char* kBigDat = "FULL/FILES.DAT";
inline constexpr const char* kBigDmp = "FULL/FILES.DMP";
inline constexpr const char* kBigIdx = "FULL/FILES.IDX";
inline constexpr const char* kMaxFiles = "IDX/MaxFiles.Idx";
inline constexpr const char* kUniFiles = "IDX/UniFiles.Idx";

inline const std::vector<const char*> kOutputFiles = {
    kGamesDat, kGamesDmp, kGamesIdx, kToolsDat, kToolsDmp, kToolsIdx,
    kTextsDat, kTextsDmp, kTextsIdx, kMaxFiles, kUniFiles,
};

struct BoardOptions {
    static BoardOptions withOldOutputs() {
        BoardOptions options;
        options.oldOutputs = true;
        return options;
    }

    int filesPerArea = 8;
    // Every output file exists before the run, with text of its own, so that a test
    // sees which ones a run left alone.
    bool oldOutputs = false;
    // Entries of the BIG area; 0 leaves the area out.
    int bigFiles = 0;
    // Called once the board's folders exist and before any file is written, e.g. to
    // mount a small file system on one of them.
    std::function<void(const std::filesystem::path& root)> prepare;
};

// Relative host path -> bytes, for every regular file under a folder.
using BoardFiles = std::map<std::string, std::string>;

class ReliabilityBoard {
  public:
    explicit ReliabilityBoard(const BoardOptions& options = {}) {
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
        const std::chrono::sys_seconds fixedDay{
            std::chrono::sys_days{std::chrono::year{2024} / 1 / 2}};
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

    const std::filesystem::path& root() const { return dir_.path(); }

    // A run over the board: drive D mapped to it, MAXIMUS naming its .PRM, all areas.
    RunOptions runOptions(std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                          std::vector<std::string> args = {"-a"}) const {
        RunOptions options;
        options.args = std::move(args);
        options.env = {{"TARNEL_DRIVE_D", root().string()}, {"MAXIMUS", "D:\\MAX\\MAX"}};
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.workingDirectory = root();
        options.timeout = std::chrono::seconds(120);
        return options;
    }

    BoardFiles files() const {
        BoardFiles result;
        for (const auto& item : std::filesystem::recursive_directory_iterator(root())) {
            if (!item.is_regular_file()) continue;
            result[item.path().lexically_relative(root()).generic_string()] = readFile(item.path());
        }
        return result;
    }

  private:
    static std::string number(int i) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d", i);
        return text;
    }

    TempDir dir_;
};

// True when a folder holds the busy lock file, in whatever case of A to Z: the
// program creates it as FileBase.BSY, another holder may have created FileBase.Bsy.
inline bool hasBusyLockFile(const std::filesystem::path& folder) {
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (name == "FILEBASE.BSY") return true;
    }
    return false;
}

// The console report of a run that gets to its summary: the banner, the
// continuation line, one line per area with its status word, the summary, and the
// line of a run-wide fault if there is one.
inline std::string expectedReport(const std::vector<std::pair<std::string, std::string>>& areas,
                                  const std::string& fault = "",
                                  const std::string& beforeAreas = "") {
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
inline std::vector<std::string> indexEntries(const std::string& bytes) {
    std::vector<std::string> entries;
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16)
        entries.push_back(bytes.substr(at, 16));
    return entries;
}

inline std::uint16_t entryArea(const std::string& entry) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[12]) |
                                      static_cast<unsigned char>(entry[13]) << 8);
}

inline std::uint16_t entryRecord(const std::string& entry) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[14]) |
                                      static_cast<unsigned char>(entry[15]) << 8);
}

// An index file without the entries of one area from a record number on: what an
// area that stopped at that record leaves of a complete index.
inline std::string withoutEntriesFrom(const std::string& index, std::uint16_t area,
                                      std::uint16_t firstRecord) {
    std::string result;
    for (const std::string& entry : indexEntries(index)) {
        if (entryArea(entry) == area && entryRecord(entry) >= firstRecord) continue;
        result += entry;
    }
    return result;
}

// UniFiles.Idx of a sorted MaxFiles.Idx: the first entry of every name.
inline std::string uniqueNames(const std::string& maxFiles) {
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
