// The description a file carries inside itself: the FILE_ID.DIZ (else DESC.SDI)
// member of an archive, read through libarchive without extracting anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::adopt {

// At most this much of the description member is read.
inline constexpr std::size_t kMaxDescriptionMember = 64 * 1024;
// At most this many bytes of other members are decompressed on the way to the
// description member (a solid archive has to be unpacked up to it).
inline constexpr std::uint64_t kMaxDecompressedBytes = 16 * 1024 * 1024;
// At most this many members are looked at.
inline constexpr std::size_t kMaxMembers = 65536;

// The formats read: ZIP, 7-Zip, RAR (4 and 5), LHA/LZH and CAB (as libarchive
// reads them; it has no reader of ARJ).
struct ArchiveDescription {
    // libarchive recognised the file as an archive of one of these formats.
    bool recognised = false;
    // The member's bytes as stored (at most kMaxDescriptionMember), or nothing.
    std::optional<std::string> text;
    // Why no description could be taken from a file that is an archive (damaged,
    // encrypted, too much to unpack, a member name with path tricks); empty when
    // the file is no archive of a format read here or simply has no such member.
    std::string problem;
};

// Reads the description member of an archive from an open file descriptor
// (positioned at 0, seekable or not). The descriptor stays open.
ArchiveDescription readArchiveDescription(int fd);

// The same over bytes in memory.
ArchiveDescription readArchiveDescription(std::string_view bytes);

}  // namespace tarnel::adopt
