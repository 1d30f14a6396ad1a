/*
 * Reads the areas' file lists on side threads a little ahead of the compile loop, packing each
 * list's entries into one byte buffer the loop can replay. The workers walk their own reader of
 * the file area data in area order; reached() tells them where the loop is, and take() hands over
 * one area's entries once no worker still reads it. One mutex guards all shared state and the
 * condition variable moved_ wakes both sides, with the areas ahead and the bytes held both capped.
 * A read that cannot be shown unchanged is refused, and the loop reads that list itself.
 */
#include "compile/list_read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// Returns 1 once the buffer is used up, otherwise 0 with entry pointing into bytes_, so its views
// last only as long as this Entries. The header is copied out because its bytes in the char buffer
// need not be aligned.
int ListReadAhead::Entries::next(EntryView& entry) {
    if (position_ >= bytes_.size()) return 1;
    EntryHeader header;
    std::memcpy(&header, bytes_.data() + position_, sizeof header);
    const char* text = bytes_.data() + position_ + sizeof header;
    entry.name = std::string_view(text, header.nameLength);
    entry.description = std::string_view(text + header.nameLength, header.descriptionLength);
    entry.flags = header.flags;
    entry.listDate = header.listDate;
    entry.listSize = header.listSize;
    folderLength_ = header.folderLength;
    listStamp_ = header.listStamp;
    position_ += sizeof header + header.nameLength + header.descriptionLength;
    return 0;
}

// Any early return leaves threads_ empty; reached() then does nothing and take() always gives
// nullopt.
ListReadAhead::ListReadAhead(Plan plan) : plan_(std::move(plan)) {
    if (plan_.threads == 0 || !sideThreadsMayRun()) return;
    // A host that tells no versions could not check what was read.
    if (!platform::fileVersion(plan_.fileAreaDataPath)) return;
    if (areas_.open(plan_.fileAreaDataPath) != 0) return;
    for (unsigned i = 0; i < plan_.threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads, or none: the loop reads the other lists itself
        }
    }
}

// Setting stopped_ under the lock ends every worker's nextJob and every wait in take(); the
// threads are joined before the members they use are destroyed.
ListReadAhead::~ListReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    moved_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ListReadAhead::reached(std::uint16_t areaNumber) {
    if (threads_.empty()) return;
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        reached_ = areaNumber;
        wake = roomToWake();
    }
    if (wake) moved_.notify_all();
}

// A waiting worker is woken at once when no job is pending or the pending area is at or behind the
// loop; otherwise only when kListsPerWake lists from the pending one fit within kAreasAhead and at
// most half of kMaxHeldBytes is held, so workers are not woken for one list at a time.
bool ListReadAhead::roomToWake() const {
    if (waitingForRoom_ == 0) return false;
    if (!hasNext_ || next_.number <= reached_) return true;
    return next_.number + (kListsPerWake - 1) <= reached_ + kAreasAhead &&
           heldBytes_ <= kMaxHeldBytes / 2;
}

// The area is settled when no worker is reading it and the scan has handed out or skipped it, run
// out of areas, or been stopped; any result for it is then in done_.
bool ListReadAhead::pastArea(unsigned number) const {
    if (std::find(reading_.begin(), reading_.end(), number) != reading_.end()) return false;
    return stopped_ || exhausted_ || (taken_ && *taken_ >= number);
}

std::optional<ListReadAhead::Entries> ListReadAhead::take(
    std::uint16_t areaNumber, std::string_view listPath, std::int16_t dateFormat,
    const std::optional<platform::FileVersion>& version) {
    if (threads_.empty()) return std::nullopt;
    std::optional<Read> found;
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return pastArea(areaNumber); });
        // done_ is in ascending area order, so every entry up to this area is popped and its bytes
        // released; earlier ones are areas the loop has passed.
        while (!done_.empty() && done_.front().number <= areaNumber) {
            heldBytes_ -= done_.front().entries.bytes_.size();
            if (done_.front().number == areaNumber) found = std::move(done_.front());
            done_.pop_front();
        }
        wake = roomToWake();
    }
    if (wake) moved_.notify_all();  // room for more
    // The read is used only for the same list path and date format the loop uses now, and only
    // when the version the loop has just taken equals the one read; anything else makes the loop
    // read the list itself.
    if (!found || found->listPath != listPath || found->dateFormat != dateFormat) {
        return std::nullopt;
    }
    if (!version || *version != found->version) return std::nullopt;
    return std::move(found->entries);
}

// Returns false when stopped or when the area file is used up, otherwise true with job set and its
// number put in reading_. A pending area waits in next_ while the worker waits for room.
bool ListReadAhead::nextJob(std::unique_lock<std::mutex>& lock, Job& job) {
    for (;;) {
        if (stopped_) return false;
        if (!hasNext_) {
            if (exhausted_) return false;
            const FileAreaRecord* record = areas_.next(true);
            if (record == nullptr) {
                exhausted_ = true;
                moved_.notify_all();
                return false;
            }
            const unsigned number = areas_.areaNumber();
            AreaPlan area = planArea(*record, plan_.compileFlags);
            // A path too long for the loop is the loop's to report.
            if ((record->areaFlags() & AreaFlags::NotCompiled) != 0 ||
                !plan_.selection.mayBeSelected(*record, plan_.compileFlags) ||
                area.listPath.size() > kMaxPathLength) {
                // Marking it taken lets a take() waiting for this area go on.
                taken_ = number;
                moved_.notify_all();
                continue;
            }
            next_ = Job{number, std::move(area.listPath), area.dateFormat};
            hasNext_ = true;
        }
        // The loop is past it; or at it, which is read whatever is held; or near.
        const bool past = next_.number < reached_;
        if (past || next_.number <= reached_ ||
            (next_.number <= reached_ + kAreasAhead && heldBytes_ < kMaxHeldBytes)) {
            hasNext_ = false;
            taken_ = next_.number;
            if (past) {
                moved_.notify_all();
                continue;
            }
            job = std::move(next_);
            reading_.push_back(job.number);
            return true;
        }
        ++waitingForRoom_;
        moved_.wait(lock);
        --waitingForRoom_;
    }
}

// Called under the lock. An area below reached_ is dropped; the rest is inserted by number,
// scanning back from the end since reads mostly finish in order. The notify is sent even for a
// dropped or failed read, because take() waits for the number to leave reading_.
void ListReadAhead::finish(unsigned number, std::optional<Read> done) {
    std::erase(reading_, number);
    // A list the loop is past already is dropped.
    if (done && done->number >= reached_) {
        heldBytes_ += done->entries.bytes_.size();
        auto at = done_.end();
        while (at != done_.begin() && std::prev(at)->number > done->number) --at;
        done_.insert(at, std::move(*done));
    }
    moved_.notify_all();
}

void ListReadAhead::work() {
    markSideThread();
    std::optional<unsigned> reading;
    try {
        Job job;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (!nextJob(lock, job)) break;
                reading = job.number;
            }
            // Read outside the lock, so the loop and the other workers go on meanwhile.
            std::optional<Read> done = read(job);
            if (plan_.afterList) plan_.afterList(job.number);
            const std::lock_guard lock(mutex_);
            finish(job.number, std::move(done));
            reading.reset();
        }
    } catch (...) {
        // Out of memory (the run's handler throws on this thread) or any other
        // failure: the read-ahead ends, and the loop reads the remaining lists itself.
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        // Taking the area out of reading_ keeps a take() waiting for it from waiting for ever.
        if (reading) finish(*reading, std::nullopt);
    }
}

// Gives nullopt, leaving the list to the loop, when it is not a regular file, changed within
// plan_.settled before the read began, cannot be opened or read, has a name or description over
// 65,535 bytes, would pass kMaxListBytes, or has a different version after the read than before.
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
        // The list stamp is worked out here on the worker; with date format -1 it stays a default
        // DosStamp.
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
