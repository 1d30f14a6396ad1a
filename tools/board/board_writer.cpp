/*
 * Lays out a board's .PRM image and farea.dat bytes from PrmSpec and AreaSpec values, and writes
 * byte strings to host files. Each format has fixed little-endian header words plus a heap of
 * NUL-terminated strings addressed by 16-bit offsets. appendString builds the heap, and the header
 * words are then filled from the offsets it returns unless the spec overrides them. prmLayout
 * alone decides the .PRM positions, so encodePrm and tests that damage single bytes agree.
 */
#include "board_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace tarnel::board {
namespace {

// Overwrites two bytes at a fixed offset, low byte first; the string must already reach at + 2.
void putWord(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// Same little-endian order as putWord, but grows the string instead.
void appendWord(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

// Appends a string with its terminator and gives the offset it starts at.
std::uint16_t appendString(std::string& heap, std::string_view text) {
    // The offset is the heap size before appending, so the first string sits at 0 and each next
    // one right after the previous terminator.
    const auto offset = static_cast<std::uint16_t>(heap.size());
    heap.append(text);
    heap.push_back('\0');
    return offset;
}

}  // namespace

// ---------------------------------------------------------------------------
// .PRM

PrmLayout prmLayout(const PrmSpec& spec) {
    PrmLayout layout;
    // Zero means unset here, so this field cannot place the heap at offset 0.
    layout.heapStart = spec.heapOffset != 0 ? spec.heapOffset : kPrmFixedSize;
    layout.indexDirOffset = spec.indexDirOffset.value_or(0);
    // The default mirrors encodePrm's heap order: the index directory and its terminator come
    // first, then the file-area name. For "C:\MAX\" (7 chars) that gives 8.
    layout.fileAreaDataOffset =
        spec.fileAreaDataOffset.value_or(static_cast<std::uint16_t>(spec.indexDir.size() + 1));
    return layout;
}

std::string encodePrm(const PrmSpec& spec) {
    const PrmLayout layout = prmLayout(spec);

    std::string heap;
    appendString(heap, spec.indexDir);
    appendString(heap, spec.fileAreaData);

    // At least the fixed part is allocated even when the heap starts inside it. The heap is copied
    // before the header words, so those words win where the two overlap.
    std::string image(std::max(kPrmFixedSize, layout.heapStart + heap.size()), '\0');
    std::copy(heap.begin(), heap.end(),
              image.begin() + static_cast<std::ptrdiff_t>(layout.heapStart));

    // The two signature bytes take offsets 0 and 1, just before the heap-offset word at 2.
    image[0] = static_cast<char>(spec.signature[0]);
    image[1] = static_cast<char>(spec.signature[1]);
    putWord(image, kPrmHeapOffsetAt, static_cast<std::uint16_t>(layout.heapStart));
    putWord(image, kPrmFlagsAt, spec.prmFlags);
    putWord(image, kPrmIndexDirAt, layout.indexDirOffset);
    putWord(image, kPrmFileAreaDataAt, layout.fileAreaDataOffset);

    // Applied last, so a shorter size can cut off header words or strings, and a longer one pads
    // with NULs.
    if (spec.imageSize != 0) image.resize(spec.imageSize, '\0');
    return image;
}

// ---------------------------------------------------------------------------
// farea.dat

std::string encodeAreaRecord(const AreaSpec& area) {
    // The heap is built first because the header needs its size and the string offsets. For name
    // "UTILS" and download "C:\FILES\UTILS\", these are 0 and 6, and upload begins at 22.
    std::string heap;
    const std::uint16_t nameAt = appendString(heap, area.name);
    const std::uint16_t downloadAt = appendString(heap, area.download);
    const std::uint16_t uploadAt = appendString(heap, area.upload);
    const std::uint16_t listAt = appendString(heap, area.list);
    const std::uint16_t areaTextAt = appendString(heap, area.areaText);
    // The heap size stored at offset 4 is taken after this resize, so it matches the heap bytes
    // actually written.
    if (area.heapSize) heap.resize(*area.heapSize, '\0');

    std::string record;
    // The trailing numbers are byte offsets in the header. The string offsets appear in header
    // order (text first), which differs from heap order (name first).
    appendWord(record, area.headerLength);                           // 0
    appendWord(record, area.accessCount);                            // 2
    appendWord(record, static_cast<std::uint16_t>(heap.size()));     // 4
    appendWord(record, 0);                                           // 6
    appendWord(record, area.offsets.areaText.value_or(areaTextAt));  // 8
    appendWord(record, area.offsets.name.value_or(nameAt));          // 10
    appendWord(record, area.offsets.download.value_or(downloadAt));  // 12
    appendWord(record, area.offsets.upload.value_or(uploadAt));      // 14
    appendWord(record, area.offsets.list.value_or(listAt));          // 16
    record.append(14, '\0');                                         // 18
    appendWord(record, area.flags);                                  // 32
    appendWord(record, area.dateFormat);                             // 34
    record.append(28, '\0');                                         // 36
    // Exactly 64 header bytes are emitted whatever headerLength says; only a larger stored length
    // adds filler after them.
    static_assert(kAreaHeaderSize == 64);

    if (area.headerLength > kAreaHeaderSize) {
        record.append(area.headerLength - kAreaHeaderSize, static_cast<char>(0xEE));
    }
    // Each 8-byte access entry holds the bytes 0xA0 through 0xA7 in order.
    for (std::size_t i = 0; i < std::size_t{area.accessCount} * kAccessEntrySize; ++i) {
        record.push_back(static_cast<char>(0xA0 + i % kAccessEntrySize));
    }
    record.append(heap);
    return record;
}

std::string encodeFareaDat(const std::vector<AreaSpec>& areas, std::uint32_t signature) {
    std::string bytes;
    // The 32-bit signature goes out low byte first. No area count is stored, so an empty list
    // gives just these four bytes.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((signature >> shift) & 0xFF));
    }
    for (const AreaSpec& area : areas) bytes.append(encodeAreaRecord(area));
    return bytes;
}

// ---------------------------------------------------------------------------
// Host files

void writeHostFile(const std::filesystem::path& path, std::string_view bytes) {
    // create_directories succeeds when the folders already exist, and throws
    // std::filesystem::filesystem_error on failure, which is not turned into runtime_error.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close so that a failed open, write or final flush all end in the same
    // exception; after a failed open the write does nothing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tarnel::board
