/*
 * Carries out tarnel-adopt. tarnel's own start-up finds the board's paths and the busy lock is
 * taken; then the file area data is loaded into Area records, and the lists, their outputs and the
 * board's files are gathered as places never to adopt. For each download folder a snapshot is
 * taken, the list of every area on that folder is read against it, and the entries left untaken
 * are orphans. In report mode the orphans are printed, and for disk-lookup areas also the listed
 * files that are missing. Otherwise each folder's orphans become lines appended to the list of the
 * first selected area on it, or only printed with --dry-run.
 */
#include "adopt/adopt_run.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adopt/archive_description.h"
#include "adopt/list_append.h"
#include "adopt/list_lines.h"
#include "compile/area_status.h"
#include "config/file_area_reader.h"
#include "dirsnap/dir_snapshot.h"
#include "filelist/files_bbs_reader.h"
#include "run/console.h"
#include "run/run_paths.h"
#include "support/ascii.h"
#include "support/busy_lock.h"
#include "support/dos_date.h"
#include "support/file_replacement.h"
#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel::adopt {

namespace {

// The list reader's storage, as the compiler sizes it.
constexpr int kNameSize = 144;
constexpr int kDescriptionSize = 2048;
constexpr int kLineSize = 1024;
// The list is opened as the reader opens it: 20 retries while another process holds it.
constexpr int kListRetries = 20;
// The busy lock: once at once, then once a second for 15 minutes, as tarnel waits.
constexpr int kBusyRetries = 900;

// Replaces the list whole with its old bytes and `lines` after them. Held with
// writers denied (retried while another process holds it, as every open is), so
// that no one writes between the reading and the replacing; a link is replaced at
// its target, and a list whose owner cannot be kept is left alone. Empty when
// replaced, else why not.
std::string appendReplacing(const std::string& list, const std::vector<std::string>& lines) {
    ReplaceOptions options;
    options.share = ShareMode::DenyWrite;
    options.retries = kListRetries;
    options.followLink = true;
    options.ownerRequired = true;
    FileReplacement replacement;
    // A share violation is checked first, then a refusal, then any other fault; each becomes the
    // short reason the caller notes.
    if (!replacement.begin(list, options)) {
        if (isShareViolation()) return "held by another process";
        if (replacement.refused()) return "read-only";
        return replacement.fault().action + ": " + replacement.fault().reason;
    }
    std::string old;
    // With no old file to read, old stays empty and the list is made of the new lines alone.
    if (replacement.oldFile().valid()) {
        char buffer[65536];
        // Reads 64 KiB at a time from growing offsets until a read returns 0; a failed read
        // returns its reason before anything is written.
        for (std::uint64_t at = 0;;) {
            const std::ptrdiff_t got =
                platform::readAt(replacement.oldFile(), buffer, sizeof buffer, at);
            if (got < 0) return "cannot read: " + platform::errorText(platform::lastError());
            if (got == 0) break;
            old.append(buffer, static_cast<std::size_t>(got));
            at += static_cast<std::uint64_t>(got);
        }
    }
    const std::string bytes = appendToList(old, lines);
    // Write, prepare and commit run in that order and stop at the first failure.
    if (!replacement.write(bytes.data(), bytes.size()) || !replacement.prepare() ||
        !replacement.commit()) {
        return replacement.fault().action + ": " + replacement.fault().reason;
    }
    return {};
}

// The three lookup modes; an area with none of them gets the board's default in loadAreas.
constexpr std::uint16_t kLookupModes =
    AreaFlags::DiskLookup | AreaFlags::NoLookup | AreaFlags::ListSizeDate;

// The key under which two paths are the same place: the full path, A to Z upper-cased.
std::optional<std::string> placeKey(std::string_view path) {
    // A path that cannot be made full has no key and so matches nothing.
    std::optional<std::string> full = fullPath(path);
    if (!full) return std::nullopt;
    return upperAscii(*full);
}

struct Area {
    std::string name;
    std::string download;
    std::string list;  // the explicit list path, else FILES.BBS in the download folder
    // Empty when the area has no download folder or its folder has no full path; adoptAll skips
    // such areas.
    std::optional<std::string> folderKey;
    std::uint16_t flags = 0;  // with the lookup mode the compiler gives it
    std::uint16_t dateFormat = 0;
    bool selected = false;

    bool diskLookup() const { return (flags & AreaFlags::DiskLookup) != 0; }
    bool listSizeDate() const { return (flags & AreaFlags::ListSizeDate) != 0; }
};

enum class ListRead { Read, Missing, Held, Unreadable };

struct Orphan {
    const DirEntry* file;
    // Lets entryFor look at the entry right before this one in the snapshot.
    std::size_t position;  // in the snapshot's order
    std::string key;       // the name upper-cased, the order of adoption
};

class AdoptRun {
  public:
    AdoptRun(const AdoptOptions& options, const RunPaths& paths, std::FILE* out, std::FILE* err)
        : options_(options), paths_(paths), out_(out), err_(err) {}

    // The areas are loaded before the own files are collected, because those come from the areas'
    // list paths. The exit code is AreaErrors as soon as some list was held, unreadable or not
    // replaced.
    ExitCode run() {
        if (!loadAreas()) {
            std::fprintf(err_, "tarnel-adopt: %s: cannot read the file area data file\n",
                         paths_.fileAreaData.c_str());
            return ExitCode::FileAreaDataUnreadable;
        }
        collectOwnFiles();
        if (options_.report) {
            report();
        } else {
            adoptAll();
        }
        return listsLeftAlone_ ? ExitCode::AreaErrors : ExitCode::Ok;
    }

  private:
    bool loadAreas();
    void collectOwnFiles();
    ListRead markListed(const Area& area, DirSnapshot& snapshot, std::vector<std::string>* offline);
    std::vector<Orphan> orphans(const Area& area, const DirSnapshot& snapshot) const;
    void report();
    void adoptAll();
    void adoptFolder(const Area& target);
    std::optional<std::vector<std::string>> entryFor(const Area& target, const Orphan& orphan,
                                                     const DirSnapshot& snapshot);
    std::vector<std::string> descriptionOf(const std::string& path);

    void note(const std::string& what) { std::fprintf(err_, "tarnel-adopt: %s\n", what.c_str()); }

    const AdoptOptions& options_;
    const RunPaths& paths_;
    std::FILE* out_;
    std::FILE* err_;
    std::vector<Area> areas_;
    std::set<std::string> ownFiles_;  // place keys of the lists, their outputs, the board's files
    // Set whenever a list is held or unreadable or cannot be replaced.
    bool listsLeftAlone_ = false;
};

bool AdoptRun::loadAreas() {
    FileAreaReader reader;
    if (reader.open(paths_.fileAreaData) != 0) return false;
    const RunSettings& board = options_.board;
    // Areas keep the order of the data file, and that order decides which area receives a shared
    // folder's orphans.
    while (const FileAreaRecord* record = reader.next(true)) {
        Area area;
        area.name = record->name();
        area.download = record->downloadPath();
        area.list = record->listPath();
        if (area.list.empty()) area.list = area.download + "FILES.BBS";
        area.flags = record->areaFlags();
        // An area without a lookup mode takes the board's default, disk lookup or no lookup.
        if ((area.flags & kLookupModes) == 0) {
            area.flags |= (board.compileFlags & CompileFlags::DiskLookupDefault) != 0
                              ? AreaFlags::DiskLookup
                              : AreaFlags::NoLookup;
        }
        area.dateFormat = record->dateFormat();
        if (!area.download.empty()) area.folderKey = placeKey(area.download);
        // The areas tarnel -a compiles, narrowed by the patterns.
        area.selected = (area.flags & AreaFlags::NotCompiled) == 0;
        if (area.selected && !board.areaArguments.empty()) {
            area.selected = std::any_of(
                board.areaArguments.begin(), board.areaArguments.end(),
                [&](const std::string& pattern) { return wildMatch(area.name, pattern) == 0; });
        }
        areas_.push_back(std::move(area));
    }
    return true;
}

// For each area it adds the list and the .DAT, .DMP and .IDX beside it, so D:\GAMES\FILES.BBS also
// adds D:\GAMES\FILES.DAT, .DMP and .IDX. Then come the file area data, both global indexes, the
// busy lock and the .PRM. The keys are upper-cased full paths, so a file written in another case
// still matches; a path without a full form is left out.
void AdoptRun::collectOwnFiles() {
    const auto add = [this](std::string_view path) {
        if (std::optional<std::string> key = placeKey(path)) ownFiles_.insert(std::move(*key));
    };
    for (const Area& area : areas_) {
        add(area.list);
        for (const char* extension : {".DAT", ".DMP", ".IDX"}) {
            std::string output = area.list;
            setExtension(output, extension);
            add(output);
        }
    }
    add(paths_.fileAreaData);
    add(paths_.maxFiles);
    add(paths_.uniFiles);
    add(paths_.busyLock);
    if (options_.board.prmPath) add(*options_.board.prmPath);
}

ListRead AdoptRun::markListed(const Area& area, DirSnapshot& snapshot,
                              std::vector<std::string>* offline) {
    // A list path longer than kMaxPathLength counts as unreadable and is not opened.
    if (area.list.size() > kMaxPathLength) return ListRead::Unreadable;
    // Taken before the open, to tell a missing list from one that exists but cannot be opened.
    const bool exists = (fileStatus(area.list) & FileStatus::IsFile) != 0;
    std::int16_t dateFormat = -1;
    // Only size-and-date areas give the reader a date format: 0 to 3 as stored, any other value as
    // 255; other areas give -1.
    if (area.listSizeDate()) dateFormat = area.dateFormat <= 3 ? area.dateFormat : 255;
    FilesBbsReader reader(area.list, kNameSize, kDescriptionSize, kLineSize,
                          options_.board.continuationChar, options_.board.continuationColumn,
                          dateFormat);
    FileEntry entry;
    int next = reader.nextEntry(entry, true);
    // -1 on the first entry means the list could not be opened: held by another process,
    // unreadable when the file exists, else missing, which both callers accept as a list naming
    // nothing.
    if (next == -1) {
        if (isShareViolation()) return ListRead::Held;
        return exists ? ListRead::Unreadable : ListRead::Missing;
    }
    // Any result other than 0 ends the list.
    for (; next == 0; next = reader.nextEntry(entry, false)) {
        const std::string_view name = entry.name;
        const std::size_t dirLength = listNamePart(name);
        const std::string_view bare = name.substr(dirLength);
        // A name with a folder in front names a file here only when that folder is this one.
        const bool here = dirLength == 0 || samePath(name.substr(0, dirLength), area.download);
        const DirEntry* hit = here ? snapshot.lookup(bare) : nullptr;
        // Without an offline list the walk only looks names up.
        if (offline == nullptr) continue;
        // Missing as the compiler's disk lookup finds it.
        const bool found =
            dirLength > 0 ? (fileStatus(name) & FileStatus::IsFile) != 0 : hit != nullptr;
        if (!found) offline->emplace_back(name);
    }
    return ListRead::Read;
}

// Keeps the snapshot entries that no list took and that are not one of the board's own files. They
// are sorted by upper-cased name, then by the exact bytes, so names that differ only in case end
// up next to each other.
std::vector<Orphan> AdoptRun::orphans(const Area& area, const DirSnapshot& snapshot) const {
    std::vector<Orphan> found;
    const auto entries = snapshot.entries();
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const DirEntry* file = entries[position];
        if (file->taken() != 0) continue;
        const std::optional<std::string> key = placeKey(area.download + std::string(file->name()));
        // An orphan whose joined path has no full form is kept.
        if (key && ownFiles_.count(*key) != 0) continue;
        found.push_back(Orphan{file, position, upperAscii(file->name())});
    }
    std::sort(found.begin(), found.end(), [](const Orphan& a, const Orphan& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.file->name() < b.file->name();
    });
    return found;
}

// Prints one line for each selected area, then its orphans and its offline names, and a total at
// the end. A missing folder is noted and skipped without marking the run; a held or unreadable
// list marks it.
void AdoptRun::report() {
    std::size_t orphanCount = 0;
    std::size_t offlineCount = 0;
    for (const Area& area : areas_) {
        if (!area.selected) continue;
        std::fprintf(out_, "area %s %s\n", area.name.c_str(), area.download.c_str());
        if ((fileStatus(area.download) & FileStatus::IsDirectory) == 0) {
            note(area.download + ": download folder not found");
            continue;
        }
        DirSnapshot snapshot(area.download);
        std::vector<std::string> offline;
        // Offline names are gathered only for disk-lookup areas.
        const ListRead read = markListed(area, snapshot, area.diskLookup() ? &offline : nullptr);
        if (read == ListRead::Held || read == ListRead::Unreadable) {
            note(area.list +
                 (read == ListRead::Held ? ": held by another process" : ": cannot be read") +
                 "; area not reported");
            listsLeftAlone_ = true;
            continue;
        }
        for (const Orphan& orphan : orphans(area, snapshot)) {
            const DosStamp stamp = secondsToStamp(orphan.file->modified());
            // The DOS date is unpacked as the year from 1980 plus bits 9 to 15, the month from
            // bits 5 to 8 and the day from bits 0 to 4: 0x5A21 prints as 2025-01-01.
            std::fprintf(out_, "orphan %s %.*s %u %04u-%02u-%02u\n", area.name.c_str(),
                         static_cast<int>(orphan.file->name().size()), orphan.file->name().data(),
                         static_cast<unsigned>(orphan.file->size()), 1980u + (stamp.date >> 9),
                         (stamp.date >> 5) & 0x0Fu, stamp.date & 0x1Fu);
            ++orphanCount;
        }
        for (const std::string& name : offline) {
            std::fprintf(out_, "offline %s %s\n", area.name.c_str(), name.c_str());
            ++offlineCount;
        }
    }
    std::fprintf(out_, "total %zu orphans, %zu offline\n", orphanCount, offlineCount);
}

void AdoptRun::adoptAll() {
    std::set<std::string> folders;
    for (const Area& area : areas_) {
        if (!area.selected) continue;
        // Without a folder key the area cannot be matched with the others on its folder, so it is
        // skipped with a note.
        if (!area.folderKey) {
            note(area.name + ": no usable download folder");
            continue;
        }
        // A folder's orphans go to the first selected area that offers it.
        if (!folders.insert(*area.folderKey).second) continue;
        adoptFolder(area);
    }
}

// Takes one snapshot of the folder and lets the list of every area on it mark that snapshot, then
// turns the orphans into lines for the target's list. A held or unreadable list of any of these
// areas stops the whole folder, since the files it names would otherwise be taken for orphans.
void AdoptRun::adoptFolder(const Area& target) {
    if ((fileStatus(target.download) & FileStatus::IsDirectory) == 0) {
        note(target.download + ": download folder not found");
        return;
    }
    DirSnapshot snapshot(target.download);
    // Whatever any area of this folder lists is no orphan, selected or not.
    for (const Area& area : areas_) {
        // Both optionals are equal only when they hold the same key; the target always has one
        // here.
        if (area.folderKey != target.folderKey) continue;
        const ListRead read = markListed(area, snapshot, nullptr);
        if (read == ListRead::Held || read == ListRead::Unreadable) {
            note(area.list +
                 (read == ListRead::Held ? ": held by another process" : ": cannot be read") +
                 "; nothing adopted from " + target.download);
            listsLeftAlone_ = true;
            return;
        }
    }

    // lines and adopted are kept in step: an orphan adds its lines and itself only when entryFor
    // gives an entry.
    std::vector<std::string> lines;
    std::vector<const DirEntry*> adopted;
    for (const Orphan& orphan : orphans(target, snapshot)) {
        if (std::optional<std::vector<std::string>> entry = entryFor(target, orphan, snapshot)) {
            lines.insert(lines.end(), entry->begin(), entry->end());
            adopted.push_back(orphan.file);
        }
    }
    // With nothing to add the list is not touched, not even in a dry run.
    if (lines.empty()) return;

    if (options_.dryRun) {
        std::fprintf(out_, "==> %s <==\n", target.list.c_str());
        for (const std::string& line : lines) std::fprintf(out_, "%s\n", line.c_str());
        return;
    }
    const std::string why = appendReplacing(target.list, lines);
    // Only a successful replacement reports each adopted file; on failure the reason is noted once
    // for the list.
    if (why.empty()) {
        for (const DirEntry* file : adopted) {
            std::fprintf(out_, "adopted %s %.*s\n", target.name.c_str(),
                         static_cast<int>(file->name().size()), file->name().data());
        }
        return;
    }
    note(target.list + ": " + why + "; left alone");
    listsLeftAlone_ = true;
}

// Builds the list lines of one orphan, or nothing with a note when its name, a case twin or its
// size and date cannot go into the list.
std::optional<std::vector<std::string>> AdoptRun::entryFor(const Area& target, const Orphan& orphan,
                                                           const DirSnapshot& snapshot) {
    const DirEntry& file = *orphan.file;
    const std::string path = target.download + std::string(file.name());
    const std::optional<std::string> word = listNameWord(file.name());
    if (!word) {
        note(path + ": a list cannot hold this name; left alone");
        return std::nullopt;
    }
    // Of names that differ only in case, a lookup finds the first in byte order:
    // a list line could never name the others.
    if (orphan.position > 0) {
        // Compares with the entry just before it in snapshot order; when that entry has the same
        // upper-cased name, this one is left alone.
        const DirEntry& before = *snapshot.entries()[orphan.position - 1];
        if (upperAscii(before.name()) == orphan.key) {
            note(path + ": differs only in case from " + std::string(before.name()) +
                 "; left alone");
            return std::nullopt;
        }
    }
    std::string sizeDate;
    // Only size-and-date areas put size and date words into the line.
    if (target.listSizeDate()) {
        std::optional<std::string> words =
            sizeDateWords(file.size(), file.modified(), target.dateFormat);
        if (!words) {
            note(path + ": its size or date cannot be written in the list; left alone");
            return std::nullopt;
        }
        sizeDate = std::move(*words);
    }
    // The description comes from the file itself or from the default, and continuation lines
    // follow the board's character and column.
    return entryLines(
        *word, sizeDate, descriptionOf(path),
        ContinuationStyle{options_.board.continuationChar, options_.board.continuationColumn});
}

// Opens the file with writers denied and takes the text that readArchiveDescription finds in it.
// When that gives no lines, the --default text is used; with neither, the entry has no description
// lines.
std::vector<std::string> AdoptRun::descriptionOf(const std::string& path) {
    std::vector<std::string> lines;
    FileHandle file = openShared(path, HandleAccess{}, ShareMode::DenyWrite, 0);
    if (!file) {
        note(path + (isShareViolation() ? ": held by another process" : ": cannot be read") +
             "; default description");
    } else {
        const ArchiveDescription found = readArchiveDescription(file.fd());
        if (!found.problem.empty()) {
            note(path + ": " + found.problem + "; default description");
        } else if (!found.recognised) {
            std::string extension = upperAscii(std::string_view(path).substr(namePart(path)));
            // The extension comes from the name part only, upper-cased, and a name without a dot
            // has none: README gives "" and DEMO.zip gives ".ZIP".
            extension = extension.substr(std::min(extension.rfind('.'), extension.size()));
            static const std::set<std::string> kArchives = {".ZIP", ".7Z",  ".RAR", ".LZH",
                                                            ".LHA", ".CAB", ".ARJ"};
            // Only files whose names look like archives get this note; any other unrecognised file
            // takes the default without a word.
            if (kArchives.count(extension) != 0) {
                note(path + ": not an archive read here; default description");
            }
        } else if (found.text) {
            lines = descriptionLines(*found.text);
        }
    }
    if (lines.empty() && options_.defaultDescription) {
        lines = descriptionLines(*options_.defaultDescription);
    }
    return lines;
}

}  // namespace

// Runs tarnel's start-up on a copy of the board settings and prints into a string console, so that
// its complaints can be repeated with this tool's prefix. Then it takes the busy lock and runs the
// adoption with the settings start-up completed.
ExitCode runAdopt(const AdoptOptions& options, std::FILE* out, std::FILE* err) {
    RunSettings board = options.board;
    StringConsole console;
    const StartupResult startup = startUp(board, console);
    if (!startup.paths) {
        // tarnel's own words for what is wrong with the board, as our lines.
        std::string_view text = console.text();
        // Each non-empty line is printed with the prefix: a last line without a newline is printed
        // too, and blank lines are dropped.
        while (!text.empty()) {
            const std::size_t feed = text.find('\n');
            const std::string_view line = text.substr(0, feed);
            if (!line.empty()) {
                std::fprintf(err, "tarnel-adopt: %.*s\n", static_cast<int>(line.size()),
                             line.data());
            }
            if (feed == std::string_view::npos) break;
            text.remove_prefix(feed + 1);
        }
        return startup.failure;
    }
    AdoptOptions effective = options;
    effective.board = board;  // with the .PRM's lookup default

    BusyLock lock(startup.paths->busyLock);
    // A single try comes first, so the waiting message appears only when the lock is really held;
    // then up to 900 more tries follow.
    if (lock.acquire(0) != 0) {
        std::fprintf(err, "tarnel-adopt: %s: the file base is busy; waiting up to 15 minutes\n",
                     lock.path().c_str());
        if (lock.acquire(kBusyRetries) != 0) {
            std::fprintf(err, "tarnel-adopt: %s: still busy; nothing done\n", lock.path().c_str());
            return ExitCode::BusyTimeout;
        }
    }
    // AdoptRun keeps references to effective and to the paths, and both live until run returns.
    return AdoptRun(effective, *startup.paths, out, err).run();
}

}  // namespace tarnel::adopt
