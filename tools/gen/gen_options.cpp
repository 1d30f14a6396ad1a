/*
 * Turns the tarnel-gen command line into Options, and holds the help text that --help prints and
 * that main prints below a usage error. parse walks the arguments once. It takes the single bare
 * argument as the folder and each dash option with the next argument as its value. Numbers go
 * through number and number32, and parseMix fills the three lookup-mode weights. Limits that
 * involve several options are checked only after the whole line is read, so options may come in
 * any order. Each wrong input ends in std::invalid_argument.
 */
#include "gen/gen_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnel::gen {

const char* const kHelp =
    "Usage: tarnel-gen FOLDER [options]\n"
    "\n"
    "Builds a synthetic board in FOLDER (created if missing), mapped as drive C.\n"
    "\n"
    "Options:\n"
    "  --areas N              areas in farea.dat (default 10)\n"
    "  --files N              files listed per area (default 100)\n"
    "  --mix list:W,disk:W,none:W\n"
    "                         weights of the areas' lookup modes: sizes and dates in\n"
    "                         the list, looked up in the download folder, or none\n"
    "                         (default list:1)\n"
    "  --desc MIN:MAX         description length in characters (default 20:60)\n"
    "  --continuation P       percent of entries with continuation lines (default 30)\n"
    "  --disk-files KIND      files of disk-lookup areas: empty, or sparse (with a\n"
    "                         size, no data blocks) (default empty)\n"
    "  --missing P            percent of a disk area's listed files left off the disk\n"
    "                         (default 0)\n"
    "  --own-dir P            percent of a disk area's files listed with their full path\n"
    "                         (C:\\FILES\\A00001\\NAME.EXT), looked up one by one\n"
    "                         (default 0)\n"
    "  --old-index N          also write an old MaxFiles.Idx of N entries (names of\n"
    "                         this board, areas in turn), for selective runs\n"
    "  --seed N               seed of every choice (default 1)\n"
    "  -h, --help             show this help\n"
    "\n"
    "Then: . FOLDER/tarnel.env && tarnel -a   (or tarnel AREA-PATTERN... for a selection)\n"
    "Areas are named AREA00000, AREA00001, ...; their lists and download folders are\n"
    "FILES\\A00000\\ and so on.\n";

namespace {

// ---------------------------------------------------------------------------
// Command line

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    // The whole text must be one decimal unsigned number. from_chars fails on an empty text, a
    // sign or a value past 64 bits, and a number that stops short of the end (as in "12x") is
    // refused too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint32_t number32(std::string_view option, std::string_view text) {
    const auto value = number(text);
    // A value past 32 bits gets the same message as text that is not a number at all, e.g.
    // "--files: not a number: 4294967296".
    if (!value || *value > 0xFFFFFFFFu) {
        throw std::invalid_argument(std::string(option) + ": not a number: " + std::string(text));
    }
    return static_cast<std::uint32_t>(*value);
}

void parseMix(std::string_view text, Options& o) {
    // Modes that the text leaves out get weight 0, not their defaults: "disk:2,none:1" gives list
    // 0, disk 2 and none 1. A mode given twice keeps its last weight.
    o.weightList = o.weightDisk = o.weightNone = 0;
    while (!text.empty()) {
        // find gives npos when no comma is left, and clamping it to the size makes the last item
        // run to the end.
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view item = text.substr(0, comma);
        const std::size_t colon = item.find(':');
        // An empty item, as between two commas, has no colon and is refused here.
        if (colon == std::string_view::npos)
            throw std::invalid_argument("--mix: " + std::string(item));
        const std::string_view mode = item.substr(0, colon);
        const std::uint32_t weight = number32("--mix", item.substr(colon + 1));
        if (mode == "list") {
            o.weightList = weight;
        } else if (mode == "disk") {
            o.weightDisk = weight;
        } else if (mode == "none") {
            o.weightNone = weight;
        } else {
            throw std::invalid_argument("--mix: unknown mode " + std::string(mode));
        }
        // After the last item, comma+1 is past the size, so the clamp empties the text and ends
        // the loop. A trailing comma ends it the same way.
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    // An empty --mix value, or one of zero weights only such as "list:0", leaves no mode to
    // choose.
    if (o.weightList + o.weightDisk + o.weightNone == 0) {
        throw std::invalid_argument("--mix: every weight is 0");
    }
}

}  // namespace

Options parse(int argc, char** argv) {
    Options o;
    bool haveFolder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help is acted on only when the loop reaches it, so a fault in an earlier argument is
        // still reported instead of the help.
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
        if (arg.size() < 2 || arg[0] != '-') {
            if (haveFolder) throw std::invalid_argument("more than one folder given");
            o.folder = arg;
            haveFolder = true;
            continue;
        }
        // Every option takes the next argument as its value, even when that argument starts with a
        // dash. An unknown option also consumes one, so "--size" alone is reported as needing a
        // value.
        if (i + 1 >= argc) throw std::invalid_argument(std::string(arg) + " needs a value");
        const std::string_view value = argv[++i];
        if (arg == "--areas") {
            o.areas = number32(arg, value);
        } else if (arg == "--files") {
            o.files = number32(arg, value);
        } else if (arg == "--mix") {
            parseMix(value, o);
        } else if (arg == "--desc") {
            // The split is at the first colon, so in "5:9:1" MAX is "9:1", which is refused as not
            // a number.
            const std::size_t colon = value.find(':');
            if (colon == std::string_view::npos) throw std::invalid_argument("--desc: MIN:MAX");
            o.descMin = number32(arg, value.substr(0, colon));
            o.descMax = number32(arg, value.substr(colon + 1));
        } else if (arg == "--continuation") {
            o.continuation = number32(arg, value);
        } else if (arg == "--disk-files") {
            if (value != "empty" && value != "sparse") {
                throw std::invalid_argument("--disk-files: empty or sparse");
            }
            o.sparse = value == "sparse";
        } else if (arg == "--missing") {
            o.missing = number32(arg, value);
        } else if (arg == "--own-dir") {
            o.ownDir = number32(arg, value);
        } else if (arg == "--old-index") {
            // --old-index and --seed take the full 64-bit range, without number32's limit.
            const auto n = number(value);
            if (!n) throw std::invalid_argument("--old-index: not a number");
            o.oldIndex = *n;
        } else if (arg == "--seed") {
            const auto n = number(value);
            if (!n) throw std::invalid_argument("--seed: not a number");
            o.seed = *n;
        } else {
            throw std::invalid_argument("unknown option " + std::string(arg));
        }
    }
    if (!haveFolder) throw std::invalid_argument("no folder given");
    // Area numbers are 16-bit and 65535 is no area; record numbers are 16-bit too.
    if (o.areas == 0 || o.areas > 65535) throw std::invalid_argument("--areas: 1 to 65535");
    if (o.files > 65535) throw std::invalid_argument("--files: at most 65535");
    if (o.descMin > o.descMax || o.descMax > 1000) {
        throw std::invalid_argument("--desc: MIN <= MAX <= 1000");
    }
    if (o.continuation > 100 || o.missing > 100 || o.ownDir > 100) {
        throw std::invalid_argument("--continuation, --missing and --own-dir are percentages");
    }
    // o.areas is at least 1 by now, so the division is defined. With 3 areas, 196605 gives 65535
    // and passes; with 1 area, 65536 fails.
    if (o.oldIndex > 0 && o.oldIndex / o.areas > 65535) {
        throw std::invalid_argument("--old-index: more than 65535 entries per area");
    }
    return o;
}

}  // namespace tarnel::gen
