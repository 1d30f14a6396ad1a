#include "gen/gen_board.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board_writer.h"
#include "format/expected_bytes.h"

namespace tarnel::gen {
namespace {

namespace fs = std::filesystem;

enum class Mode { List, Disk, None };

// ---------------------------------------------------------------------------
// Deterministic choices: every value is a hash of the seed and where it is used,
// so one area's bytes never depend on how many areas came before it.

std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class Random {
  public:
    Random(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0)
        : state_(mix64(seed ^ mix64(a ^ mix64(b)))) {}
    std::uint64_t next() { return mix64(state_++); }
    // A value in [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return high <= low ? low : low + static_cast<std::uint32_t>(next() % (high - low + 1));
    }
    bool percent(std::uint32_t p) { return next() % 100 < p; }

  private:
    std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// Names: 8.3 names from a pool a little smaller than the board, so that many names
// appear in several areas (as on a real board) but never twice in one area.

constexpr std::string_view kExtensions[] = {"ZIP", "LZH", "ARJ", "TXT", "EXE", "RAR", "GIF", "PDF"};

std::uint64_t poolSize(const Options& o) {
    const std::uint64_t total = std::uint64_t{o.areas} * o.files;
    return std::max<std::uint64_t>(o.files, total - total / 4);
}

// The k-th name of the pool: two letters and six base-36 digits, all a hash of k.
std::string poolName(std::uint64_t k, std::uint64_t seed) {
    constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::uint64_t h = mix64(k ^ (seed << 32));
    std::string name;
    name += static_cast<char>('A' + h % 26);
    name += static_cast<char>('A' + (h >> 8) % 26);
    std::uint64_t v = k;
    char digits[6];
    for (char& d : digits) {
        d = kDigits[v % 36];
        v /= 36;
    }
    name.append(std::rbegin(digits), std::rend(digits));
    name += '.';
    name += kExtensions[(h >> 16) % std::size(kExtensions)];
    return name;
}

// The name of file `file` of area `area`: distinct within an area as long as the
// area lists no more files than the pool holds.
std::string fileName(const Options& o, std::uint32_t area, std::uint64_t file) {
    const std::uint64_t pool = poolSize(o);
    return poolName((std::uint64_t{area} * 7919 + file) % pool, o.seed);
}

Mode modeOf(const Options& o, std::uint32_t area) {
    // Weighted round robin: the areas of each mode are spread evenly over the board.
    const std::uint32_t total = o.weightList + o.weightDisk + o.weightNone;
    const std::uint32_t slot = static_cast<std::uint32_t>(mix64(area ^ o.seed) % total);
    if (slot < o.weightList) return Mode::List;
    if (slot < o.weightList + o.weightDisk) return Mode::Disk;
    return Mode::None;
}

std::string areaTag(std::uint32_t area) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%05u", area);
    return tag;
}

// ---------------------------------------------------------------------------
// Lists

constexpr std::string_view kWords[] = {
    "archive", "of",     "useful",  "tools",     "for",      "the",     "board",    "with",
    "source",  "and",    "docs",    "a",         "small",    "utility", "game",     "new",
    "version", "update", "fixes",   "shareware", "freeware", "DOS",     "OS/2",     "text",
    "viewer",  "editor", "network", "modem",     "driver",   "sound",   "graphics", "demo"};

void appendDescription(std::string& out, Random& random, std::uint32_t length) {
    const std::size_t start = out.size();
    while (out.size() - start < length) {
        if (out.size() != start) out += ' ';
        out += kWords[random.next() % std::size(kWords)];
    }
    out.resize(start + length);
    while (out.size() > start && out.back() == ' ') out.pop_back();
}

// A list date as MM-DD-YY (date format 0) of a day from 1990 to 2024.
void appendListDate(std::string& out, Random& random) {
    const std::uint32_t month = random.between(1, 12);
    const std::uint32_t day = random.between(1, 28);
    const std::uint32_t year = (90 + random.between(0, 34)) % 100;
    char date[16];
    std::snprintf(date, sizeof date, "%02u-%02u-%02u", month, day, year);
    out += date;
}

// File time of a generated disk file: a day from 1990 on, at any even second.
std::int64_t diskTime(Random& random) {
    constexpr std::int64_t k1990 = 631152000;
    return k1990 + static_cast<std::int64_t>(random.next() % (34ull * 365 * 86400)) / 2 * 2;
}

void setFileTime(const fs::path& path, std::int64_t seconds) {
    const std::chrono::sys_seconds when{std::chrono::seconds{seconds}};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// Time of every list and configuration file (2024-01-01 00:00:00 UTC).
constexpr std::int64_t kListTime = 1704067200;

struct Totals {
    std::uint64_t entries = 0;
    std::uint64_t listBytes = 0;
    std::uint64_t diskFiles = 0;
};

void writeList(const Options& o, std::uint32_t area, Mode mode, const fs::path& folder,
               Totals& totals) {
    Random random(o.seed, area, 1);
    std::string list;
    list.reserve(std::size_t{o.files} * (o.descMax + 40));
    // A header of comment lines, as sysops write them: not entries.
    list += "- Files of area ";
    list += areaTag(area);
    list += "\r\n- -------------------------------------------\r\n\r\n";

    for (std::uint32_t file = 0; file < o.files; ++file) {
        std::string name = fileName(o, area, file);
        std::string listed = name;
        if (mode == Mode::Disk && o.ownDir > 0 && random.percent(o.ownDir)) {
            listed = "C:\\FILES\\A" + areaTag(area) + "\\" + name;
        }
        // Lists are written by people: some names (and paths) come in lower case.
        const bool lower = random.percent(10);
        if (lower) {
            for (char& c : listed) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        list += listed;
        list.append(listed.size() < 12 ? 14 - listed.size() : 2, ' ');
        if (mode == Mode::List) {
            char size[16];
            std::snprintf(size, sizeof size, "%8u", random.between(100, 9999999));
            list += size;
            list += "  ";
            appendListDate(list, random);
            list += "  ";
        }
        appendDescription(list, random, random.between(o.descMin, o.descMax));
        list += "\r\n";
        if (random.percent(o.continuation)) {
            const int lines = random.percent(25) ? 2 : 1;
            for (int i = 0; i < lines; ++i) {
                list.append(31, ' ');
                appendDescription(list, random, random.between(o.descMin, o.descMax));
                list += "\r\n";
            }
        }

        if (mode == Mode::Disk && !random.percent(o.missing)) {
            const fs::path path = folder / name;
            {
                std::ofstream touch(path, std::ios::binary | std::ios::trunc);
                if (!touch) throw std::runtime_error("cannot create " + path.string());
            }
            if (o.sparse) fs::resize_file(path, random.between(1000, 50000000));
            setFileTime(path, diskTime(random));
            ++totals.diskFiles;
        }
    }
    board::writeHostFile(folder / "FILES.BBS", list);
    setFileTime(folder / "FILES.BBS", kListTime);
    totals.entries += o.files;
    totals.listBytes += list.size();
}

// ---------------------------------------------------------------------------
// The old global index: entry n names file n / areas of area n % areas, so it is
// what a full run over this board would have indexed (for N = areas x files).

void writeOldIndex(const Options& o, const fs::path& path) {
    std::vector<format::ExpectedEntry> entries;
    entries.reserve(o.oldIndex);
    for (std::uint64_t n = 0; n < o.oldIndex; ++n) {
        const auto area = static_cast<std::uint32_t>(n % o.areas);
        const std::uint64_t record = n / o.areas;
        entries.push_back({fileName(o, area, record), static_cast<std::uint16_t>(area),
                           static_cast<std::uint16_t>(record)});
    }
    board::writeHostFile(path, format::expectedIndex(std::move(entries)));
}

// ---------------------------------------------------------------------------

}  // namespace

void generate(const Options& o) {
    const fs::path root = fs::absolute(o.folder);
    fs::create_directories(root / "MAX" / "IDX");

    board::PrmSpec prm;
    prm.indexDir = "C:\\MAX\\IDX\\";
    prm.fileAreaData = "C:\\MAX\\FAREA";
    board::writeHostFile(root / "MAX" / "MAX.PRM", board::encodePrm(prm));

    Totals totals;
    std::uint32_t modeCounts[3] = {};
    std::vector<board::AreaSpec> areas;
    areas.reserve(o.areas);
    for (std::uint32_t area = 0; area < o.areas; ++area) {
        const Mode mode = modeOf(o, area);
        ++modeCounts[static_cast<int>(mode)];
        const std::string tag = areaTag(area);
        board::AreaSpec record;
        record.name = "AREA" + tag;
        record.download = "C:\\FILES\\A" + tag + "\\";
        record.areaText = "Generated area " + tag;
        switch (mode) {
            case Mode::List:
                record.flags = board::kAreaListSizeDate;
                record.dateFormat = 0;
                break;
            case Mode::Disk:
                record.flags = board::kAreaDiskLookup;
                break;
            case Mode::None:
                record.flags = board::kAreaNoLookup;
                break;
        }
        areas.push_back(record);
        const fs::path folder = root / "FILES" / ("A" + tag);
        fs::create_directories(folder);
        writeList(o, area, mode, folder, totals);
    }
    board::writeHostFile(root / "MAX" / "FAREA.DAT", board::encodeFareaDat(areas));
    setFileTime(root / "MAX" / "MAX.PRM", kListTime);
    setFileTime(root / "MAX" / "FAREA.DAT", kListTime);
    if (o.oldIndex > 0) {
        writeOldIndex(o, root / "MAX" / "IDX" / "MaxFiles.Idx");
        setFileTime(root / "MAX" / "IDX" / "MaxFiles.Idx", kListTime);
    }

    const std::string env =
        "export TARNEL_DRIVE_C='" + root.string() + "'\nexport MAXIMUS='C:\\MAX\\MAX.PRM'\n";
    board::writeHostFile(root / "tarnel.env", env);

    std::printf(
        "%s: %u areas (%u list, %u disk, %u none), %llu entries, %llu list bytes, "
        "%llu disk files, %llu old index entries\n",
        root.c_str(), o.areas, modeCounts[0], modeCounts[1], modeCounts[2],
        static_cast<unsigned long long>(totals.entries),
        static_cast<unsigned long long>(totals.listBytes),
        static_cast<unsigned long long>(totals.diskFiles),
        static_cast<unsigned long long>(o.oldIndex));
}

}  // namespace tarnel::gen
