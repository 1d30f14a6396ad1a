#include "compile/list_read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "compile/area_plan.h"
#include "compile/area_status.h"
#include "support/path.h"
#include "support/side_thread.h"

namespace tarnel {

namespace {

// How an entry lies in Entries::bytes_: this header, then the name, then the
// description.
struct EntryHeader {
    std::uint32_t listDate;
    std::uint32_t listSize;
    DosStamp listStamp;
    std::uint16_t flags;
    std::uint16_t nameLength;
    std::uint16_t folderLength;
    std::uint16_t descriptionLength;
};

}  // namespace

int ListReadAhead::Entries::next(FileEntry& entry) {
    if (position_ >= bytes_.size()) return 1;
    EntryHeader header;
    std::memcpy(&header, bytes_.data() + position_, sizeof header);
    const char* text = bytes_.data() + position_ + sizeof header;
    entry.name.assign(text, header.nameLength);
    entry.description.assign(text + header.nameLength, header.descriptionLength);
    entry.flags = header.flags;
    entry.listDate = header.listDate;
    entry.listSize = header.listSize;
    folderLength_ = header.folderLength;
    listStamp_ = header.listStamp;
    position_ += sizeof header + header.nameLength + header.descriptionLength;
    return 0;
}

ListReadAhead::ListReadAhead(Plan plan) : plan_(std::move(plan)) {
    if (!plan_.start || !sideThreadsMayRun()) return;
    // A host that tells no versions could not check what was read.
    if (!platform::fileVersion(plan_.fileAreaDataPath)) return;
    if (areas_.open(plan_.fileAreaDataPath) != 0) return;
    try {
        thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // No thread: the loop reads every list itself.
    }
}

ListReadAhead::~ListReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    moved_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ListReadAhead::reached(std::uint16_t areaNumber) {
    if (!running()) return;
    {
        const std::lock_guard lock(mutex_);
        reached_ = areaNumber;
    }
    moved_.notify_all();
}

std::optional<ListReadAhead::Entries> ListReadAhead::take(std::uint16_t areaNumber,
                                                          std::string_view listPath,
                                                          std::int16_t dateFormat) {
    if (!running()) return std::nullopt;
    std::optional<Read> found;
    {
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return ended_ || (passed_ && *passed_ >= areaNumber); });
        while (!done_.empty() && done_.front().number <= areaNumber) {
            heldBytes_ -= done_.front().entries.bytes_.size();
            if (done_.front().number == areaNumber) found = std::move(done_.front());
            done_.pop_front();
        }
    }
    moved_.notify_all();  // room for more
    if (!found || found->listPath != listPath || found->dateFormat != dateFormat) {
        return std::nullopt;
    }
    const std::optional<platform::FileVersion> now = platform::fileVersion(listPath);
    platform::clearLastError();
    if (!now || *now != found->version) return std::nullopt;
    return std::move(found->entries);
}

bool ListReadAhead::nextJob(std::unique_lock<std::mutex>& lock, Job& job) {
    bool held = false;  // a job read from farea.dat, waiting for the loop to come near
    for (;;) {
        if (ended_) return false;
        if (!held) {
            const FileAreaRecord* record = areas_.next(true);
            if (record == nullptr) return false;
            job.number = areas_.areaNumber();
            if ((record->areaFlags() & AreaFlags::NotCompiled) != 0 ||
                !plan_.selection.mayBeSelected(*record, plan_.compileFlags)) {
                passOver(job.number);
                continue;
            }
            AreaPlan area = planArea(*record, plan_.compileFlags);
            // A path too long for the loop is the loop's to report.
            if (area.listPath.size() > kMaxPathLength) {
                passOver(job.number);
                continue;
            }
            job.listPath = std::move(area.listPath);
            job.dateFormat = area.dateFormat;
            held = true;
        }
        if (job.number < reached_) {  // the loop is past it
            passOver(job.number);
            held = false;
            continue;
        }
        // The list the loop waits for is read whatever is held.
        if (job.number <= reached_ ||
            (job.number <= reached_ + kAreasAhead && heldBytes_ < kMaxHeldBytes)) {
            return true;
        }
        moved_.wait(lock);
    }
}

void ListReadAhead::passOver(unsigned number) {
    passed_ = number;
    moved_.notify_all();
}

void ListReadAhead::work() {
    markSideThread();
    try {
        Job job;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (!nextJob(lock, job)) break;
            }
            std::optional<Read> done = read(job);
            if (plan_.afterList) plan_.afterList(job.number);
            {
                const std::lock_guard lock(mutex_);
                if (done && done->number >= reached_) {  // else the loop is past it
                    heldBytes_ += done->entries.bytes_.size();
                    done_.push_back(std::move(*done));
                }
                passOver(job.number);
            }
        }
    } catch (...) {
        // Out of memory (the run's handler throws on this thread) or any other
        // failure: the loop reads the remaining lists itself.
    }
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    moved_.notify_all();
}

std::optional<ListReadAhead::Read> ListReadAhead::read(const Job& job) const {
    const auto start = std::chrono::system_clock::now().time_since_epoch();
    const ListFormat& format = plan_.format;
    FilesBbsReader list(job.listPath, format.nameSize, format.descriptionSize, format.lineSize,
                        format.continuationChar, format.continuationColumn, job.dateFormat);
    // A list that another process holds is left to the loop, which waits for it.
    list.setOpenRetries(0);

    Read done;
    done.number = job.number;
    done.listPath = list.listPath();
    done.dateFormat = job.dateFormat;
    const std::optional<platform::FileVersion> before = platform::fileVersion(done.listPath);
    if (!before || !before->regular) return std::nullopt;
    const std::chrono::nanoseconds changed(std::max(before->modifiedNs, before->changedNs));
    if (changed + plan_.settled > start) return std::nullopt;
    done.version = *before;

    std::vector<char>& bytes = done.entries.bytes_;
    FileEntry entry;
    int next = list.nextEntry(entry, true);
    if (next == -1) return std::nullopt;
    while (next == 0) {
        if (entry.name.size() > UINT16_MAX || entry.description.size() > UINT16_MAX) {
            return std::nullopt;
        }
        const EntryHeader header{entry.listDate,
                                 entry.listSize,
                                 job.dateFormat != -1 ? secondsToStamp(entry.listDate) : DosStamp{},
                                 entry.flags,
                                 static_cast<std::uint16_t>(entry.name.size()),
                                 static_cast<std::uint16_t>(listNamePart(entry.name)),
                                 static_cast<std::uint16_t>(entry.description.size())};
        const std::size_t at = bytes.size();
        const std::size_t size = sizeof header + entry.name.size() + entry.description.size();
        if (at + size > kMaxListBytes) return std::nullopt;
        bytes.resize(at + size);
        std::memcpy(bytes.data() + at, &header, sizeof header);
        std::memcpy(bytes.data() + at + sizeof header, entry.name.data(), entry.name.size());
        std::memcpy(bytes.data() + at + sizeof header + entry.name.size(), entry.description.data(),
                    entry.description.size());
        next = list.nextEntry(entry, false);
    }
    if (list.readFailed()) return std::nullopt;
    const std::optional<platform::FileVersion> after = platform::fileVersion(done.listPath);
    if (!after || *after != *before) return std::nullopt;
    return done;
}

}  // namespace tarnel
