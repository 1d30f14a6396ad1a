// Path, wildcard and file-status helpers on DOS paths: an optional drive letter and
// colon, components separated by backslashes or forward slashes (the DOS kernel
// takes both), names compared without regard to the case of A to Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace tarnel {

// Paths live in 144-byte buffers: 143 characters and the terminator. A path that
// would be longer is refused wherever one is built.
inline constexpr std::size_t kPathBufferSize = 144;
inline constexpr std::size_t kMaxPathLength = kPathBufferSize - 1;

// True for the two characters that separate the parts of a path: '\\' and '/'.
constexpr bool isPathSeparator(char c) {
    return c == '\\' || c == '/';
}

// Bits of the result of fileStatus; 0 means nothing usable exists at the path.
namespace FileStatus {
inline constexpr int IsFile = 1;       // something other than a directory or a device
inline constexpr int IsDirectory = 2;  // never together with IsFile
inline constexpr int IsWritable = 4;   // the owner-write bit is set
inline constexpr int IsDevice = 8;     // a character device; comes alone
}  // namespace FileStatus

struct FileInfo {
    std::uint32_t created = 0;   // always 0
    std::uint32_t second = 0;    // always 0
    std::uint32_t modified = 0;  // seconds since 1970, local time as the DOS file system gives it
    std::uint32_t size = 0;      // bytes; 4294967295 for files of 4 GiB and more
};

// The status of a path. A path ending in a separator must name a directory (a lone
// separator and a drive root such as C:\ are queried as they are). Wildcards, an
// empty path, a path longer than 143 characters and anything missing give 0.
int fileStatus(std::string_view path, FileInfo* info = nullptr);

// Replaces the extension of the last component (the last dot after the last
// separator) or appends one: LIST.BBS -> LIST.IDX, MAX.300\FAREA -> MAX.300\FAREA.DAT,
// /srv/bbs.d/farea -> /srv/bbs.d/farea.DAT.
void setExtension(std::string& path, std::string_view extension);

// Appends the extension only when the last component has no dot.
void addDefaultExtension(std::string& path, std::string_view extension);

// Which characters separate a folder from a name: both for a path, only the
// backslash for a name read from a list (a '/' there is part of the name).
enum class Separators { Both, BackslashOnly };

// Position where the name part begins: after the last separator; without one,
// after the first colon (D:FILE.ZIP); else 0. What comes before it is the folder.
std::size_t namePart(std::string_view path, Separators separators = Separators::Both);

// Where a name read from a list splits into its folder and its bare name.
inline std::size_t listNamePart(std::string_view name) {
    return namePart(name, Separators::BackslashOnly);
}

// The absolute DOS form of a path, with backslashes for separators, resolving ".",
// ".." and "..." (up two) against the current directory of the drive; nothing on an
// empty component, a bad dot component, going above a root, a drive that does not
// exist, or a result that does not fit: longer than 143 characters, or (for outSize
// below 144) not shorter than outSize.
std::optional<std::string> fullPath(std::string_view path, std::size_t outSize = kPathBufferSize);

// True when both paths normalise to the same place (A to Z compared without case,
// '/' and '\\' alike, a trailing separator ignored except on a drive root).
bool samePath(std::string_view a, std::string_view b);

// 0 when the name matches the pattern ('?', '*', case-insensitive for A to Z, no
// backtracking, a trailing dot in the pattern passed over), 1 when not.
int wildMatch(std::string_view name, std::string_view pattern);

// The modification time of a file in seconds since 1970 (through its DOS stamp),
// one DenyWrite open without retries; 0 when it cannot be had.
std::uint32_t fileDate(std::string_view path);

// Copies at most dest.size() - 1 characters of the source and terminates; returns
// the position of the terminator. dest must hold at least one byte.
std::size_t copyBounded(std::span<char> dest, std::string_view source);

// Reads one line into the buffer (at most buffer.size() - 1 characters), NUL-
// terminated, the line feed removed; the rest of a longer line (or of a last line
// without a line feed) is read and thrown away. Nothing at the end of the stream or
// after a read error; otherwise the length of the text.
std::optional<std::size_t> readLine(std::span<char> buffer, platform::Stream& stream);

}  // namespace tarnel
