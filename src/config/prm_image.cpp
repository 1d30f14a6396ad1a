/*
 * Loads a .PRM file whole into a string and validates it. load and loadFromBytes both reset the
 * state, fill image_, and hand over to check. check reads the heap start, checks the two signature
 * bytes and the minimum size, and requires the index folder and farea.dat strings to end inside
 * the image. word and heapString then read little-endian words and NUL-terminated heap strings,
 * returning 0 or nothing rather than reading past the end.
 */
#include "config/prm_image.h"

#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {
namespace {

constexpr int kPrmOpenRetries = 15;

}  // namespace

int PrmImage::load(std::string_view path) {
    // Cleared first, so an early failure does not leave the image of an earlier load.
    image_.clear();
    heap_ = 0;

    std::string name(path);
    addDefaultExtension(name, ".PRM");
    if (name.size() > kMaxPathLength) return -1;

    Stream stream =
        openSharedStream(name, StreamMode::ReadBinary, ShareMode::DenyWrite, kPrmOpenRetries);
    if (!stream) return -1;
    const std::optional<std::uint64_t> length = stream.length();
    if (!length) return -1;

    image_.resize(*length);
    // One item of the file's length: an empty file reads no item and fails here.
    if (*length == 0 || stream.read(image_.data(), image_.size()) != image_.size()) return -1;
    return check();
}

int PrmImage::loadFromBytes(std::string_view bytes) {
    image_.assign(bytes);
    heap_ = 0;
    if (image_.empty()) return -1;
    return check();
}

int PrmImage::check() {
    // Read before the size checks; on an image under 2 bytes, word() gives 0.
    heap_ = word(kHeapOffsetOffset);
    if (image_.size() < 2 || static_cast<std::uint8_t>(image_[0]) != kPrmSignature0 ||
        static_cast<std::uint8_t>(image_[1]) != kPrmSignature1) {
        return -1;
    }
    // The start-up reads these words and strings without further checks.
    if (image_.size() < kMinPrmSize) return -1;
    if (!heapString(word(kIndexDirOffset)) || !heapString(word(kFileAreaDataOffset))) return -1;
    return 0;
}

std::uint16_t PrmImage::word(std::size_t offset) const {
    // The subtraction form avoids offset + 2 wrapping around for offsets near the size_t maximum.
    if (offset >= image_.size() || image_.size() - offset < 2) return 0;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(image_[offset]) |
                                      static_cast<std::uint8_t>(image_[offset + 1]) << 8);
}

std::optional<std::string_view> PrmImage::heapString(std::uint16_t offset) const {
    // The heap start and the offset are each at most 65535 here, and any start at or past the end
    // is refused.
    const std::size_t start = heap_ + offset;
    if (start >= image_.size()) return std::nullopt;
    const std::size_t end = image_.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    return std::string_view(image_).substr(start, end - start);
}

}  // namespace tarnel
