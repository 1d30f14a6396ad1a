#include "compile/area_prefetch.h"

#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#include "compile/area_plan.h"
#include "compile/area_status.h"
#include "platform/dos_fs.h"
#include "support/path.h"
#include "support/side_thread.h"

namespace tarnel {

namespace {

// A name written with its own folder at the start of a list line, as the loop looks
// it up by itself in a disk-lookup area; empty for any other line. Lines that are not
// entries give words without a folder, or a status read for nothing.
std::string_view ownFolderName(std::string_view line) {
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return {};
    const std::string_view word = line.substr(0, line.find_first_of(" \t\r\x1a"));
    return listNamePart(word) > 0 ? word : std::string_view{};
}

}  // namespace

AreaPrefetch::AreaPrefetch(Plan plan) : plan_(std::move(plan)) {
    if (plan_.threads == 0 || !platform::warmingSupported() || !sideThreadsMayRun()) return;
    if (areas_.open(plan_.fileAreaDataPath) != 0) return;
    for (unsigned i = 0; i < plan_.threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads, or none
        }
    }
}

AreaPrefetch::~AreaPrefetch() {
    stopAll();
    for (std::thread& thread : threads_) thread.join();
}

void AreaPrefetch::reached(std::uint16_t areaNumber) {
    if (threads_.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        reached_ = areaNumber;
        started_ = true;
    }
    // One more area comes within reach: one thread is enough to take it.
    moved_.notify_one();
}

void AreaPrefetch::stopAll() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    moved_.notify_all();
}

bool AreaPrefetch::nextArea(std::unique_lock<std::mutex>& lock, Area& area) {
    for (;;) {
        if (ended_) return false;
        if (!hasNext_) {
            const FileAreaRecord* record = areas_.next(true);
            if (record == nullptr) {
                ended_ = true;
                moved_.notify_all();
                return false;
            }
            if ((record->areaFlags() & AreaFlags::NotCompiled) != 0 ||
                !plan_.selection.mayBeSelected(*record, plan_.compileFlags)) {
                continue;
            }
            AreaPlan area = planArea(*record, plan_.compileFlags);
            next_.number = areas_.areaNumber();
            next_.downloadPath.assign(record->downloadPath());
            next_.listPath = std::move(area.listPath);
            if (next_.listPath.size() > kMaxPathLength) next_.listPath.clear();
            next_.diskLookup = area.diskLookup;
            next_.writesFiles = (plan_.compileFlags & CompileFlags::GlobalIndexOnly) == 0;
            hasNext_ = true;
        }
        // The loop is at the area or past it already: warming it now would only
        // compete with the loop's own calls.
        if (started_ && next_.number <= reached_) {
            hasNext_ = false;
            continue;
        }
        if (next_.number <= reached_ + kAreasAhead) {
            area = std::move(next_);
            hasNext_ = false;
            return true;
        }
        moved_.wait(lock);
    }
}

void AreaPrefetch::work() {
    markSideThread();
    try {
        Area area;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (!nextArea(lock, area)) return;
            }
            if (!warm(area)) break;
        }
    } catch (...) {
        // Out of memory (the run's handler throws on this thread) or any other
        // failure: the prefetch stops, the loop goes on without it.
    }
    stopAll();
}

bool AreaPrefetch::warm(const Area& area) {
    const bool probing = cachedAreas_.load() >= kCachedAreasToProbe;
    const auto start = std::chrono::steady_clock::now();
    std::size_t statted = 0;
    if (area.diskLookup &&
        (!platform::warmStatus(area.downloadPath) ||
         !platform::warmFolder(area.downloadPath, probing ? kProbeEntries : SIZE_MAX, &statted))) {
        return false;
    }
    if (!area.listPath.empty() && !platform::warmFile(area.listPath)) return false;
    const bool cached =
        std::chrono::steady_clock::now() - start < kCachedListingTime + kCachedStatusTime * statted;
    if (!cached) {
        cachedAreas_ = 0;
    } else if (const unsigned inRow = ++cachedAreas_; inRow >= kCachedAreasToStop) {
        return false;
    } else if (inRow > kCachedAreasToProbe && probing) {
        return true;
    }

    if (probing && area.diskLookup && !platform::warmFolder(area.downloadPath)) return false;
    if (area.listPath.empty()) return true;
    if (area.writesFiles) {
        std::string path = area.listPath;
        for (const char* extension : {".DAT", ".DMP", ".IDX"}) {
            setExtension(path, extension);
            if (!platform::warmFile(path)) return false;
        }
    }
    // The files a list names with their own folder, where the folder was slow to read.
    if (area.diskLookup && !cached) {
        bool ok = true;
        const bool read = platform::warmLines(area.listPath, [&ok](std::string_view line) {
            const std::string_view name = ownFolderName(line);
            if (ok && !name.empty()) ok = platform::warmStatus(name);
        });
        return read && ok;
    }
    return true;
}

}  // namespace tarnel
