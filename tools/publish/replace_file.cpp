/*
 * Implements FileReplacement: the constructor opens a temporary beside the target for writing and
 * the old target for reading. write gathers bytes into 64 KiB chunks; each full chunk is written
 * to the temporary and compared with the same stretch of the old file. commit flushes the last
 * chunk, checks that the old file ends there too, then either drops the temporary (Unchanged) or
 * syncs it and renames it over the target (Replaced). fail keeps the first error, and after it
 * nothing more is written.
 */
#include "publish/replace_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarnel::publish {
namespace {

// 65536 bytes per chunk, for both writing and comparing.
constexpr std::size_t kChunk = 1 << 16;

}  // namespace

FileReplacement::FileReplacement(std::filesystem::path target) : target_(std::move(target)) {
    temp_ = target_;
    // The process id keeps temporaries of two processes apart: "index.html" becomes
    // "index.html.new1234" for process 1234.
    temp_ += ".new" + std::to_string(::getpid());
    out_ = std::fopen(temp_.c_str(), "wb");
    if (out_ == nullptr) {
        fail("cannot create", errno);
        return;
    }
    old_ = std::fopen(target_.c_str(), "rb");
    // A missing target starts as not the same, so even empty bytes create it as Replaced.
    same_ = old_ != nullptr;
    buffer_.reserve(kChunk);
}

FileReplacement::~FileReplacement() {
    if (old_ != nullptr) std::fclose(old_);
    if (out_ != nullptr) {
        // out_ is still set only when commit never took it, so here the temporary is unfinished
        // and goes.
        std::fclose(out_);
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
}

// Only the first error is kept, since later ones follow from it; returning false lets callers
// write `return fail(...)`.
bool FileReplacement::fail(std::string_view action, int errorNumber) {
    if (!failed_) {
        error_ = temp_.string() + ": " + std::string(action) + ": " + std::strerror(errorNumber);
        failed_ = true;
    }
    return false;
}

bool FileReplacement::write(std::string_view bytes) {
    // In chunks, so that a whole page handed over at once is neither copied nor
    // compared in one piece.
    while (!failed_ && !bytes.empty()) {
        // A chunk is filled before it is flushed: with 60000 bytes buffered and 10000 handed over,
        // 5536 complete the chunk, it is flushed, and 4464 start the next one.
        const std::size_t take = std::min(kChunk - buffer_.size(), bytes.size());
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (buffer_.size() == kChunk && !flushBuffer()) return false;
    }
    return !failed_;
}

bool FileReplacement::flushBuffer() {
    if (buffer_.empty()) return true;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
        return fail("cannot write", errno);
    }
    // Once a chunk differs or the old file runs short, same_ stays false and the old file is no
    // longer read.
    if (same_) {
        oldChunk_.resize(buffer_.size());
        const std::size_t got = std::fread(oldChunk_.data(), 1, oldChunk_.size(), old_);
        same_ = got == buffer_.size() && std::memcmp(oldChunk_.data(), buffer_.data(), got) == 0;
    }
    buffer_.clear();
    return true;
}

FileReplacement::Outcome FileReplacement::commit() {
    if (failed_ || !flushBuffer()) return Outcome::Failed;
    // The old file must end where the new bytes end to be the same.
    if (same_) same_ = std::fgetc(old_) == EOF && !std::ferror(old_);
    if (old_ != nullptr) {
        std::fclose(old_);
        old_ = nullptr;
    }
    std::FILE* out = out_;
    // Cleared so the destructor neither closes the stream again nor removes the temporary.
    out_ = nullptr;
    if (same_) {
        std::fclose(out);
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
        return Outcome::Unchanged;
    }
    // On disk before the rename, so that a crash leaves the old file or the whole
    // new one under the target's name.
    const bool flushed = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    // errno is saved at once because fclose may change it; the flush error wins when both fail.
    const int flushError = errno;
    const bool closed = std::fclose(out) == 0;
    const int closeError = errno;
    if (!flushed || !closed) {
        fail("cannot write", !flushed ? flushError : closeError);
    } else if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int renameError = errno;
        // Set directly rather than through fail, so the message names the target and not the
        // temporary.
        error_ = target_.string() + ": cannot replace: " + std::strerror(renameError);
        failed_ = true;
    }
    if (failed_) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
        return Outcome::Failed;
    }
    return Outcome::Replaced;
}

// error is copied whatever the outcome; it stays empty when nothing failed.
FileReplacement::Outcome replaceFile(const std::filesystem::path& target, std::string_view bytes,
                                     std::string& error) {
    FileReplacement file(target);
    file.write(bytes);
    const FileReplacement::Outcome outcome = file.commit();
    error = file.error();
    return outcome;
}

}  // namespace tarnel::publish
