/*
 * Handles DOS-style paths on top of the platform layer: a path's status, its extension and name
 * part, its full form, case-insensitive comparison, wildcard matching, a file's date, and bounded
 * copies and line reads into fixed buffers. fullPath builds an absolute path against the current
 * drive and directory within a 143-character limit, and samePath compares two paths through it.
 * fileStatus and fileDate ask the platform for an entry or an open handle and turn host times and
 * sizes into the values returned.
 */
#include "support/path.h"

#include <algorithm>
#include <cstring>

#include "support/ascii.h"
#include "support/dos_date.h"

namespace tarnel {

namespace {

// Compares with ASCII upper-casing, so only the letters a to z fold.
bool equalNoCase(char a, char b) {
    return upperAscii(a) == upperAscii(b);
}

std::size_t lastSeparator(std::string_view path) {
    return path.find_last_of("\\/");
}

// True when the last dot of the path belongs to its last component.
bool hasExtension(std::string_view path) {
    // For "A.B\\C" the dot at 1 comes before the separator at 3, so there is no extension;
    // "A\\B.C" has one.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::size_t separator = lastSeparator(path);
    return separator == std::string_view::npos || dot > separator;
}

// Sizes above 4 GiB - 1 are reported as 0xFFFFFFFF rather than wrapping.
std::uint32_t clampedSize(std::uint64_t size) {
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

}  // namespace

// Returns 0 for an empty, over-long, wildcard or missing path, IsDevice alone for a device, and
// otherwise IsDirectory or IsFile, with IsWritable when the entry can be written.
int fileStatus(std::string_view path, FileInfo* info) {
    if (path.empty() || path.size() > kMaxPathLength) return 0;
    if (path.find_first_of("*?") != std::string_view::npos) return 0;

    std::string_view query = path;
    const bool trailing = isPathSeparator(path.back());
    bool root = false;
    if (trailing) {
        // "\\" or "C:\\" is a root and is looked up as given; in any other path the trailing
        // separator is dropped, and the entry must then be a directory.
        if (path.size() == 1 || path[path.size() - 2] == ':') {
            root = true;
        } else {
            query.remove_suffix(1);
        }
    }

    const auto entry = platform::statPath(query);
    if (!entry) return 0;
    if (entry->kind == platform::FileKind::Device) return FileStatus::IsDevice;

    // A root counts as a directory whatever kind statPath reports for it.
    const bool directory = root || entry->kind == platform::FileKind::Directory;
    if (trailing && !directory) return 0;
    int status = directory ? FileStatus::IsDirectory : FileStatus::IsFile;
    if (entry->writable) status |= FileStatus::IsWritable;

    if (info != nullptr) {
        // Only the modified time and size are filled in; the creation time and the second field
        // are always zeroed.
        info->created = 0;
        info->second = 0;
        info->modified = hostTimeToSeconds(entry->modified);
        info->size = clampedSize(entry->size);
    }
    return status;
}

void setExtension(std::string& path, std::string_view extension) {
    // Any existing extension is cut at its dot first: "A.TXT" with ".BAK" becomes "A.BAK", and "A"
    // becomes "A.BAK".
    if (hasExtension(path)) path.resize(path.rfind('.'));
    path += extension;
}

void addDefaultExtension(std::string& path, std::string_view extension) {
    if (!hasExtension(path)) path += extension;
}

// Returns the index where the name starts: after the last separator, else after the first colon,
// else 0; "C:FOO" gives 2. BackslashOnly ignores '/'.
std::size_t namePart(std::string_view path, Separators separators) {
    const std::size_t separator =
        separators == Separators::BackslashOnly ? path.rfind('\\') : lastSeparator(path);
    if (separator != std::string_view::npos) return separator + 1;
    if (const std::size_t colon = path.find(':'); colon != std::string_view::npos) return colon + 1;
    return 0;
}

std::optional<std::string> fullPath(std::string_view path, std::size_t outSize) {
    // The result is built as in a 144-byte working buffer: growing beyond 143
    // characters at any step fails.
    std::string result;
    result.reserve(kPathBufferSize);
    const auto fits = [&result] { return result.size() <= kMaxPathLength; };

    const auto currentOfCurrentDrive = [&result]() {
        const auto drive = platform::currentDrive();
        if (!drive) return false;
        auto directory = platform::currentDirectory(*drive);
        if (!directory) return false;
        result = std::move(*directory);
        return true;
    };

    if (path.empty()) {
        if (!currentOfCurrentDrive()) return std::nullopt;
    } else if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
        // A network name is taken as it is, but for its separators.
        result.assign(path);
        std::replace(result.begin(), result.end(), '/', '\\');
    } else {
        std::string_view rest = path;
        const bool driveGiven = path.size() >= 2 && path[1] == ':';
        if (driveGiven) {
            result.assign(path.substr(0, 2));
            rest = path.substr(2);
        } else if (!currentOfCurrentDrive()) {
            return std::nullopt;
        }
        if (!fits()) return std::nullopt;

        if (!rest.empty() && isPathSeparator(rest[0])) {
            // A rooted rest keeps the first two characters as the drive and starts again from its
            // root.
            result.resize(2);
            result += '\\';
            rest.remove_prefix(1);
        } else if (driveGiven) {
            // A relative path with a drive, such as "D:X", starts from that drive's current
            // directory.
            auto directory = platform::currentDirectory(path[0]);
            if (!directory) return std::nullopt;
            result = std::move(*directory);
            if (!fits()) return std::nullopt;
        }

        std::size_t pos = 0;
        while (pos < rest.size()) {
            std::size_t end = rest.find_first_of("\\/", pos);
            if (end == std::string_view::npos) end = rest.size();
            const std::string_view component = rest.substr(pos, end - pos);
            // An empty component, as from a doubled separator, fails the whole path.
            if (component.empty()) return std::nullopt;
            if (component[0] == '.') {
                // A component made only of dots goes up one level for each dot after the first, so
                // "." stays put, ".." goes up one and "..." goes up two; one such as ".X" fails.
                if (component.find_first_not_of('.') != std::string_view::npos) return std::nullopt;
                for (std::size_t dots = 1; dots < component.size(); ++dots) {
                    if (result.back() == '\\') return std::nullopt;  // already at a root
                    const std::size_t cut = result.rfind('\\');
                    if (cut == std::string::npos) return std::nullopt;
                    // A cut just after the colon keeps the root: from "C:\\A" the cut at 2 leaves
                    // "C:\\", and a further ".." then fails because the path already ends at a
                    // root.
                    result.resize(cut > 0 && result[cut - 1] == ':' ? cut + 1 : cut);
                }
            } else {
                if (result.back() != '\\') result += '\\';
                result += component;
                if (!fits()) return std::nullopt;
            }
            // After the last component end equals the size, so pos passes it and the loop ends.
            pos = end + 1;
        }
        // A trailing separator on the input is kept on the result.
        if (isPathSeparator(path.back()) && result.back() != '\\') {
            result += '\\';
            if (!fits()) return std::nullopt;
        }
    }

    if (!fits()) return std::nullopt;
    // When the caller's buffer is smaller than kPathBufferSize it must also hold the terminating
    // NUL, so a result of outSize characters or more fails.
    if (outSize < kPathBufferSize && outSize <= result.size()) return std::nullopt;
    return result;
}

bool samePath(std::string_view a, std::string_view b) {
    auto first = fullPath(a);
    auto second = fullPath(b);
    if (!first || !second) return false;
    for (std::string* text : {&*first, &*second}) {
        // A trailing backslash is dropped only from paths longer than four characters, so
        // "C:\\A\\" compares as "C:\\A" while the root "C:\\" stays as it is.
        if (text->size() > 4 && text->back() == '\\') text->pop_back();
    }
    return std::equal(first->begin(), first->end(), second->begin(), second->end(), equalNoCase);
}

// Returns 0 on a match and 1 otherwise, ignoring case; '?' takes any one character.
int wildMatch(std::string_view name, std::string_view pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    while (p < pattern.size() && n < name.size()) {
        const char c = pattern[p];
        if (c == '?') {
            ++n;
            ++p;
        } else if (c == '*') {
            for (; p < pattern.size() && (pattern[p] == '?' || pattern[p] == '*'); ++p) {
                // Each '?' inside a run of wildcards still takes one name character while any are
                // left.
                if (pattern[p] == '?' && n < name.size()) ++n;
            }
            // No backtracking: the name moves to the first character equal to the
            // pattern character reached, and the loop compares the two.
            if (p == pattern.size()) {
                n = name.size();
            } else {
                while (n < name.size() && !equalNoCase(name[n], pattern[p])) ++n;
            }
        } else {
            if (!equalNoCase(c, name[n])) return 1;
            ++n;
            ++p;
        }
    }
    // Once the name runs out, one '.' and any trailing wildcards may remain, so "README" matches
    // "README.*".
    if (p < pattern.size() && pattern[p] == '.') ++p;
    while (p < pattern.size() && (pattern[p] == '?' || pattern[p] == '*')) ++p;
    return (p == pattern.size() && n == name.size()) ? 0 : 1;
}

std::uint32_t fileDate(std::string_view path) {
    platform::OpenRequest request;
    request.access = platform::Access::Read;
    request.share = platform::ShareMode::DenyWrite;
    platform::FileHandle handle = platform::openFile(path, request);
    // Returns 0 when the file cannot be opened for reading or has no modified time; the handle is
    // closed before the time is converted.
    if (!handle) return 0;
    const auto modified = handle.modified();
    handle.close();
    if (!modified) return 0;
    return stampToSeconds(hostTimeToStamp(*modified));
}

std::size_t copyBounded(std::span<char> dest, std::string_view source) {
    // The source is a C string: it ends at its first NUL, if it has one.
    const std::size_t length = std::min(source.find('\0'), source.size());
    // dest must hold at least one character for the NUL; longer sources are cut short, and the
    // number of characters copied is returned.
    const std::size_t count = std::min(length, dest.size() - 1);
    std::memcpy(dest.data(), source.data(), count);
    dest[count] = '\0';
    return count;
}

std::optional<std::size_t> readLine(std::span<char> buffer, platform::Stream& stream) {
    std::size_t length = stream.getLine(buffer.data(), buffer.size());
    // Nothing read gives nullopt.
    if (length == 0) return std::nullopt;
    // A line that ends in '\n' has it replaced by the NUL; a line too long for the buffer is cut,
    // and the rest of it is skipped so the next read starts on the next line.
    if (buffer[length - 1] == '\n') {
        buffer[--length] = '\0';
    } else {
        stream.skipLine();
    }
    return length;
}

}  // namespace tarnel
