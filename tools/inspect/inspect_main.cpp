// tarnel-inspect: shows and checks the file base that tarnel compiled.
//
//   tarnel-inspect dat AREA.DAT
//   tarnel-inspect idx INDEX [--farea FAREA.DAT]
//   tarnel-inspect check AREA... [--maxfiles MAXFILES.IDX --farea FAREA.DAT]
//
// Listings and the verdicts of check go to standard output, faults and errors to
// standard error. Exit codes: 0 ok, 1 usage, 2 fault found, 3 file cannot be read.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/base_checker.h"
#include "inspect/base_reader.h"

namespace tarnel::inspect {

using namespace format;

namespace {

// Prefix of every message written to standard error.
constexpr const char* kProgram = "tarnel-inspect";

constexpr const char* kHelp =
    "Usage: tarnel-inspect dat AREA\n"
    "       tarnel-inspect idx INDEX [--farea FAREA.DAT]\n"
    "       tarnel-inspect check AREA... [--maxfiles MAXFILES.IDX --farea FAREA.DAT]\n"
    "\n"
    "Shows and checks the file base that tarnel compiled. AREA is an area's .DAT or its\n"
    "list (FILES.BBS); the .DAT, .DMP and .IDX beside it are found by replacing the\n"
    "extension, in any case.\n"
    "\n"
    "Commands:\n"
    "  dat     list the records of an area: number, name, flags, size, modification and\n"
    "          creation time, then the description, directory and area text\n"
    "  idx     list the entries of an index file (an area's .IDX, MaxFiles.Idx or\n"
    "          UniFiles.Idx): number, name, area number, record number\n"
    "  check   check each area's .DAT, .DMP and .IDX against each other; with --maxfiles\n"
    "          and --farea, also check that every entry of the global index points at a\n"
    "          record of the same name in its area's .DAT and that the index is sorted\n"
    "\n"
    "Options:\n"
    "  --farea PATH     the board's farea.dat: area names for idx, the areas for check\n"
    "  --maxfiles PATH  the global index to check (MaxFiles.Idx or UniFiles.Idx)\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "Paths on the command line are host paths. The DOS paths inside farea.dat are mapped\n"
    "to host folders by the variables TARNEL_DRIVE_<L>, as tarnel maps them (drive C is\n"
    "/ unless TARNEL_DRIVE_C says otherwise, so that Unix paths name themselves when no\n"
    "drive is mapped); '/' and '\\' both separate.\n"
    "\n"
    "Exit status:\n"
    "  0  all is well\n"
    "  1  wrong command line\n"
    "  2  a fault was found (the message names the first one)\n"
    "  3  a file cannot be read\n";

// What parse gathers. The first word that is not an option is the command and later words are
// paths; a repeated option keeps its last value.
struct CommandLine {
    bool help = false;
    std::string command;
    std::vector<std::string> paths;
    std::optional<std::string> farea;
    std::optional<std::string> maxfiles;
};

// The command line, or the text of what is wrong with it.
std::optional<std::string> parse(int argc, char** argv, CommandLine& out) {
    // After "--" every argument, even one starting with '-', counts as the command or a path.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" is too short to be an option and is taken as a word.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (out.command.empty())
                out.command = arg;
            else
                out.paths.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string> value;
        // Only long options take the "--name=value" form. "--farea=" gives an empty path rather
        // than taking the next argument.
        if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = std::string(arg.substr(eq + 1));
        }
        std::optional<std::string>* target = nullptr;
        if (name == "--farea") target = &out.farea;
        if (name == "--maxfiles") target = &out.maxfiles;
        // Any other dash word, single-dash forms such as "-farea" included, is refused with the
        // argument as given.
        if (target == nullptr) return "unknown option '" + std::string(arg) + "'";
        if (!value) {
            // An option given as the last argument has no value to take.
            if (i + 1 >= argc) return "option '" + std::string(name) + "' needs a path";
            value = argv[++i];
        }
        *target = std::move(*value);
    }
    // Once help is asked for, the rest of the command line is not judged, so "--help" with a bad
    // command still shows the help.
    if (out.help) return std::nullopt;
    if (out.command.empty()) return "no command given (dat, idx or check)";
    if (out.command == "dat" || out.command == "idx") {
        if (out.paths.size() != 1) return out.command + " takes exactly one path";
        if (out.maxfiles) return "--maxfiles belongs to check";
        if (out.command == "dat" && out.farea) return "--farea belongs to idx and check";
        return std::nullopt;
    }
    if (out.command == "check") {
        // The two options come both or neither. check relies on this when it dereferences cl.farea
        // whenever maxfiles is set.
        if (out.maxfiles.has_value() != out.farea.has_value())
            return "check takes --maxfiles and --farea together";
        // check with only --maxfiles and --farea is accepted and checks just the global index.
        if (out.paths.empty() && !out.maxfiles) return "check needs an area or --maxfiles";
        return std::nullopt;
    }
    return "unknown command '" + out.command + "'";
}

// Prints the message to standard error and turns the problem's code into the exit status.
int report(const Problem& problem) {
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.message.c_str());
    return static_cast<int>(problem.code);
}

// Prints one text of a record after its label; lines after the first are indented
// to the text column. No line ends in blanks.
void printText(const char* label, std::string_view text) {
    // The label starts in column 7 and the text in column 13. "desc:" gives 12 characters, which
    // are padded to 13; later lines get 13 blanks.
    std::string indent = "       " + std::string(label);
    indent.resize(13, ' ');
    for (;;) {
        std::size_t end = text.find('\n');
        // printable without escapeHigh lets CP437 bytes through untouched.
        std::string line = indent + printable(text.substr(0, end));
        // On a line of blanks only, find_last_not_of gives npos and npos + 1 wraps to 0, so the
        // whole line is erased and an empty line is printed.
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
        // A text that ends in a line feed therefore prints one more, empty, line.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        indent.assign(13, ' ');
    }
}

int listDat(const std::string& path) {
    AreaFiles files = areaFiles(path);
    std::vector<std::uint8_t> dat, dmp;
    // Both files must read and the .DMP header must pass before any line is printed.
    if (auto p = loadFile(files.dat, dat)) return report(*p);
    if (auto p = loadFile(files.dmp, dmp)) return report(*p);
    const std::string datName = files.dat.string();
    const std::string dmpName = files.dmp.string();
    if (auto p = checkDmpHeader(dmp, dmpName)) return report(*p);

    std::printf("%5s  %-12s  %-18s %10s  %-19s  %s\n", "rec", "name", "flags", "size", "modified",
                "created");
    // Integer division drops a trailing partial record, which is not listed; checkWhole reports it
    // only after the whole records have been shown.
    const std::size_t records = dat.size() / kFileRecordSize;
    for (std::size_t r = 0; r < records; ++r) {
        // Each record is checked before it is decoded and printed. Standard output is flushed
        // first, so the listing so far comes before the message on standard error.
        if (auto p = checkRecord(dat, dmp, r, datName, dmpName)) {
            std::fflush(stdout);
            return report(*p);
        }
        const FileRecord rec = decodeRecord(dat, r);
        std::printf("%5zu  %-12s  %s %10u  %-19s  %s\n", r, nameText(rec.name).c_str(),
                    flagsText(rec.flags).c_str(), static_cast<unsigned>(rec.size),
                    stampText(rec.modified).c_str(), stampText(rec.created).c_str());
        printText("desc:", dmpText(dmp, rec.descriptionOffset).text);
        // Only the directory text is optional. A zero offset leaves its line out, while the
        // description and area text are always printed.
        if (rec.directoryOffset != 0) printText("dir:", dmpText(dmp, rec.directoryOffset).text);
        printText("area:", dmpText(dmp, rec.areaTextOffset).text);
    }
    std::fflush(stdout);
    if (auto p = checkWhole(dat, kFileRecordSize, datName, "record")) return report(*p);
    return 0;
}

// The area name that farea.dat gives for an entry's area number.
std::string areaNameOf(const FileAreaData& farea, std::uint16_t number) {
    // The deleted marker is tested before the range test, so it gets its own text whatever its
    // value.
    if (number == kDeletedArea) return "(deleted entry)";
    if (number >= farea.areas.size()) return "(no such area)";
    const AreaRecord& area = farea.areas[number];
    // A name offset outside the area's heap gives a marker text instead of ending the listing.
    if (area.notAnArea()) return "(not a file area)";
    std::optional<std::string> name = area.heapString(area.nameOffset);
    return name ? printable(*name) : "(name outside the heap)";
}

int listIdx(const std::string& path, const std::optional<std::string>& fareaPath) {
    std::optional<FileAreaData> farea;
    // farea.dat is read before the index, so a bad one ends the command before any line is
    // printed.
    if (fareaPath) {
        farea.emplace();
        if (auto p = loadFileAreaData(*fareaPath, *farea)) return report(*p);
    }
    std::vector<std::uint8_t> idx;
    if (auto p = loadFile(path, idx)) return report(*p);

    // The area name column appears only when --farea was given.
    std::printf("%7s  %-12s  %5s  %6s%s\n", "entry", "name", "area", "record",
                farea ? "  area name" : "");
    const std::size_t entries = idx.size() / kIndexEntrySize;
    for (std::size_t e = 0; e < entries; ++e) {
        const IndexEntry entry = decodeEntry(idx, e);
        std::printf("%7zu  %-12s  %5u  %6u", e, nameText(entry.name).c_str(), entry.area,
                    entry.record);
        if (farea) std::printf("  %s", areaNameOf(*farea, entry.area).c_str());
        std::printf("\n");
    }
    std::fflush(stdout);
    // As in listDat, a trailing partial entry is reported only after the listing.
    if (auto p = checkWhole(idx, kIndexEntrySize, path, "entry")) return report(*p);
    return 0;
}

int check(const CommandLine& cl) {
    // Areas are checked in command-line order, and the first problem ends the run. Each area that
    // passes gets its ok line at once, flushed so that it comes before any later error.
    for (const std::string& path : cl.paths) {
        AreaFiles files = areaFiles(path);
        AreaSummary summary;
        if (auto p = checkArea(files, summary)) return report(*p);
        std::printf("%s: %zu records, %zu index entries: ok\n", files.dat.string().c_str(),
                    summary.records, summary.entries);
        std::fflush(stdout);
    }
    // The global index is checked only after every named area passed. parse guarantees that farea
    // is set here.
    if (cl.maxfiles) {
        GlobalSummary summary;
        if (auto p = checkGlobalIndex(*cl.maxfiles, *cl.farea, summary)) return report(*p);
        std::printf("%s: %zu entries of %zu areas: ok\n", cl.maxfiles->c_str(), summary.entries,
                    summary.areas);
    }
    return 0;
}

int run(int argc, char** argv) {
    CommandLine cl;
    // A usage error prints the hint and exits with 1 without running any command.
    if (std::optional<std::string> error = parse(argc, argv, cl)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     error->c_str(), kProgram);
        return static_cast<int>(ExitCode::Usage);
    }
    if (cl.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // parse accepts only dat, idx and check, and dat and idx only with exactly one path. So
    // front() exists here, and whatever command remains is check.
    if (cl.command == "dat") return listDat(cl.paths.front());
    if (cl.command == "idx") return listIdx(cl.paths.front(), cl.farea);
    return check(cl);
}

}  // namespace
}  // namespace tarnel::inspect

// All work and the exit status come from run.
int main(int argc, char** argv) {
    return tarnel::inspect::run(argc, argv);
}
