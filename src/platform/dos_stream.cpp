// The buffered DOS stream over a FileHandle: binary and text reading (carriage
// returns dropped, Ctrl-Z ending the line read), and binary writing.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dos_fs.h"
#include "platform/dos_rules.h"

namespace tarnel::platform {

// At least one byte of buffer, so a bufferSize of 0 still works. Reading treats bytes begin_ to
// end_ as unread; writing treats bytes 0 to end_ as pending.
Stream::Stream(FileHandle handle, StreamMode mode, std::size_t bufferSize)
    : handle_(std::move(handle)), mode_(mode) {
    capacity_ = std::max<std::size_t>(bufferSize, 1);
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

// The source keeps no buffer, zero counters and cleared flags, so finishing it later has nothing
// to flush or cut.
Stream::Stream(Stream&& other) noexcept
    : handle_(std::move(other.handle_)),
      mode_(other.mode_),
      buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      eof_(std::exchange(other.eof_, false)),
      error_(std::exchange(other.error_, false)),
      cutAtEnd_(std::exchange(other.cutAtEnd_, false)) {}

// A writing stream being replaced first flushes and truncates, since its pending bytes would
// vanish with the buffer moved over them; a failure there is dropped.
Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        if (isOpen() && mode_ == StreamMode::WriteBinary) finishWriting();
        handle_ = std::move(other.handle_);
        mode_ = other.mode_;
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        begin_ = std::exchange(other.begin_, 0);
        end_ = std::exchange(other.end_, 0);
        eof_ = std::exchange(other.eof_, false);
        error_ = std::exchange(other.error_, false);
        cutAtEnd_ = std::exchange(other.cutAtEnd_, false);
    }
    return *this;
}

Stream::~Stream() {
    // Pending bytes are written and the file cut here, but a failure can no longer be reported;
    // close() returns it.
    if (isOpen() && mode_ == StreamMode::WriteBinary) finishWriting();
}

bool Stream::isOpen() const {
    return handle_.valid();
}

bool Stream::fill() {
    // eof_ and error_ stick: once set, no further host read is made, even if the file grows. The
    // refill starts at the buffer's start, so callers use it only once the unread bytes are gone.
    if (eof_ || error_ || !handle_.valid() || mode_ == StreamMode::WriteBinary) return false;
    const std::ptrdiff_t got = handle_.read(buffer_.get(), capacity_);
    if (got < 0) {
        error_ = true;
        return false;
    }
    if (got == 0) {
        eof_ = true;
        return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
}

bool Stream::flush() {
    if (end_ == 0) return true;
    // The count is cleared before the write, so bytes of a failed write are dropped, not sent
    // again by a later flush.
    const std::size_t pending = std::exchange(end_, 0);
    if (!handle_.writeAll(buffer_.get(), pending)) {
        error_ = true;
        return false;
    }
    return true;
}

bool Stream::finishWriting() {
    bool ok = flush();
    // Only write streams from openStream set cutAtEnd_; the cut is made once and tried even when
    // the flush failed.
    if (!cutAtEnd_) return ok;
    cutAtEnd_ = false;
    // The stream only ever appends from the start, so the position is the number
    // of bytes written, a failed write's partial bytes included.
    if (!handle_.truncateHere()) {
        error_ = true;
        ok = false;
    }
    return ok;
}

// Buffered bytes go first. With the buffer empty and a whole buffer's worth still wanted, the host
// reads straight into the caller's memory: with capacity 4096, a 10000-byte request reads
// directly, a 100-byte one fills and copies. A short count means reading stopped at end of file,
// on error, or because the stream cannot read.
std::size_t Stream::read(void* buffer, std::size_t n) {
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        if (begin_ == end_) {
            // A large remainder goes straight into the caller's buffer.
            if (n - done >= capacity_ && !eof_ && !error_ && handle_.valid() &&
                mode_ != StreamMode::WriteBinary) {
                const std::ptrdiff_t got = handle_.read(out + done, n - done);
                if (got < 0) {
                    error_ = true;
                    break;
                }
                if (got == 0) {
                    eof_ = true;
                    break;
                }
                done += static_cast<std::size_t>(got);
                continue;
            }
            if (!fill()) break;
        }
        const std::size_t take = std::min(end_ - begin_, n - done);
        std::memcpy(out + done, buffer_.get() + begin_, take);
        begin_ += take;
        done += take;
    }
    return done;
}

bool Stream::skip(std::uint64_t n) {
    if (!handle_.valid() || mode_ == StreamMode::WriteBinary) {
        setError(DosError::InvalidHandle);
        return false;
    }
    // Buffered bytes are used up first. Example: 10 buffered, n = 100, at 950 of 1000: 90 remain,
    // only 50 lie ahead, so it moves to the end, sets eof_ and returns false.
    const std::size_t buffered = end_ - begin_;
    if (n <= buffered) {
        begin_ += static_cast<std::size_t>(n);
        return true;
    }
    n -= buffered;
    begin_ = end_ = 0;
    const auto position = handle_.position();
    const auto size = position ? handle_.length() : std::nullopt;
    if (position && size) {
        const std::uint64_t left = *size > *position ? *size - *position : 0;
        if (n > left) {
            handle_.skip(left);
            eof_ = true;
            return false;
        }
        return handle_.skip(n);
    }
    // Not seekable: read and drop.
    while (n > 0) {
        // fill stops the skip at end of file or on error.
        if (!fill()) return false;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - begin_));
        begin_ += take;
        n -= take;
    }
    return true;
}

std::optional<std::uint64_t> Stream::length() const {
    return handle_.length();
}

// Like fgets: at most size - 1 bytes are stored, the line feed kept and a NUL added; size 0 writes
// nothing, and a longer line waits for the next call. Binary mode copies bytes as they are; text
// mode drops carriage returns and stops at a Ctrl-Z.
std::size_t Stream::getLine(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = size - 1;
    const bool text = mode_ == StreamMode::ReadText;
    std::size_t stored = 0;
    while (stored < limit) {
        if (begin_ == end_ && !fill()) break;
        const char* src = buffer_.get() + begin_;
        // Carriage returns are dropped, so the bytes taken never store more than fit.
        const std::size_t window = std::min(end_ - begin_, limit - stored);
        const char* lineFeed = static_cast<const char*>(std::memchr(src, '\n', window));
        const std::size_t segment =
            lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - src) + 1 : window;
        if (!text) {
            std::memcpy(buffer + stored, src, segment);
            stored += segment;
            begin_ += segment;
            if (lineFeed != nullptr) break;
            continue;
        }
        // The Ctrl-Z search stays within this line's segment, so one after the line feed belongs
        // to the next call.
        const char* ctrlZ = static_cast<const char*>(std::memchr(src, 0x1A, segment));
        const std::size_t usable =
            ctrlZ != nullptr ? static_cast<std::size_t>(ctrlZ - src) : segment;
        std::size_t i = 0;
        // Runs between carriage returns are copied in turn: "ab\r\n" copies "ab", skips the CR,
        // then the line-end test stores "\n".
        while (i < usable) {
            const char* cr = static_cast<const char*>(std::memchr(src + i, '\r', usable - i));
            const std::size_t chunkEnd =
                cr != nullptr ? static_cast<std::size_t>(cr - src) : usable;
            std::memcpy(buffer + stored, src + i, chunkEnd - i);
            stored += chunkEnd - i;
            i = cr != nullptr ? chunkEnd + 1 : usable;
            // The common end of a line, CR LF: the line feed is all that is left.
            if (i + 1 == usable && src[i] == '\n') {
                buffer[stored++] = '\n';
                break;
            }
        }
        // Text after the Ctrl-Z stays buffered for later calls, and eof_ is not set.
        if (ctrlZ != nullptr) {
            begin_ += usable + 1;  // the Ctrl-Z ends this read and is consumed
            break;
        }
        // Text mode may store fewer bytes than it took, so without a line feed the loop reads on
        // for more.
        begin_ += segment;
        if (lineFeed != nullptr) break;
    }
    buffer[stored] = '\0';
    return stored;
}

// Discards through the next line feed or to where reading stops; carriage returns and Ctrl-Z get
// no special handling.
void Stream::skipLine() {
    for (;;) {
        if (begin_ == end_ && !fill()) return;
        const char* src = buffer_.get() + begin_;
        const void* lineFeed = std::memchr(src, '\n', end_ - begin_);
        if (lineFeed != nullptr) {
            begin_ += static_cast<std::size_t>(static_cast<const char*>(lineFeed) - src) + 1;
            return;
        }
        begin_ = end_;
    }
}

// The fault seam counts every call, even one that would only be buffered, and reports DiskFull.
// When the data does not fit, pending bytes go first to keep order: with capacity 4096 and 4000
// pending, 200 bytes flush the 4000 and are buffered, while 5000 bytes flush and go straight to
// the host.
bool Stream::writeThrough(const void* data, std::size_t n) {
    if (!handle_.valid()) {
        setError(DosError::InvalidHandle);
        return false;
    }
    if (mode_ != StreamMode::WriteBinary) {
        setError(DosError::AccessDenied);
        return false;
    }
    if (faultFires(FaultOp::Write, handle_.dosPath())) {
        setError(DosError::DiskFull);
        error_ = true;
        return false;
    }
    if (n <= capacity_ - end_) {
        std::memcpy(buffer_.get() + end_, data, n);
        end_ += n;
        return true;
    }
    if (!flush()) return false;
    if (n >= capacity_) {
        if (!handle_.writeAll(data, n)) {
            error_ = true;
            return false;
        }
        return true;
    }
    std::memcpy(buffer_.get(), data, n);
    end_ = n;
    return true;
}

// The handle is closed even when finishing the write failed; false if either step failed.
bool Stream::close() {
    if (!handle_.valid()) {
        setError(DosError::InvalidHandle);
        return false;
    }
    bool ok = mode_ != StreamMode::WriteBinary || finishWriting();
    if (!handle_.close()) ok = false;
    buffer_.reset();
    capacity_ = begin_ = end_ = 0;
    return ok;
}

Stream openStream(std::string_view dosPath, StreamMode mode, ShareMode share,
                  std::size_t bufferSize) {
    OpenRequest request;
    request.share = share;
    if (mode == StreamMode::WriteBinary) {
        request.access = Access::Write;
        request.create = true;
    }
    FileHandle handle = openFile(dosPath, request);
    if (!handle) return {};
    Stream stream(std::move(handle), mode, bufferSize);
    // Write streams are cut where writing ended when finished, so rewriting a longer existing file
    // keeps none of its old tail.
    stream.cutAtEnd_ = mode == StreamMode::WriteBinary;
    return stream;
}

}  // namespace tarnel::platform
