// The DOS file layer on POSIX (Linux): drive letters mapped to host folders,
// case-insensitive lookup, sharing modes as open file description locks, DOS text
// streams.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_fs.h"

namespace tarnel::platform {

namespace {

// ---------------------------------------------------------------------------
// Last error

thread_local LastError tLastError;

// DOS error classes of the codes reported here.
int errorClassOf(DosError code) {
    switch (code) {
        case DosError::None:
            return 0;
        case DosError::TooManyOpenFiles:
        case DosError::OutOfMemory:
        case DosError::DiskFull:
            return 1;  // out of resource
        case DosError::AccessDenied:
            return 3;  // authorization
        case DosError::InvalidHandle:
            return 7;  // application error
        case DosError::FileNotFound:
        case DosError::PathNotFound:
        case DosError::InvalidDrive:
            return 8;  // not found
        case DosError::SharingViolation:
        case DosError::LockViolation:
            return kErrorClassLocked;
        case DosError::WriteFault:
        case DosError::ReadFault:
            return 11;  // media
        case DosError::GeneralFailure:
            return 13;  // unknown
    }
    return 13;
}

// `err`: the host's error number behind the code, 0 when there is none.
void setError(DosError code, int err = 0) {
    tLastError = LastError{code, errorClassOf(code), err};
}

// The DOS code of a host error; `ioFault` for plain I/O errors (read or write fault).
DosError dosErrorOf(int err, DosError ioFault = DosError::GeneralFailure) {
    switch (err) {
        case ENOENT:
            return DosError::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return DosError::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EEXIST:
            return DosError::AccessDenied;
        case EMFILE:
        case ENFILE:
            return DosError::TooManyOpenFiles;
        case EBADF:
            return DosError::InvalidHandle;
        case ENOMEM:
            return DosError::OutOfMemory;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return DosError::DiskFull;
        case EAGAIN:
            return DosError::SharingViolation;
        case EIO:
            return ioFault;
        default:
            return ioFault;
    }
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    }
    return true;
}

bool hasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// A name that is missing: "file not found" when its folder exists, else "path not found".
DosError missingError(const std::string& hostPath) {
    const std::size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return DosError::FileNotFound;
    const std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DosError::FileNotFound;
    return DosError::PathNotFound;
}

void setHostError(int err, const std::string& hostPath,
                  DosError ioFault = DosError::GeneralFailure) {
    if (err == ENOENT) {
        setError(missingError(hostPath), err);
    } else {
        setError(dosErrorOf(err, ioFault), err);
    }
}

// The error for a DOS path with a wildcard: in the name part the file is not
// found, in a folder part the path is not.
DosError wildcardError(std::string_view dosPath) {
    const std::size_t lastSep = dosPath.find_last_of("\\/");
    const std::size_t wild = dosPath.find_first_of("*?");
    return (lastSep != std::string_view::npos && wild < lastSep) ? DosError::PathNotFound
                                                                 : DosError::FileNotFound;
}

// ---------------------------------------------------------------------------
// Fault injection

struct Fault {
    FaultOp op;
    std::string suffix;
    unsigned nth;
    unsigned seen;
};

// Constant-initialised, so the test every write makes is a plain load.
constinit std::vector<Fault> gArmedFaults;

std::vector<Fault>& armedFaults() {
    return gArmedFaults;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Counts one operation and tells whether an armed fault makes it fail.
bool faultFires(FaultOp op, std::string_view dosPath) {
    auto& faults = armedFaults();
    if (faults.empty()) return false;
    bool fires = false;
    for (Fault& fault : faults) {
        if (fault.op == op && endsWithNoCase(dosPath, fault.suffix) && ++fault.seen == fault.nth) {
            fires = true;
        }
    }
    return fires;
}

// ---------------------------------------------------------------------------
// Drives

std::optional<std::string> workingDirectory() {
    std::vector<char> buffer(512);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> canonicalFolder(const std::string& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

struct CurrentPlace {
    char drive;
    std::string rest;  // the working directory below the drive's folder, '/'-separated
};

// The drive whose folder holds the working directory (the longest folder wins,
// the first letter on a tie). When no mapped folder holds it there is no current
// drive: relative and rooted paths without a drive letter then fail as "path not
// found", and fullPath of such a path fails.
std::optional<CurrentPlace> currentPlace() {
    const auto cwd = workingDirectory();
    if (!cwd) return std::nullopt;
    std::optional<CurrentPlace> best;
    std::size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const auto folder = driveFolder(letter);
        if (!folder) continue;
        const auto canonical = canonicalFolder(*folder);
        if (!canonical) continue;
        std::string rest;
        if (*canonical == "/") {
            rest = cwd->substr(1);
        } else if (*cwd == *canonical) {
            rest.clear();
        } else if (cwd->size() > canonical->size() &&
                   cwd->compare(0, canonical->size(), *canonical) == 0 &&
                   (*cwd)[canonical->size()] == '/') {
            rest = cwd->substr(canonical->size() + 1);
        } else {
            continue;
        }
        if (!best || canonical->size() > bestLength) {
            best = CurrentPlace{letter, std::move(rest)};
            bestLength = canonical->size();
        }
    }
    return best;
}

// Appends the components of `text` (split at `separators`) to `parts`, resolving
// "." and "..". False when ".." would go above the drive's root.
bool appendComponents(std::vector<std::string_view>& parts, std::string_view text,
                      std::string_view separators) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of(separators, pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(pos, end - pos);
        if (part.empty() || part == ".") {
            // empty components (doubled or trailing separators) name nothing
        } else if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    return true;
}

void appendHost(std::string& path, std::string_view component) {
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
}

// Names in the order of their upper-case form, then in byte order: names equal but
// for case lie together, the first in byte order first.
bool lessFolded(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(upperAscii(a[i]));
        const auto y = static_cast<unsigned char>(upperAscii(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// The names of folders read to find a name that differs only in case. A list that
// names its files as c:\files\name.zip while the folder holds NAME.ZIP would
// otherwise have the whole folder read once for every file. A listing stands for the
// folder while the folder is the same one and its modification time is unchanged;
// and it is kept only when that time was at least two seconds old when the folder was
// read, because an entry added within the same tick of the file-system clock would
// leave the time as it was.
class FolderListings {
  public:
    // The entry of the folder equal to `name` but for the case of A to Z (the first
    // in byte order); nothing when there is none or the folder cannot be read, and
    // then `unreadable` is set to the host's error number.
    std::optional<std::string> find(const std::string& folder, std::string_view name,
                                    int& unreadable) {
        unreadable = 0;
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
        const auto known = listings_.find(folder);
        if (known != listings_.end() && known->second.device == st.st_dev &&
            known->second.inode == st.st_ino &&
            known->second.modified.tv_sec == st.st_mtim.tv_sec &&
            known->second.modified.tv_nsec == st.st_mtim.tv_nsec) {
            return match(known->second.names, name);
        }

        Listing listing{st.st_dev, st.st_ino, st.st_mtim, {}};
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            if (errno != ENOENT && errno != ENOTDIR) unreadable = errno;
            return std::nullopt;
        }
        while (const dirent* entry = ::readdir(dir)) listing.names.emplace_back(entry->d_name);
        ::closedir(dir);
        std::sort(listing.names.begin(), listing.names.end(), lessFolded);
        std::optional<std::string> found = match(listing.names, name);

        if (known != listings_.end()) {
            kept_ -= known->second.names.size();
            listings_.erase(known);
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec - st.st_mtim.tv_sec > kSettledSeconds) {
            if (kept_ + listing.names.size() > kMaxKeptNames) {
                listings_.clear();
                kept_ = 0;
            }
            kept_ += listing.names.size();
            listings_.emplace(folder, std::move(listing));
        }
        return found;
    }

  private:
    struct Listing {
        dev_t device;
        ino_t inode;
        timespec modified;
        std::vector<std::string> names;  // in lessFolded order
    };

    // Seconds a folder's modification time must lie in the past for its listing to
    // be kept (more than this, counting whole seconds).
    static constexpr int kSettledSeconds = 2;
    // Names kept over all folders; beyond it the listings start afresh.
    static constexpr std::size_t kMaxKeptNames = 200000;

    static std::optional<std::string> match(const std::vector<std::string>& names,
                                            std::string_view name) {
        const auto it = std::lower_bound(
            names.begin(), names.end(), name, [](const std::string& entry, std::string_view key) {
                const std::size_t common = std::min(entry.size(), key.size());
                for (std::size_t i = 0; i < common; ++i) {
                    const auto x = static_cast<unsigned char>(upperAscii(entry[i]));
                    const auto y = static_cast<unsigned char>(upperAscii(key[i]));
                    if (x != y) return x < y;
                }
                return entry.size() < key.size();
            });
        if (it == names.end() || !equalNoCase(*it, name)) return std::nullopt;
        return *it;
    }

    std::unordered_map<std::string, Listing> listings_;
    std::size_t kept_ = 0;
};

// The entry of a folder that equals `name` but for the case of A to Z; the first in
// byte order when several do.
std::optional<std::string> findCaseMatch(const std::string& folder, std::string_view name,
                                         int& unreadable) {
    thread_local FolderListings listings;
    return listings.find(folder, name, unreadable);
}

}  // namespace

// ---------------------------------------------------------------------------
// Last error, drives and paths

std::string errorText(const LastError& error) {
    if (error.systemError != 0) return std::strerror(error.systemError);
    switch (error.code) {
        case DosError::None:
            return "no error";
        case DosError::FileNotFound:
            return std::strerror(ENOENT);
        case DosError::PathNotFound:
            return "Path not found";
        case DosError::TooManyOpenFiles:
            return std::strerror(EMFILE);
        case DosError::AccessDenied:
            return std::strerror(EACCES);
        case DosError::InvalidHandle:
            return std::strerror(EBADF);
        case DosError::OutOfMemory:
            return std::strerror(ENOMEM);
        case DosError::InvalidDrive:
            return "No such drive";
        case DosError::WriteFault:
        case DosError::ReadFault:
        case DosError::GeneralFailure:
            return std::strerror(EIO);
        case DosError::SharingViolation:
        case DosError::LockViolation:
            return "Held by another process";
        case DosError::DiskFull:
            return std::strerror(ENOSPC);
    }
    return std::strerror(EIO);
}

void clearLastError() {
    tLastError = LastError{};
}

bool isNotThere(DosError code) {
    return code == DosError::FileNotFound || code == DosError::PathNotFound ||
           code == DosError::InvalidDrive;
}

LastError lastError() {
    return tLastError;
}

std::optional<std::string> driveFolder(char drive) {
    const char letter = upperAscii(drive);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    char name[] = "TARNEL_DRIVE_?";
    name[sizeof(name) - 2] = letter;
    std::string folder;
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
        folder = value;
    } else if (letter == 'C') {
        folder = "/";
    } else {
        return std::nullopt;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::optional<char> currentDrive() {
    const auto place = currentPlace();
    if (!place) return std::nullopt;
    return place->drive;
}

std::optional<std::string> currentDirectory(char drive) {
    const char letter = upperAscii(drive);
    if (!driveFolder(letter)) return std::nullopt;
    std::string result{letter, ':', '\\'};
    if (const auto place = currentPlace(); place && place->drive == letter) {
        for (char c : place->rest) result += c == '/' ? '\\' : c;
    }
    return result;
}

namespace {

// hostPath; when the path names something with its exact case, its status comes in
// `status` too, so that a caller need not ask again.
std::optional<std::string> resolveHostPath(std::string_view dosPath,
                                           std::optional<struct stat>* status);

}  // namespace

std::optional<std::string> hostPath(std::string_view dosPath) {
    return resolveHostPath(dosPath, nullptr);
}

namespace {

std::optional<std::string> resolveHostPath(std::string_view dosPath,
                                           std::optional<struct stat>* status) {
    if (dosPath.find('\0') != std::string_view::npos) {
        setError(DosError::PathNotFound);
        return std::nullopt;
    }
    char drive = 0;
    std::string_view rest = dosPath;
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        drive = upperAscii(dosPath[0]);
        rest = dosPath.substr(2);
    } else if (rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1])) {
        // Network names have no place on this system.
        setError(DosError::PathNotFound);
        return std::nullopt;
    }
    const bool rooted = !rest.empty() && isSeparator(rest[0]);

    std::optional<std::string> folder;
    std::string workingRest;  // must outlive `parts`, which may point into it
    if (drive != 0) {
        folder = driveFolder(drive);
        if (folder && !rooted) {
            if (auto place = currentPlace(); place && place->drive == drive) {
                workingRest = std::move(place->rest);
            }
        }
    } else if (auto place = currentPlace()) {
        folder = driveFolder(place->drive);
        if (!rooted) workingRest = std::move(place->rest);
    }
    std::vector<std::string_view> parts;
    if (!folder || !appendComponents(parts, workingRest, "/") ||
        !appendComponents(parts, rest, "\\/")) {
        setError(DosError::PathNotFound);
        return std::nullopt;
    }

    // Most paths name their files with the right case: one stat decides.
    std::string full = *folder;
    for (std::string_view part : parts) appendHost(full, part);
    struct stat st;
    if (::stat(full.c_str(), &st) == 0) {
        if (status != nullptr) *status = st;
        return full;
    }

    std::string walked = *folder;
    bool missing = false;
    for (std::string_view part : parts) {
        if (!missing) {
            std::string exact = walked;
            appendHost(exact, part);
            if (::lstat(exact.c_str(), &st) == 0) {
                walked = std::move(exact);
                continue;
            }
            if (errno == ENOENT) {
                int unreadable = 0;
                if (auto match = findCaseMatch(walked, part, unreadable)) {
                    appendHost(walked, *match);
                    continue;
                }
                // A folder that cannot be listed hides whether the name is there in
                // another case: that is a failure, not a missing name.
                if (unreadable != 0) {
                    setError(dosErrorOf(unreadable), unreadable);
                    return std::nullopt;
                }
            } else if (errno != ENOTDIR) {
                setError(dosErrorOf(errno), errno);
                return std::nullopt;
            }
            // Nothing below a missing component can exist; keep the rest as given.
            missing = true;
        }
        appendHost(walked, part);
    }
    return walked;
}

}  // namespace

// ---------------------------------------------------------------------------
// File status and directory listing

namespace {

HostFileInfo infoOf(const struct stat& st) {
    HostFileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = FileKind::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileKind::Directory;
    } else if (S_ISCHR(st.st_mode)) {
        info.kind = FileKind::Device;
    } else {
        info.kind = FileKind::Other;
    }
    info.writable = (st.st_mode & S_IWUSR) != 0;
    info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.modified = static_cast<std::int64_t>(st.st_mtime);
    return info;
}

}  // namespace

std::optional<HostFileInfo> statPath(std::string_view dosPath) {
    if (hasWildcard(dosPath)) {
        setError(wildcardError(dosPath));
        return std::nullopt;
    }
    std::optional<struct stat> found;
    const auto host = resolveHostPath(dosPath, &found);
    if (!host) return std::nullopt;
    if (found) return infoOf(*found);
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        setHostError(errno, *host);
        return std::nullopt;
    }
    return infoOf(st);
}

bool listFiles(std::string_view dosDirectory,
               const std::function<void(std::string_view name, const HostFileInfo& info)>& onFile) {
    const auto host = hostPath(dosDirectory);
    if (!host) return false;
    DIR* dir = ::opendir(host->c_str());
    if (dir == nullptr) {
        setError(errno == ENOENT || errno == ENOTDIR ? DosError::PathNotFound : dosErrorOf(errno),
                 errno);
        return false;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;  // hidden, and the "." and ".." entries
        if (entry->d_type == DT_DIR || entry->d_type == DT_CHR || entry->d_type == DT_BLK ||
            entry->d_type == DT_FIFO || entry->d_type == DT_SOCK) {
            continue;
        }
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        onFile(entry->d_name, infoOf(st));
    }
    ::closedir(dir);
    return true;
}

namespace {

// The host path of a file to open or delete. A trailing separator is kept, so that
// the system refuses a file named as if it were a folder.
std::optional<std::string> hostPathOfFile(std::string_view dosPath) {
    auto host = hostPath(dosPath);
    if (host && !dosPath.empty() && isSeparator(dosPath.back()) && host->back() != '/')
        *host += '/';
    return host;
}

// A lock request of the given type over the whole file (start 0, length 0).
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;  // required 0 for open file description locks
    return lock;
}

bool lockConflicts(int fd, short type, DosError& error) {
    struct flock probe = wholeFile(type);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        error = dosErrorOf(errno);
        return true;
    }
    if (probe.l_type != F_UNLCK) {
        error = DosError::SharingViolation;
        return true;
    }
    return false;
}

bool takeLock(int fd, short type, DosError& error) {
    struct flock lock = wholeFile(type);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    error = (errno == EAGAIN || errno == EACCES) ? DosError::SharingViolation : dosErrorOf(errno);
    return false;
}

// True when the path still names the open file. A holder deletes its file only
// while it holds it locked, so a file that was unlinked (or replaced) between our
// open and our lock belonged to a holder that was letting go: that open counts as a
// sharing violation, and the retry opens the new file.
bool stillNamed(int fd, const std::string& host) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(host.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Carries out the sharing mode on a freshly opened regular file. A mode the access
// cannot carry as a lock (a read lock needs read access, a write lock write access)
// is probed instead of held; an access that a holder's mode forbids is probed too.
DosError applySharing(int fd, const OpenRequest& request, const std::string& host) {
    const bool canRead = request.access != Access::Write;
    const bool canWrite = request.access != Access::Read;
    const short shareLock = request.share == ShareMode::DenyAll     ? F_WRLCK
                            : request.share == ShareMode::DenyWrite ? F_RDLCK
                                                                    : F_UNLCK;
    const short accessLock = canWrite ? F_WRLCK : F_RDLCK;
    const short checkLock = (shareLock == F_WRLCK || accessLock == F_WRLCK) ? F_WRLCK : F_RDLCK;
    const bool canHold = (shareLock == F_WRLCK && canWrite) || (shareLock == F_RDLCK && canRead);

    DosError error = DosError::None;
    if ((!canHold || checkLock != shareLock) && lockConflicts(fd, checkLock, error)) return error;
    if (canHold) {
        if (!takeLock(fd, shareLock, error)) return error;
        if (!stillNamed(fd, host)) return DosError::SharingViolation;
    }
    return DosError::None;
}

int accessFlags(Access access) {
    switch (access) {
        case Access::Read:
            return O_RDONLY;
        case Access::Write:
            return O_WRONLY;
        case Access::ReadWrite:
            return O_RDWR;
    }
    return O_RDONLY;
}

bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t written = ::write(fd, p, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            setError(dosErrorOf(errno, DosError::WriteFault), errno);
            return false;
        }
        if (written == 0) {
            setError(DosError::DiskFull);
            return false;
        }
        p += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

bool removeFile(std::string_view dosPath) {
    if (hasWildcard(dosPath)) {
        setError(wildcardError(dosPath));
        return false;
    }
    const auto host = hostPathOfFile(dosPath);
    if (!host) return false;
    // As on DOS, a read-only file or a file that another process holds is not
    // deleted. The file stays locked while it is unlinked, so no other process can
    // take the name's old file for its own in the meantime.
    const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        setHostError(errno, *host);
        return false;
    }
    struct stat st;
    DosError error = DosError::None;
    if (::fstat(fd, &st) != 0) {
        error = dosErrorOf(errno);
    } else if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
        error = DosError::AccessDenied;
    } else if (takeLock(fd, F_RDLCK, error) && !lockConflicts(fd, F_WRLCK, error)) {
        if (::unlink(host->c_str()) != 0) error = dosErrorOf(errno);
    }
    ::close(fd);
    if (error != DosError::None) {
        setError(error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Handles

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dosPath_(std::move(other.dosPath_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        closeQuietly(fd_);
        fd_ = std::exchange(other.fd_, -1);
        dosPath_ = std::move(other.dosPath_);
    }
    return *this;
}

FileHandle::~FileHandle() {
    closeQuietly(fd_);
}

std::ptrdiff_t FileHandle::read(void* buffer, std::size_t n) {
    if (fd_ < 0) {
        setError(DosError::InvalidHandle);
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        setError(dosErrorOf(errno, DosError::ReadFault), errno);
        return -1;
    }
}

bool FileHandle::write(const void* data, std::size_t n) {
    if (fd_ < 0) {
        setError(DosError::InvalidHandle);
        return false;
    }
    if (faultFires(FaultOp::Write, dosPath_)) {
        setError(DosError::DiskFull);
        return false;
    }
    return writeAll(fd_, data, n);
}

bool FileHandle::skip(std::uint64_t n) {
    if (fd_ < 0) {
        setError(DosError::InvalidHandle);
        return false;
    }
    if (n > static_cast<std::uint64_t>(LLONG_MAX) ||
        ::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) {
        setError(DosError::GeneralFailure);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> FileHandle::length() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        setError(fd_ < 0 ? DosError::InvalidHandle : dosErrorOf(errno), fd_ < 0 ? 0 : errno);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
}

std::optional<std::int64_t> FileHandle::modified() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        setError(fd_ < 0 ? DosError::InvalidHandle : dosErrorOf(errno), fd_ < 0 ? 0 : errno);
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_mtime);
}

bool FileHandle::close() {
    if (fd_ < 0) {
        setError(DosError::InvalidHandle);
        return false;
    }
    const bool fault = faultFires(FaultOp::Close, dosPath_);
    const int result = ::close(std::exchange(fd_, -1));
    const int err = errno;
    if (fault) {
        setError(DosError::WriteFault);
        return false;
    }
    // After EINTR the descriptor is gone on Linux; nothing is left to retry.
    if (result != 0 && err != EINTR) {
        setError(dosErrorOf(err, DosError::WriteFault), err);
        return false;
    }
    return true;
}

FileHandle openFile(std::string_view dosPath, const OpenRequest& request) {
    if (faultFires(FaultOp::Open, dosPath)) {
        setError(DosError::AccessDenied);
        return {};
    }
    if (hasWildcard(dosPath)) {
        setError(wildcardError(dosPath));
        return {};
    }
    const auto host = hostPathOfFile(dosPath);
    if (!host) return {};

    // Non-blocking, so that a pipe never holds the open up; cleared once open.
    const int flags = accessFlags(request.access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    // An exclusive create first tells whether the file is new; an existing file is
    // opened as it is, and only truncated once the sharing mode is granted.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        if (request.create) {
            fd = ::open(host->c_str(), flags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST) break;
        }
        fd = ::open(host->c_str(), flags);
        if (fd >= 0 || errno != ENOENT || !request.create) break;
    }
    if (fd < 0) {
        setHostError(errno, *host);
        return {};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        setError(dosErrorOf(errno), errno);
        ::close(fd);
        return {};
    }
    DosError error = DosError::None;
    if (S_ISDIR(st.st_mode)) {
        error = DosError::AccessDenied;
    } else if (request.access != Access::Read && !created && (st.st_mode & S_IWUSR) == 0) {
        // The read-only attribute holds for root too.
        error = DosError::AccessDenied;
    } else if (S_ISREG(st.st_mode)) {
        error = applySharing(fd, request, *host);
        if (error == DosError::None && request.truncate && !created && ::ftruncate(fd, 0) != 0) {
            error = dosErrorOf(errno, DosError::WriteFault);
        }
    }
    if (error != DosError::None) {
        setError(error);
        ::close(fd);
        return {};
    }
    return FileHandle(fd, std::string(dosPath));
}

// ---------------------------------------------------------------------------
// Replacing a file whole

// The host steps of a BesidePlace (its friend).
class BesideSteps {
  public:
    static const std::string& target(const BesidePlace& place) { return place.target_; }
    static const std::string& beside(const BesidePlace& place) { return place.beside_; }
};

BesidePlace placeBeside(std::string_view targetPath) {
    BesidePlace place;
    auto host = hostPathOfFile(targetPath);
    if (!host) return place;
    const std::size_t slash = host->find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (nameStart == host->size()) {
        setError(DosError::AccessDenied);
        return place;
    }
    place.dosPath_ = targetPath;
    place.beside_ = *host;
    place.beside_.insert(nameStart, ".");
    place.beside_ += ".new";
    place.target_ = std::move(*host);
    return place;
}

FileHandle createBeside(const BesidePlace& place) {
    if (faultFires(FaultOp::Open, place.dosPath())) {
        setError(DosError::AccessDenied);
        return {};
    }
    if (!place.valid()) {
        setError(DosError::PathNotFound);
        return {};
    }
    const std::string& beside = BesideSteps::beside(place);
    ::unlink(beside.c_str());
    const int fd =
        ::open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        setHostError(errno, beside);
        return {};
    }
    return FileHandle(fd, place.dosPath());
}

bool finishBeside(FileHandle& written, const FileHandle* old) {
    bool ok = true;
    if (old != nullptr && old->valid()) {
        struct stat st;
        if (::fstat(old->fd(), &st) == 0) {
            // Owner and group only where the process may give them away; the
            // permission bits in every case, after the owner (a change of owner can
            // clear set-id bits).
            if (::fchown(written.fd(), st.st_uid, st.st_gid) != 0) {
                (void)::fchown(written.fd(), static_cast<uid_t>(-1), st.st_gid);
            }
            if (::fchmod(written.fd(), st.st_mode & 07777) != 0) {
                setError(dosErrorOf(errno), errno);
                ok = false;
            }
        }
    }
    if (!written.close()) ok = false;
    return ok;
}

bool moveBesideOver(const BesidePlace& place) {
    if (!place.valid()) {
        setError(DosError::PathNotFound);
        return false;
    }
    const std::string& beside = BesideSteps::beside(place);
    if (::rename(beside.c_str(), BesideSteps::target(place).c_str()) != 0) {
        setError(dosErrorOf(errno, DosError::WriteFault), errno);
        ::unlink(beside.c_str());
        return false;
    }
    return true;
}

void removeBeside(FileHandle& written, const BesidePlace& place) {
    if (written.valid()) written.close();
    if (place.valid()) ::unlink(BesideSteps::beside(place).c_str());
}

bool touch(const FileHandle& file) {
    if (::futimens(file.fd(), nullptr) != 0) {
        setError(dosErrorOf(errno, DosError::WriteFault), errno);
        return false;
    }
    return true;
}

std::ptrdiff_t readAt(const FileHandle& file, void* buffer, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(file.fd(), buffer, n, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        setError(dosErrorOf(errno, DosError::ReadFault), errno);
        return -1;
    }
}

bool truncateHeld(const FileHandle& file) {
    if (::ftruncate(file.fd(), 0) != 0) {
        setError(dosErrorOf(errno, DosError::WriteFault), errno);
        return false;
    }
    return true;
}

bool removeHeld(const FileHandle& file) {
    const auto host = hostPathOfFile(file.dosPath());
    if (!host) return false;
    if (!stillNamed(file.fd(), *host)) {
        setError(DosError::FileNotFound);
        return false;
    }
    if (::unlink(host->c_str()) != 0) {
        setError(dosErrorOf(errno), errno);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Buffered streams

Stream::Stream(FileHandle handle, StreamMode mode, std::size_t bufferSize)
    : handle_(std::move(handle)), mode_(mode) {
    capacity_ = std::max<std::size_t>(bufferSize, 1);
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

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
    if (isOpen() && mode_ == StreamMode::WriteBinary) finishWriting();
}

bool Stream::isOpen() const {
    return handle_.valid();
}

bool Stream::fill() {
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
    const std::size_t pending = std::exchange(end_, 0);
    if (!writeAll(handle_.fd(), buffer_.get(), pending)) {
        error_ = true;
        return false;
    }
    return true;
}

bool Stream::finishWriting() {
    bool ok = flush();
    if (!cutAtEnd_) return ok;
    cutAtEnd_ = false;
    // The stream only ever appends from the start, so the position is the number
    // of bytes written, a failed write's partial bytes included.
    const off_t written = ::lseek(handle_.fd(), 0, SEEK_CUR);
    if (written < 0 || ::ftruncate(handle_.fd(), written) != 0) {
        setError(dosErrorOf(errno, DosError::WriteFault), errno);
        error_ = true;
        ok = false;
    }
    return ok;
}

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
    const std::size_t buffered = end_ - begin_;
    if (n <= buffered) {
        begin_ += static_cast<std::size_t>(n);
        return true;
    }
    n -= buffered;
    begin_ = end_ = 0;
    const off_t position = ::lseek(handle_.fd(), 0, SEEK_CUR);
    const auto size = handle_.length();
    if (position >= 0 && size) {
        const std::uint64_t left =
            *size > static_cast<std::uint64_t>(position) ? *size - position : 0;
        if (n > left) {
            ::lseek(handle_.fd(), 0, SEEK_END);
            eof_ = true;
            return false;
        }
        return handle_.skip(n);
    }
    // Not seekable: read and drop.
    while (n > 0) {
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
        const char* ctrlZ = static_cast<const char*>(std::memchr(src, 0x1A, segment));
        const std::size_t usable =
            ctrlZ != nullptr ? static_cast<std::size_t>(ctrlZ - src) : segment;
        std::size_t i = 0;
        while (i < usable) {
            const char* cr = static_cast<const char*>(std::memchr(src + i, '\r', usable - i));
            const std::size_t chunkEnd =
                cr != nullptr ? static_cast<std::size_t>(cr - src) : usable;
            std::memcpy(buffer + stored, src + i, chunkEnd - i);
            stored += chunkEnd - i;
            i = cr != nullptr ? chunkEnd + 1 : usable;
        }
        if (ctrlZ != nullptr) {
            begin_ += usable + 1;  // the Ctrl-Z ends this read and is consumed
            break;
        }
        begin_ += segment;
        if (lineFeed != nullptr) break;
    }
    buffer[stored] = '\0';
    return stored;
}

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
        if (!writeAll(handle_.fd(), data, n)) {
            error_ = true;
            return false;
        }
        return true;
    }
    std::memcpy(buffer_.get(), data, n);
    end_ = n;
    return true;
}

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
    stream.cutAtEnd_ = mode == StreamMode::WriteBinary;
    return stream;
}

// ---------------------------------------------------------------------------
// Time

void sleepMilliseconds(unsigned milliseconds) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

namespace {

// Where TZ stood in the environment when it was last looked at. setenv and unsetenv
// replace or move the entry, or give the environment a new array, or append to it:
// each shows in one of the pointers kept here.
struct TimeZoneWatch {
    char** environment = nullptr;
    std::size_t index = 0;        // of the TZ entry, or of the terminator without one
    const char* entry = nullptr;  // the TZ entry; nullptr without one
    bool looked = false;
    bool set = false;
    std::string value;
    std::uint64_t generation = 0;
};

}  // namespace

std::uint64_t timeZoneGeneration() {
    thread_local TimeZoneWatch watch;
    char** const environment = environ;
    if (watch.looked && environment == watch.environment && environment != nullptr &&
        environment[watch.index] == watch.entry) {
        return watch.generation;
    }
    watch.looked = true;
    watch.environment = environment;
    watch.index = 0;
    watch.entry = nullptr;
    const char* value = nullptr;
    if (environment != nullptr) {
        // The first TZ entry, as getenv finds it.
        std::size_t i = 0;
        for (; environment[i] != nullptr; ++i) {
            if (std::strncmp(environment[i], "TZ=", 3) == 0) break;
        }
        watch.index = i;
        watch.entry = environment[i];
        if (watch.entry != nullptr) value = watch.entry + 3;
    }
    const bool changed = value == nullptr ? watch.set : !watch.set || watch.value != value;
    if (changed) {
        watch.set = value != nullptr;
        watch.value = value != nullptr ? value : "";
        ++watch.generation;
        ::tzset();
    }
    return watch.generation;
}

// ---------------------------------------------------------------------------
// Fault injection

void armFault(FaultOp op, std::string_view suffix, unsigned nth) {
    armedFaults().push_back(Fault{op, std::string(suffix), nth, 0});
    detail::gFaultArmed = true;
}

void clearFaults() {
    armedFaults().clear();
    detail::gFaultArmed = false;
}

bool armFaultsFromSpec(std::string_view spec) {
    std::vector<Fault> parsed;
    std::size_t pos = 0;
    while (pos < spec.size()) {
        std::size_t end = spec.find(',', pos);
        if (end == std::string_view::npos) end = spec.size();
        const std::string_view item = spec.substr(pos, end - pos);
        const std::size_t first = item.find(':');
        const std::size_t last = item.rfind(':');
        if (first == std::string_view::npos || first == last) return false;
        const std::string_view kind = item.substr(0, first);
        const std::string_view suffix = item.substr(first + 1, last - first - 1);
        const std::string_view count = item.substr(last + 1);
        FaultOp op;
        if (kind == "open") {
            op = FaultOp::Open;
        } else if (kind == "write") {
            op = FaultOp::Write;
        } else if (kind == "close") {
            op = FaultOp::Close;
        } else {
            return false;
        }
        unsigned nth = 0;
        const auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), nth);
        if (suffix.empty() || ec != std::errc() || ptr != count.data() + count.size() || nth == 0) {
            return false;
        }
        parsed.push_back(Fault{op, std::string(suffix), nth, 0});
        pos = end + 1;
        if (end == spec.size() - 1) return false;  // a trailing comma
    }
    for (Fault& fault : parsed) armedFaults().push_back(std::move(fault));
    detail::gFaultArmed = !armedFaults().empty();
    return true;
}

}  // namespace tarnel::platform
