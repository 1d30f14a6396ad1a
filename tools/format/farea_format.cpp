/*
 * Decodes a whole farea.dat image into FileAreaData. It checks the 4-byte signature first, then
 * walks the records back to back, each one a header, access entries and a string heap. A wrong
 * signature returns an error string. A damaged record only ends the walk: the earlier records stay
 * in `areas`, the reason goes in `damage`, and nothing is returned. Only the heap is copied; the
 * access entries are stepped over.
 */
#include "format/farea_format.h"

#include <cstdio>

namespace tarnel::format {

std::optional<std::string> decodeFileAreaData(Bytes bytes, const std::string& fileName,
                                              FileAreaData& out) {
    // Resets both `areas` and `damage`, so a reused FileAreaData never carries records from an
    // earlier decode.
    out = {};
    std::optional<Bytes> signature = slice(bytes, 0, kFareaSignatureSize);
    if (!signature) {
        return fileName + ": not a file area data file (" + std::to_string(bytes.size()) +
               " bytes, shorter than its signature)";
    }
    if (std::uint32_t value = le32(*signature, 0); value != kFareaSignature) {
        char text[96];
        std::snprintf(text, sizeof text, ": not a file area data file (signature 0x%08X)", value);
        return fileName + text;
    }
    std::size_t at = kFareaSignatureSize;
    // The record number in the message is the count of records already accepted. For example, a
    // bad record following one good record is reported as record 1.
    auto damaged = [&](std::size_t recordAt, const std::string& why) {
        out.damage = "record " + std::to_string(out.areas.size()) + " at offset " +
                     std::to_string(recordAt) + " is damaged: " + why;
    };
    // The walk ends cleanly only when the last heap ends exactly at the end of the file. Fewer
    // than 64 leftover bytes are reported as a cut-short header.
    while (at < bytes.size()) {
        const std::size_t recordAt = at;
        std::optional<Bytes> header = slice(bytes, at, kAreaHeaderSize);
        if (!header) {
            damaged(recordAt, "its header is cut short");
            break;
        }
        std::uint16_t headerLength = le16(*header, kAreaHeaderLengthAt);
        std::uint16_t accessCount = le16(*header, kAreaAccessCountAt);
        std::uint16_t heapSize = le16(*header, kAreaHeapSizeAt);
        // Each check stops the walk, because the next record's position is computed from these
        // lengths and would be meaningless after a bad one.
        if (headerLength < kAreaHeaderSize) {
            damaged(recordAt, "header length " + std::to_string(headerLength) + " is below 64");
            break;
        }
        if (accessCount > kMaxAccessEntries) {
            damaged(recordAt, std::to_string(accessCount) + " access entries (at most 100)");
            break;
        }
        if (heapSize == 0 || heapSize > kMaxAreaHeapSize) {
            damaged(recordAt, "heap size " + std::to_string(heapSize) + " (1 to 16384)");
            break;
        }
        // The heap follows the declared header length, not the fixed 64. For example, a header of
        // 70 with 2 access entries puts the heap 70 + 16 = 86 bytes into the record.
        std::size_t heapAt = at + headerLength + std::size_t{accessCount} * kAccessEntrySize;
        std::optional<Bytes> heap = slice(bytes, heapAt, heapSize);
        if (!heap) {
            damaged(recordAt, "the file ends inside it");
            break;
        }
        AreaRecord area;
        area.fileOffset = recordAt;
        area.textOffset = le16(*header, kAreaTextOffsetAt);
        area.nameOffset = le16(*header, kAreaNameOffsetAt);
        area.downloadOffset = le16(*header, kAreaDownloadOffsetAt);
        area.listOffset = le16(*header, kAreaListOffsetAt);
        area.flags = le16(*header, kAreaFlagsAt);
        area.heap.assign(heap->begin(), heap->end());
        out.areas.push_back(std::move(area));
        at = heapAt + heapSize;
    }
    return std::nullopt;
}

}  // namespace tarnel::format
