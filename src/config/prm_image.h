// The board's compiled main configuration (.PRM), loaded whole: a signature, 16-bit
// words at fixed offsets and NUL-terminated strings in its string heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

// Byte offsets of the fields the program reads.
inline constexpr std::size_t kPrmSignatureOffset = 0;  // 0x4D, then 9
inline constexpr std::size_t kHeapOffsetOffset = 2;
inline constexpr std::size_t kPrmFlagsOffset = 503;
inline constexpr std::size_t kIndexDirOffset = 553;      // heap offset of the index folder
inline constexpr std::size_t kFileAreaDataOffset = 825;  // heap offset of the farea.dat name
// An image must hold every word that is read.
inline constexpr std::size_t kMinPrmSize = kFileAreaDataOffset + 2;
static_assert(kMinPrmSize == 827);

inline constexpr std::uint8_t kPrmSignature0 = 0x4D;
inline constexpr std::uint8_t kPrmSignature1 = 9;

// Bits of the word at kPrmFlagsOffset.
namespace PrmFlags {
inline constexpr std::uint16_t DiskLookupDefault =
    0x0200;  // areas without a lookup mode look on disk
}  // namespace PrmFlags

class PrmImage {
  public:
    // Loads the named file (".PRM" added when its name has no extension): opened
    // "rb" denying writers, retried 15 times while another process holds it. 0 on
    // success; -1 on every failure: a name longer than 143 characters, a file that
    // cannot be opened or read whole, a wrong signature, or an image that does not
    // hold what the start-up reads (shorter than kMinPrmSize, a heap starting
    // outside it, an index folder or farea.dat string not ending inside it).
    int load(std::string_view path);

    // The same checks over bytes already in memory.
    int loadFromBytes(std::string_view bytes);

    // The little-endian word at a byte offset; 0 when the word lies outside the image.
    std::uint16_t word(std::size_t offset) const;

    // The string at an offset from the heap start; nothing when it does not begin
    // and end (with its NUL) inside the image. Valid while the image lives.
    std::optional<std::string_view> heapString(std::uint16_t offset) const;

    std::size_t size() const { return image_.size(); }

  private:
    int check();

    std::string image_;     // the whole file, byte for byte
    std::size_t heap_ = 0;  // image position of the heap start
};

}  // namespace tarnel
