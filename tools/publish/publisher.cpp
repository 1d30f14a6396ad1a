/*
 * Runs the publisher: parseArguments turns the command line into PublishOptions, and publish loads
 * the board's configuration through startUp, waits on the busy lock, then walks farea.dat and
 * reads each selected area once. Each area feeds ALLFILES.TXT, NEWFILES.TXT when asked for, the
 * index page and its own area page. Every output goes through a FileReplacement, so bytes equal to
 * the old file leave it untouched. After the outputs, stale area pages and left temporaries are
 * removed, and a Tally of outcomes is printed and turned into the exit code.
 */
#include "publish/publisher.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "config/file_area_reader.h"
#include "publish/display_text.h"
#include "publish/published_area.h"
#include "publish/web_pages.h"
#include "run/run_paths.h"
#include "support/busy_lock.h"
#include "support/file_replacement.h"
#include "support/path.h"

namespace tarnel::publish {
namespace {

namespace fs = std::filesystem;

// As tarnel: tried once at once, then once a second for 15 minutes.
constexpr int kBusyRetries = 900;
// Largest number of days --new accepts; parseArguments rejects anything above it and also 0, which
// means no NEWFILES.TXT.
constexpr unsigned kMaxNewDays = 36500;

// A startUp message ("...: file not found !\n") as a line of ours.
std::string startUpMessage(std::string text) {
    // Trailing line feeds, blanks and '!' are dropped in any mix, so "x: file not found !\n"
    // becomes "x: file not found".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '!')) {
        text.pop_back();
    }
    return text;
}

// True when the file begins as the pages of this program do.
bool isOurPage(const fs::path& path) {
    // Only the first 512 bytes are looked at; a shorter file is cut to what was read, and an
    // unreadable one yields an empty start, hence false, so hand-made pages with matching names
    // are kept.
    std::ifstream in(path, std::ios::binary);
    std::string start(512, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    return start.find(kGeneratorMark) != std::string::npos;
}

// The hidden file of a replacement beside one of our files (".NAME.new"), left by a
// run killed on its way.
bool isLeftTemporary(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(".new")) return false;
    // The name without its leading dot and trailing ".new": ".index.html.new" has 15 characters,
    // and substr(1, 10) gives "index.html".
    const std::string_view target = name.substr(1, name.size() - 5);
    return target == "ALLFILES.TXT" || target == "NEWFILES.TXT" || target == "index.html" ||
           (target.starts_with(kAreaPagePrefix) && target.ends_with(kAreaPageSuffix));
}

// Outcomes over every output of a run; failed is set by any commit or remove error and becomes
// OutputNotWritten unless an area was unreadable.
struct Tally {
    unsigned written = 0;
    unsigned unchanged = 0;
    unsigned removed = 0;
    bool failed = false;
};

// Starts replacing one of our files, at a path of the host. Unchanged bytes leave
// the file alone, date included, so that a web server's caches stay valid.
FileReplacement beginOutput(const fs::path& path) {
    ReplaceOptions options;
    options.share = platform::ShareMode::DenyWrite;
    options.form = platform::PathForm::Host;
    // With touchUnchanged off, an unchanged file keeps its date; DenyWrite and the host path form
    // apply because the output folder is a path of this machine, not one of the board.
    options.touchUnchanged = false;
    FileReplacement file;
    file.begin(path.string(), options);
    return file;
}

// Puts the file in place (or finds it unchanged) and counts it.
void finish(Tally& tally, FileReplacement& file, std::ostream& err) {
    // commit is tried only when prepare succeeded; a failure is reported and the temporary
    // abandoned, but the run goes on with the other outputs.
    if (file.prepare() && file.commit()) {
        ++(file.unchanged() ? tally.unchanged : tally.written);
        return;
    }
    err << "tarnel-publish: " << file.fault().text() << '\n';
    file.abandon();
    tally.failed = true;
}

void replaceWhole(Tally& tally, const fs::path& path, std::string_view bytes, std::ostream& err) {
    FileReplacement file = beginOutput(path);
    file.write(bytes.data(), bytes.size());
    finish(tally, file, err);
}

}  // namespace

const char* const kUsage =
    "Usage: tarnel-publish [-p<file>] [--out <folder>] [--new <days>] [--title <text>]\n"
    "                      [<area> ...]\n"
    "\n"
    "Publishes the compiled file base: ALLFILES.TXT, NEWFILES.TXT (with --new) and\n"
    "web pages (index.html and one area-*.html page per area) in the output folder.\n"
    "\n"
    "  -p<file>        the board's .PRM file (default: the MAXIMUS variable)\n"
    "  --out <folder>  where the lists and pages go (default: the current folder)\n"
    "  --new <days>    also write NEWFILES.TXT: files of the last <days> days, today\n"
    "                  included\n"
    "  --title <text>  the title of the lists and pages\n"
    "  <area> ...      only the areas whose names match these patterns (* and ?)\n"
    "  -h, --help      this text\n";

// MAXIMUS gives the default .PRM path and a later -p replaces it. `switches` goes false at the
// first area pattern or at "--", after which every argument is a pattern.
std::optional<PublishOptions> parseArguments(std::span<const char* const> args,
                                             std::optional<std::string_view> maximus,
                                             std::string& error) {
    PublishOptions options;
    if (maximus) options.prmPath = std::string(*maximus);
    bool switches = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The value of "--name value" or "--name=value".
        auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (arg == name) {
                if (i + 1 >= args.size()) {
                    error = std::string(name) + " needs a value";
                    return std::nullopt;
                }
                return std::string(args[++i]);
            }
            return std::string(arg.substr(name.size() + 1));
        };
        // Exact name or name followed by '=', so "--outdir" matches nothing here and ends as an
        // unknown option.
        auto is = [&](std::string_view name) {
            return arg == name ||
                   (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=');
        };
        // A pattern ends option parsing: in "PAT --new 7", "--new" and "7" are patterns too. An
        // empty argument and a lone "-" also count as patterns.
        if (!switches || arg.empty() || arg[0] != '-' || arg == "-") {
            switches = false;
            options.areaPatterns.emplace_back(arg);
        } else if (arg == "--") {
            switches = false;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg.starts_with("-p")) {
            // A bare "-p" sets an empty path rather than keeping the MAXIMUS one.
            options.prmPath = std::string(arg.substr(2));
        } else if (is("--out")) {
            const auto folder = value("--out");
            if (!folder) return std::nullopt;
            if (folder->empty()) {
                error = "--out needs a folder";
                return std::nullopt;
            }
            options.outDir = *folder;
        } else if (is("--title")) {
            const auto title = value("--title");
            if (!title) return std::nullopt;
            options.title = *title;
        } else if (is("--new")) {
            const auto days = value("--new");
            if (!days) return std::nullopt;
            unsigned n = 0;
            // The whole value must be digits: "7x" fails the end check, "-3" and values too big
            // for unsigned fail from_chars.
            const auto [end, ec] = std::from_chars(days->data(), days->data() + days->size(), n);
            if (ec != std::errc() || end != days->data() + days->size() || n == 0 ||
                n > kMaxNewDays) {
                error = "--new takes a number of days from 1 to " + std::to_string(kMaxNewDays);
                return std::nullopt;
            }
            options.newDays = n;
        } else {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
    }
    return options;
}

PublishExit publish(const PublishOptions& options, const CalendarDay& today, std::ostream& err) {
    // The configuration exactly as tarnel reads it; its messages become ours.
    RunSettings settings;
    settings.prmPath = options.prmPath;
    StringConsole console;
    // startUp writes its messages into the StringConsole; on failure the first of them becomes our
    // line, and any failure other than Configuration is reported as the missing farea.dat.
    const StartupResult startup = startUp(settings, console);
    if (!startup.paths) {
        err << "tarnel-publish: " << startUpMessage(console.text()) << '\n';
        return startup.failure == ExitCode::Configuration ? PublishExit::Configuration
                                                          : PublishExit::FileAreaDataMissing;
    }
    const RunPaths& paths = *startup.paths;

    // Checked before anything is written, so a missing converter leaves the output folder as it
    // was.
    std::optional<Cp437ToUtf8> convert = Cp437ToUtf8::open();
    if (!convert) {
        err << "tarnel-publish: the C library cannot convert CP437 to UTF-8\n";
        return PublishExit::OutputNotWritten;
    }

    const fs::path out(options.outDir);
    std::error_code ec;
    // The error of create_directories is ignored; is_directory alone decides, so an existing
    // folder is fine.
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        err << "tarnel-publish: " << options.outDir << ": not a folder that can be made\n";
        return PublishExit::OutputNotWritten;
    }

    // Never read a base that tarnel is writing.
    BusyLock lock(paths.busyLock);
    // One immediate try, and only when it fails the message and the long wait. The lock is held
    // until the function returns, which the cleanup below relies on.
    if (lock.acquire(0) != 0) {
        err << "tarnel-publish: the file base is being compiled; waiting up to 15 minutes\n";
        if (lock.acquire(kBusyRetries) != 0) {
            err << "tarnel-publish: " << paths.busyLock << ": timed out\n";
            return PublishExit::BusyTimeout;
        }
    }

    FileAreaReader reader;
    if (reader.open(paths.fileAreaData) != 0) {
        err << "tarnel-publish: " << paths.fileAreaData
            << ": cannot read the file area data file\n";
        return PublishExit::FileAreaDataUnreadable;
    }

    Tally tally;
    bool areaUnreadable = false;
    std::string escapedTitle;
    // The title is escaped once for every HTML page and converted once to CP437 for both text
    // lists.
    appendHtmlEscaped(escapedTitle, options.title);
    const std::string listTitle = utf8ToCp437(options.title);

    // ALLFILES.TXT stays open through the whole loop: the list's sink writes into it, and
    // ListWindow{0, today} takes every file.
    FileReplacement allFiles = beginOutput(out / "ALLFILES.TXT");
    TextList allList([&](std::string_view s) { allFiles.write(s.data(), s.size()); }, listTitle,
                     ListWindow{0, today});
    std::optional<FileReplacement> newFiles;
    std::optional<TextList> newList;
    // newFiles is filled before newList, whose sink dereferences it; both stay empty without
    // --new.
    if (options.newDays != 0) {
        newFiles.emplace(beginOutput(out / "NEWFILES.TXT"));
        newList.emplace([&](std::string_view s) { newFiles->write(s.data(), s.size()); }, listTitle,
                        ListWindow{options.newDays, today});
    }
    IndexPage index(escapedTitle, today, *convert);
    PageNames pageNames;
    // Names kept from removal below, including those of unreadable areas.
    std::set<std::string> pages;  // the area pages of this publication

    PublishedArea area;
    while (const FileAreaRecord* record = reader.next(true)) {
        if (!options.areaPatterns.empty()) {
            bool selected = false;
            for (const std::string& pattern : options.areaPatterns) {
                // An area is taken when any one pattern matches; wildMatch returns 0 for a match.
                if (wildMatch(record->name(), pattern) == 0) selected = true;
            }
            if (!selected) continue;
        }
        readArea(*record, reader.areaNumber(), area);
        std::string page;
        // An area without compiled files gets no page name, so an old page of it is removed below;
        // an unreadable area keeps its name in `pages` so its old page survives.
        if (area.state != PublishedArea::State::NoFiles) {
            page = pageNames.pageFor(area.name, area.number);
            pages.insert(page);
        }
        if (area.state == PublishedArea::State::Unreadable) {
            // Its last good page stays, unlinked, until the area can be read again.
            err << "tarnel-publish: area " << area.name << ": " << area.problem << '\n';
            areaUnreadable = true;
            // Clearing the name makes the index list the area without a link.
            page.clear();
        } else if (area.state == PublishedArea::State::Files) {
            replaceWhole(tally, out / page, areaPage(area, escapedTitle, *convert), err);
        }
        // Every selected area goes into the lists and the index whatever its state; TextList
        // prints the note or an unreadable line for it.
        allList.addArea(area);
        if (newList) newList->addArea(area);
        index.addArea(area, page);
    }

    // The total line goes into ALLFILES.TXT before its replacement is committed.
    allList.finish();
    finish(tally, allFiles, err);
    if (newList) {
        newList->finish();
        finish(tally, *newFiles, err);
    }
    // The index is built last, after every area was added.
    replaceWhole(tally, out / "index.html", index.finish(), err);

    // Pages of areas that are no longer published, only pages this program wrote;
    // and temporary files that a run killed on its way left behind (no other run can
    // be writing now: it would hold the busy lock).
    for (const fs::directory_entry& entry : fs::directory_iterator(out, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(ec)) continue;
        // Left temporaries are always removed; other files only when they are area-page names
        // outside this publication whose start holds kGeneratorMark.
        if (!isLeftTemporary(name)) {
            if (!name.starts_with(kAreaPagePrefix) || !name.ends_with(kAreaPageSuffix)) continue;
            if (pages.contains(name) || !isOurPage(entry.path())) continue;
        }
        if (fs::remove(entry.path(), ec)) {
            // Only old pages are counted; removed temporaries are not.
            if (!isLeftTemporary(name)) ++tally.removed;
        } else {
            err << "tarnel-publish: " << entry.path().string()
                << ": cannot remove: " << ec.message() << '\n';
            tally.failed = true;
        }
    }

    // The summary goes to stdout, the problems to `err`.
    std::printf("%u file(s) written, %u unchanged, %u old page(s) removed.\n", tally.written,
                tally.unchanged, tally.removed);
    // An unreadable area outranks failed outputs in the exit code.
    if (areaUnreadable) return PublishExit::AreaUnreadable;
    return tally.failed ? PublishExit::OutputNotWritten : PublishExit::Ok;
}

}  // namespace tarnel::publish
