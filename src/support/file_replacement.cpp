#include "support/file_replacement.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "support/shared_open.h"

namespace tarnel {

namespace {

// Bytes handed to the hidden file per write: most files in one.
constexpr std::size_t kChunk = std::size_t{256} << 10;

bool isRefusal(const platform::LastError& error) {
    return error.errorClass == platform::kErrorClassLocked ||
           error.code == platform::DosError::AccessDenied;
}

}  // namespace

std::string FileFault::text() const {
    std::string line = path;
    line += ": ";
    line += action;
    if (!reason.empty()) {
        line += ": ";
        line += reason;
    }
    return line;
}

FileFault faultFromLastError(std::string_view path, std::string_view action) {
    return FileFault{std::string(path), std::string(action),
                     platform::errorText(platform::lastError())};
}

FileReplacement::~FileReplacement() {
    abandon();
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept {
    *this = std::move(other);
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        abandon();
        path_ = std::move(other.path_);
        place_ = std::move(other.place_);
        options_ = other.options_;
        old_ = std::move(other.old_);
        beside_ = std::move(other.beside_);
        pending_ = std::move(other.pending_);
        size_ = other.size_;
        active_ = std::exchange(other.active_, false);
        spilled_ = other.spilled_;
        failed_ = other.failed_;
        prepared_ = other.prepared_;
        unchanged_ = other.unchanged_;
        refused_ = other.refused_;
        waited_ = other.waited_;
        fault_ = std::move(other.fault_);
    }
    return *this;
}

bool FileReplacement::fail(std::string_view action) {
    if (!failed_) fault_ = faultFromLastError(path_, action);
    failed_ = true;
    return false;
}

bool FileReplacement::begin(std::string_view path, const ReplaceOptions& options) {
    return begin(path, options, {});
}

bool FileReplacement::begin(std::string_view path, const ReplaceOptions& options,
                            platform::BesidePlace place) {
    abandon();
    path_ = path;
    options_ = options;
    pending_.clear();
    size_ = 0;
    spilled_ = failed_ = prepared_ = unchanged_ = refused_ = waited_ = false;
    fault_ = {};

    place_ = place.valid() ? std::move(place)
                           : platform::placeBeside(
                                 path, platform::BesideRules{options.form, options.followLink});
    if (!place_.valid()) return fail("cannot open");

    // The old file is opened as it is, never created or cut: only its holder's
    // sharing mode and its read-only attribute may refuse it, as for a file written
    // in place.
    const std::optional<platform::HostFileInfo> info = platform::statTarget(place_);
    if (info) {
        if (info->kind != platform::FileKind::Regular) {
            fault_ = FileFault{path_, "cannot replace", "Not a regular file"};
            failed_ = true;
            return false;
        }
        old_ = openSharedTarget(place_, platform::Access::ReadWrite, options.share, options.retries,
                                &waited_);
        if (!old_) {
            refused_ = isRefusal(platform::lastError());
            // Gone between the two looks: replaced as a new file.
            if (platform::lastError().code != platform::DosError::FileNotFound) {
                return fail("cannot open");
            }
            refused_ = false;
        }
    } else if (const auto code = platform::lastError().code;
               code != platform::DosError::FileNotFound) {
        return fail("cannot open");
    }
    // New bytes most often come to as many as the old ones: room for them at once
    // rather than grown copy by copy; without an old file, room for a small area's.
    pending_.reserve(
        old_ ? static_cast<std::size_t>(std::min<std::uint64_t>(info->size, kSpillBytes))
             : kFirstRoom);
    // A hidden file left by a killed run goes now, also when the new bytes turn out
    // unchanged and none is written. Without an old file the new bytes are always
    // written, and the hidden file is made afresh then (or removed by abandon).
    if (old_) platform::removeBeside(beside_, place_);
    active_ = true;
    return true;
}

bool FileReplacement::writeSlow(const void* data, std::size_t n) {
    if (failed_ || !active_) return false;
    if (!spilled_) {
        beside_ = platform::createBeside(place_);
        if (!beside_) return fail("cannot create");
        spilled_ = true;
        size_ = 0;
        const bool ok = flushPending();
        pending_ = {};  // gives back what the bytes kept in memory took
        if (!ok) return false;
        pending_.reserve(kSpillWriteBytes);
    } else if (!flushPending()) {
        return false;
    }
    if (n >= kSpillWriteBytes) return writeBeside(data, n);
    const char* bytes = static_cast<const char*>(data);
    pending_.insert(pending_.end(), bytes, bytes + n);
    return true;
}

bool FileReplacement::discardWritten() {
    if (!active_ || spilled_ || failed_ || prepared_) return false;
    pending_.clear();
    return true;
}

bool FileReplacement::flushPending() {
    const bool ok = writeBeside(pending_.data(), pending_.size());
    pending_.clear();
    return ok;
}

bool FileReplacement::writeBeside(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const std::size_t part = std::min(n, kChunk);
        if (!beside_.write(p, part)) return fail("cannot write");
        p += part;
        n -= part;
        size_ += part;
    }
    return true;
}

bool FileReplacement::sameAsOld() {
    if (!old_) return false;
    const std::optional<std::uint64_t> oldSize = old_.length();
    const std::uint64_t newSize = spilled_ ? size_ : pending_.size();
    if (!oldSize || *oldSize != newSize) return false;
    // Most files are compared in one read; spilled new bytes are read back beside the
    // old ones.
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(newSize, kCompareChunk));
    compared_.resize(spilled_ ? 2 * chunk : chunk);
    char* const oldBytes = compared_.data();
    char* const newBytes = oldBytes + chunk;
    for (std::uint64_t at = 0; at < newSize;) {
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, newSize - at));
        const auto want = static_cast<std::ptrdiff_t>(part);
        if (platform::readAt(old_, oldBytes, part, at) != want) return false;
        const char* mine = pending_.data() + at;
        if (spilled_) {
            if (platform::readAt(beside_, newBytes, part, at) != want) return false;
            mine = newBytes;
        }
        if (std::memcmp(oldBytes, mine, part) != 0) return false;
        at += part;
    }
    return true;
}

bool FileReplacement::prepare() {
    if (!active_ || failed_) return false;
    if (spilled_ && !flushPending()) return false;
    if (options_.keepUnchanged && sameAsOld()) {
        unchanged_ = true;
        pending_ = {};
        if (spilled_) platform::removeBeside(beside_, place_);
        prepared_ = true;
        return true;
    }
    if (!spilled_) {
        beside_ = platform::createBeside(place_);
        if (!beside_) return fail("cannot create");
        std::vector<char> bytes = std::move(pending_);
        pending_ = {};
        size_ = 0;
        spilled_ = true;
        if (!writeBeside(bytes.data(), bytes.size())) return false;
    }
    // Closed here, so that every failure of the writing shows before anything moves.
    if (!platform::finishBeside(beside_, &old_, options_.ownerRequired)) {
        // Only a refused owner leaves the new file open.
        return fail(beside_.valid() ? "cannot keep the owner" : "cannot write");
    }
    prepared_ = true;
    return true;
}

bool FileReplacement::moveOver() {
    // Where the system refuses the move because another process holds the old file
    // (Windows, for a holder that does not share deletion), the move is retried as
    // the open of the old file was.
    for (int attempt = 0;; ++attempt) {
        if (platform::moveBesideOver(place_)) return true;
        if (!isShareViolation() || attempt >= options_.retries) return false;
        platform::sleepMilliseconds(retryWaitMilliseconds());
    }
}

bool FileReplacement::commit() {
    if (!active_ || failed_ || !prepared_) return false;
    bool ok = true;
    if (unchanged_) {
        if (options_.touchUnchanged && !platform::touch(old_)) ok = fail("cannot set the time");
    } else if (!moveOver()) {
        ok = fail("cannot replace");
        platform::removeBeside(beside_, place_);
    }
    active_ = false;
    old_ = {};
    beside_ = {};
    return ok;
}

void FileReplacement::abandon() {
    if (!active_) return;
    active_ = false;
    if (spilled_ || beside_.valid() || !old_) platform::removeBeside(beside_, place_);
    pending_ = {};
    old_ = {};
}

bool replaceFile(std::string_view path, std::span<const char> bytes, const ReplaceOptions& options,
                 FileFault* fault, bool* refused) {
    FileReplacement replacement;
    const bool ok = replacement.begin(path, options) &&
                    replacement.write(bytes.data(), bytes.size()) && replacement.prepare() &&
                    replacement.commit();
    if (!ok) replacement.abandon();
    if (fault != nullptr) *fault = ok ? FileFault{} : replacement.fault();
    if (refused != nullptr) *refused = !ok && replacement.refused();
    return ok;
}

}  // namespace tarnel
