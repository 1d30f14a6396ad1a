// tarnel-board: writes a board's .PRM and farea.dat from a plain text description.
//
//   tarnel-board DESCRIPTION            check the description, write nothing
//   tarnel-board DESCRIPTION PRM FAREA  write the .PRM and the farea.dat
//
// A description, line by line (blanks around keys and values do not count):
//
//   # a comment; so is a line that begins with ';'
//   [prm]
//   index = C:\MAX\            where MaxFiles.Idx, UniFiles.Idx, FileBase.Bsy go
//   farea = C:\MAX\FAREA       the file-area data file (tarnel forces ".DAT")
//   flags = disklookup         optional
//
//   [area UTILS]               one section per area, in farea.dat order
//   download = C:\FILES\UTILS\ required
//   upload = C:\FILES\UPLOAD\  optional, like list, text, flags and dateformat
//   list = C:\MAX\UTILS.BBS
//   text = Utilities
//   flags = disk listdate
//   dateformat = 1
//
// Every fault of the description is reported with its line number; nothing is
// written unless the whole description is sound. Exit codes: 0 ok, 1 usage,
// 2 bad description, 3 a file cannot be read or written.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_description.h"
#include "board/board_writer.h"

namespace tarnel::board {
namespace {

constexpr const char* kProgram = "tarnel-board";

enum class ExitCode : int { Ok = 0, Usage = 1, BadDescription = 2, FileError = 3 };

constexpr const char* kHelp =
    "Usage: tarnel-board DESCRIPTION [PRM FAREA]\n"
    "\n"
    "Reads a plain text description of a Maximus board and writes its .PRM file to\n"
    "PRM and its file-area data file to FAREA (host paths; missing folders are\n"
    "created). With DESCRIPTION alone it only checks the description.\n"
    "\n"
    "The description is made of sections, each a header line followed by\n"
    "'key = value' lines. Lines that begin with '#' or ';' are comments; blanks around\n"
    "keys and values do not count, and a value runs to the end of its line.\n"
    "\n"
    "  [prm]                  exactly once\n"
    "    index = DIR          folder of MaxFiles.Idx, UniFiles.Idx and FileBase.Bsy,\n"
    "                         with its trailing separator (required)\n"
    "    farea = FILE         the file-area data file; tarnel forces .DAT (required)\n"
    "    flags = WORDS        disklookup: areas that choose no lookup mode are looked\n"
    "                         up in their download folder\n"
    "\n"
    "  [area NAME]            one per area, in the order of farea.dat\n"
    "    download = DIR       the download folder, with its trailing separator (required)\n"
    "    upload = DIR         the upload folder\n"
    "    list = FILE          the area's list; empty: FILES.BBS in the download folder\n"
    "    text = TEXT          the area text stored with every file of the area\n"
    "    flags = WORDS        any of:\n"
    "                           disk         sizes and dates from the download folder\n"
    "                           nolookup     no sizes and dates\n"
    "                           listdate     sizes and dates from the list lines\n"
    "                           cd           slow medium (\"Type CD\")\n"
    "                           nonewtest    never selected by tarnel -n\n"
    "                           notcompiled  tarnel passes over the area\n"
    "    dateformat = N       dates of a listdate list: 0 mm-dd-yy (the default),\n"
    "                         1 dd-mm-yy, 2 yy-mm-dd, 3 yymmdd\n"
    "\n"
    "Paths are written as tarnel will read them: DOS paths (C:\\MAX\\), or Unix paths\n"
    "(/srv/bbs/max/) for a board run with no drive mapped; '/' and '\\' both separate.\n"
    "Flag words are separated by blanks or commas; words and section names may be in\n"
    "any case.\n"
    "\n"
    "Exit status: 0 ok, 1 wrong command line, 2 bad description, 3 a file cannot be\n"
    "read or written.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 message.c_str(), kProgram);
    return static_cast<int>(ExitCode::Usage);
}

std::optional<std::string> readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path + ": " + std::strerror(errno);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return "cannot read " + path;
    return std::nullopt;
}

int run(int argc, char** argv) {
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::fputs(kHelp, stdout);
            return static_cast<int>(ExitCode::Ok);
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + std::string(arg) + "'");
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.size() != 1 && paths.size() != 3) {
        return usageError(paths.empty() ? "no description given"
                                        : "expected DESCRIPTION, or DESCRIPTION PRM FAREA");
    }

    std::string text;
    if (std::optional<std::string> problem = readText(paths[0], text)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, problem->c_str());
        return static_cast<int>(ExitCode::FileError);
    }
    const BoardDescription reader = readBoardDescription(paths[0], text);
    for (const std::string& warning : reader.warnings)
        std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
    for (const std::string& error : reader.errors)
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    if (!reader.errors.empty()) {
        std::fprintf(stderr, "%s: nothing written\n", kProgram);
        return static_cast<int>(ExitCode::BadDescription);
    }

    const std::size_t areas = reader.areas.size();
    if (paths.size() == 1) {
        std::printf("%s: %zu area%s, ok\n", paths[0].c_str(), areas, areas == 1 ? "" : "s");
        return static_cast<int>(ExitCode::Ok);
    }
    const std::string prm = encodePrm(reader.prm);
    const std::string farea = encodeFareaDat(reader.areas);
    try {
        writeHostFile(paths[1], prm);
        std::printf("wrote %s\n", paths[1].c_str());
        writeHostFile(paths[2], farea);
        std::printf("wrote %s (%zu area%s)\n", paths[2].c_str(), areas, areas == 1 ? "" : "s");
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return static_cast<int>(ExitCode::FileError);
    }
    return static_cast<int>(ExitCode::Ok);
}

}  // namespace
}  // namespace tarnel::board

int main(int argc, char** argv) {
    return tarnel::board::run(argc, argv);
}
