// The host calls of the DOS file layer on POSIX (Linux): drive letters mapped to
// host folders, case-insensitive lookup, sharing modes as open file description
// locks, local time through the C library.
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
#include <ctime>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/dos_rules.h"

namespace tarnel::platform {

namespace {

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

void appendHost(std::string& path, std::string_view component) {
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
}

// The folders read by the lookups of a single call that looks up several names at
// once (placeBesideTogether), shared among them: they stand for the folders at that
// moment only and are never kept beyond the call.
struct SharedReading {
    struct Folder {
        std::string path;
        std::vector<std::string> names;  // in lessFolded order
    };
    std::vector<Folder> folders;

    const Folder* find(const std::string& path) const {
        for (const Folder& folder : folders) {
            if (folder.path == path) return &folder;
        }
        return nullptr;
    }
};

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
    // then `unreadable` is set to the host's error number. `listed` tells whether
    // the folder was there to be read. A folder read afresh and not kept here goes to
    // `shared` (when given), where the next lookup of the same call finds it.
    std::optional<std::string> find(const std::string& folder, std::string_view name,
                                    int& unreadable, bool& listed, SharedReading* shared) {
        unreadable = 0;
        listed = false;
        if (const SharedReading::Folder* read = shared ? shared->find(folder) : nullptr) {
            listed = true;
            return match(read->names, name);
        }
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
        const auto known = listings_.find(folder);
        if (known != listings_.end() && known->second.device == st.st_dev &&
            known->second.inode == st.st_ino &&
            known->second.modified.tv_sec == st.st_mtim.tv_sec &&
            known->second.modified.tv_nsec == st.st_mtim.tv_nsec) {
            listed = true;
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
        listed = true;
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
        } else if (shared != nullptr) {
            shared->folders.push_back({folder, std::move(listing.names)});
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
                    const auto x = static_cast<unsigned char>(foldAZ(entry[i]));
                    const auto y = static_cast<unsigned char>(foldAZ(key[i]));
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
                                         int& unreadable, bool& listed,
                                         SharedReading* shared = nullptr) {
    thread_local FolderListings listings;
    return listings.find(folder, name, unreadable, listed, shared);
}

}  // namespace

// ---------------------------------------------------------------------------
// Drives and paths

std::string hostErrorText(int systemError) {
    return std::strerror(systemError);
}

std::optional<std::string> driveFolder(char drive) {
    const char letter = foldAZ(drive);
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

// The working directory below the drive's folder is '/'-separated. When no mapped
// folder holds it there is no current drive: relative and rooted paths without a
// drive letter then fail as "path not found", and fullPath of such a path fails.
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

namespace {

// hostPath; when the path names something other than a link with its exact case, its
// status comes in `status` too, so that a caller need not ask again; `missingName`,
// when given, is set when the folder is there but holds no such name in any case.
// `shared` as for FolderListings::find.
std::optional<std::string> resolveHostPath(std::string_view dosPath,
                                           std::optional<struct stat>* status,
                                           bool* missingName = nullptr,
                                           SharedReading* shared = nullptr);

}  // namespace

std::optional<std::string> hostPath(std::string_view dosPath) {
    return resolveHostPath(dosPath, nullptr);
}

namespace {

std::optional<std::string> resolveHostPath(std::string_view dosPath,
                                           std::optional<struct stat>* status, bool* missingName,
                                           SharedReading* shared) {
    std::string folder;
    std::string placeRest;  // must outlive `parts`, which may point into it
    std::vector<std::string_view> parts;
    if (!splitDosPath(dosPath, "/", folder, placeRest, parts)) return std::nullopt;

    // Most paths name their files with the right case: one look decides. A link named
    // exactly is found here too (its status is its target's, left to the caller).
    std::string full = folder;
    for (std::string_view part : parts) appendHost(full, part);
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0) {
        if (status != nullptr && !S_ISLNK(st.st_mode)) *status = st;
        return full;
    }

    // A name that is missing as written from a folder that is there as written (a file
    // about to be made, or named in another case): that folder alone decides, as the
    // walk below would decide once it got there.
    if (errno == ENOENT && !parts.empty()) {
        std::string parent = full.substr(0, full.size() - parts.back().size());
        if (parent.size() > 1) parent.pop_back();  // the separator, unless it is the root
        int unreadable = 0;
        bool listed = false;
        auto match = findCaseMatch(parent, parts.back(), unreadable, listed, shared);
        if (unreadable != 0) {
            setError(dosErrorOf(unreadable), unreadable);
            return std::nullopt;
        }
        if (listed) {
            if (!match) {
                if (missingName != nullptr) *missingName = true;
                return full;
            }
            appendHost(parent, *match);
            return parent;
        }
    }

    std::string walked = std::move(folder);
    bool missing = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (!missing) {
            std::string exact = walked;
            appendHost(exact, part);
            if (::lstat(exact.c_str(), &st) == 0) {
                walked = std::move(exact);
                continue;
            }
            if (errno == ENOENT) {
                int unreadable = 0;
                bool listed = false;
                if (auto match = findCaseMatch(walked, part, unreadable, listed, shared)) {
                    appendHost(walked, *match);
                    continue;
                }
                // A folder that cannot be listed hides whether the name is there in
                // another case: that is a failure, not a missing name.
                if (unreadable != 0) {
                    setError(dosErrorOf(unreadable), unreadable);
                    return std::nullopt;
                }
                if (missingName != nullptr && i + 1 == parts.size()) *missingName = true;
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

namespace {

// The host's status of what lives at a DOS path (following links), or nothing with
// the last error set.
std::optional<struct stat> statOfDosPath(std::string_view dosPath) {
    if (refusesWildcard(dosPath, PathForm::Dos)) return std::nullopt;
    std::optional<struct stat> found;
    const auto host = resolveHostPath(dosPath, &found);
    if (!host) return std::nullopt;
    if (found) return found;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        setHostError(errno, *host);
        return std::nullopt;
    }
    return st;
}

}  // namespace

std::optional<HostFileInfo> statPath(std::string_view dosPath, PathForm form) {
    if (form == PathForm::Host) {
        struct stat st;
        const std::string host(dosPath);
        if (::stat(host.c_str(), &st) != 0) {
            setHostError(errno, host);
            return std::nullopt;
        }
        return infoOf(st);
    }
    const std::optional<struct stat> found = statOfDosPath(dosPath);
    if (!found) return std::nullopt;
    return infoOf(*found);
}

namespace {

FileVersion versionOf(const struct stat& st) {
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    FileVersion version;
    version.device = static_cast<std::uint64_t>(st.st_dev);
    version.identity = static_cast<std::uint64_t>(st.st_ino);
    version.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    version.modifiedNs = ns(st.st_mtim);
    version.changedNs = ns(st.st_ctim);
    version.regular = S_ISREG(st.st_mode);
    return version;
}

}  // namespace

std::optional<FileVersion> fileVersion(std::string_view dosPath) {
    const std::optional<struct stat> found = statOfDosPath(dosPath);
    if (!found) return std::nullopt;
    return versionOf(*found);
}

std::optional<HostFileInfo> statPath(std::string_view dosPath,
                                     std::optional<FileVersion>& version) {
    version.reset();
    const std::optional<struct stat> found = statOfDosPath(dosPath);
    if (!found) return std::nullopt;
    version = versionOf(*found);
    return infoOf(*found);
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
// the system refuses a file named as if it were a folder. `status`, `missingName` and
// `shared` as for resolveHostPath.
std::optional<std::string> hostPathOfFile(std::string_view dosPath,
                                          std::optional<struct stat>* status = nullptr,
                                          bool* missingName = nullptr,
                                          SharedReading* shared = nullptr) {
    auto host = resolveHostPath(dosPath, status, missingName, shared);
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
bool stillNamed(const struct stat& open, const std::string& host) {
    struct stat named {};
    return ::stat(host.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

bool stillNamed(int fd, const std::string& host) {
    struct stat open {};
    return ::fstat(fd, &open) == 0 && stillNamed(open, host);
}

// Carries out the sharing mode on a freshly opened regular file. A mode the access
// cannot carry as a lock (a read lock needs read access, a write lock write access)
// is probed instead of held; an access that a holder's mode forbids is probed too.
// `status` is the file's own, taken after the open.
DosError applySharing(int fd, const struct stat& status, const OpenRequest& request,
                      const std::string& host) {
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
        if (!stillNamed(status, host)) return DosError::SharingViolation;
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

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

bool removeFile(std::string_view dosPath) {
    if (refusesWildcard(dosPath, PathForm::Dos)) return false;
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

// The host side of a FileHandle (its friend).
class HostHandle {
  public:
    static FileHandle make(int fd, std::string dosPath) {
        return FileHandle(fd, std::move(dosPath));
    }
    static int fd(const FileHandle& file) { return static_cast<int>(file.native_); }
};

namespace {

int fdOf(const FileHandle& file) {
    return HostHandle::fd(file);
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(std::exchange(other.native_, kNoHandle)), dosPath_(std::move(other.dosPath_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        closeQuietly(fdOf(*this));
        native_ = std::exchange(other.native_, kNoHandle);
        dosPath_ = std::move(other.dosPath_);
    }
    return *this;
}

FileHandle::~FileHandle() {
    closeQuietly(fdOf(*this));
}

std::ptrdiff_t FileHandle::read(void* buffer, std::size_t n) {
    if (!valid()) {
        setError(DosError::InvalidHandle);
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fdOf(*this), buffer, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        setError(dosErrorOf(errno, DosError::ReadFault), errno);
        return -1;
    }
}

bool FileHandle::write(const void* data, std::size_t n) {
    if (!valid()) {
        setError(DosError::InvalidHandle);
        return false;
    }
    if (faultFires(FaultOp::Write, dosPath_)) {
        setError(DosError::DiskFull);
        return false;
    }
    return writeAll(data, n);
}

bool FileHandle::writeAll(const void* data, std::size_t n) {
    const int fd = fdOf(*this);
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

bool FileHandle::skip(std::uint64_t n) {
    if (!valid()) {
        setError(DosError::InvalidHandle);
        return false;
    }
    if (n > static_cast<std::uint64_t>(LLONG_MAX) ||
        ::lseek(fdOf(*this), static_cast<off_t>(n), SEEK_CUR) < 0) {
        setError(DosError::GeneralFailure);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> FileHandle::position() const {
    const off_t position = valid() ? ::lseek(fdOf(*this), 0, SEEK_CUR) : -1;
    if (position < 0) return std::nullopt;
    return static_cast<std::uint64_t>(position);
}

bool FileHandle::truncateHere() {
    const off_t position = ::lseek(fdOf(*this), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fdOf(*this), position) != 0) {
        setError(dosErrorOf(errno, DosError::WriteFault), errno);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> FileHandle::length() const {
    struct stat st;
    if (!valid() || ::fstat(fdOf(*this), &st) != 0) {
        setError(!valid() ? DosError::InvalidHandle : dosErrorOf(errno), !valid() ? 0 : errno);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
}

std::optional<std::int64_t> FileHandle::modified() const {
    struct stat st;
    if (!valid() || ::fstat(fdOf(*this), &st) != 0) {
        setError(!valid() ? DosError::InvalidHandle : dosErrorOf(errno), !valid() ? 0 : errno);
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_mtime);
}

bool FileHandle::close() {
    if (!valid()) {
        setError(DosError::InvalidHandle);
        return false;
    }
    const bool fault = faultFires(FaultOp::Close, dosPath_);
    const int result = ::close(static_cast<int>(std::exchange(native_, kNoHandle)));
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

namespace {

// openFile once the host path is known; the handle is named `dosPath`.
FileHandle openHostFile(std::string_view dosPath, const std::string& host,
                        const OpenRequest& request) {
    // Non-blocking, so that a pipe never holds the open up; cleared once open.
    const int flags = accessFlags(request.access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    // An exclusive create first tells whether the file is new; an existing file is
    // opened as it is, and only truncated once the sharing mode is granted.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        if (request.create) {
            fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST) break;
        }
        fd = ::open(host.c_str(), flags);
        if (fd >= 0 || errno != ENOENT || !request.create) break;
    }
    if (fd < 0) {
        setHostError(errno, host);
        return {};
    }
    // Of the status flags F_SETFL changes, only O_NONBLOCK was asked for.
    ::fcntl(fd, F_SETFL, 0);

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
        error = applySharing(fd, st, request, host);
        if (error == DosError::None && request.truncate && !created && ::ftruncate(fd, 0) != 0) {
            error = dosErrorOf(errno, DosError::WriteFault);
        }
    }
    if (error != DosError::None) {
        setError(error);
        ::close(fd);
        return {};
    }
    return HostHandle::make(fd, std::string(dosPath));
}

}  // namespace

FileHandle openFile(std::string_view dosPath, const OpenRequest& request) {
    if (refusesOpen(dosPath, request.form)) return {};
    const auto host =
        request.form == PathForm::Host ? std::string(dosPath) : hostPathOfFile(dosPath);
    if (!host) return {};
    return openHostFile(dosPath, *host, request);
}

// ---------------------------------------------------------------------------
// Replacing a file whole

namespace {

// Where placeBesideTogether finds one target.
struct FoundTarget {
    std::string host;
    std::size_t nameStart = 0;
    std::optional<struct stat> status;  // the target's, when the lookup saw it
    bool missing = false;               // the lookup saw the folder without the target
};

// Nothing, with the last error set, when the target cannot be placed.
std::optional<FoundTarget> findTarget(std::string_view targetPath, const BesideRules& rules,
                                      SharedReading& shared) {
    FoundTarget found;
    auto host = rules.form == PathForm::Host
                    ? std::string(targetPath)
                    : hostPathOfFile(targetPath, &found.status, &found.missing, &shared);
    if (!host) return std::nullopt;
    struct stat st;
    // A target the lookup saw is no link; one it did not see, or saw as a link, is looked at.
    if (rules.followLink && !found.status && !found.missing && ::lstat(host->c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
        // A link whose target is missing cannot be resolved: refused rather than
        // replaced by a plain file.
        char* resolved = ::realpath(host->c_str(), nullptr);
        if (resolved == nullptr) {
            setHostError(errno, *host);
            return std::nullopt;
        }
        *host = resolved;
        std::free(resolved);
    }
    const std::size_t slash = host->find_last_of('/');
    found.nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (found.nameStart == host->size()) {
        setError(DosError::AccessDenied);
        return std::nullopt;
    }
    found.host = std::move(*host);
    return found;
}

}  // namespace

BesidePlace placeBeside(std::string_view targetPath, const BesideRules& rules) {
    BesidePlace place;
    placeBesideTogether({&targetPath, 1}, rules, {&place, 1});
    return place;
}

void placeBesideTogether(std::span<const std::string_view> targetPaths, const BesideRules& rules,
                         std::span<BesidePlace> places) {
    SharedReading shared;
    for (std::size_t i = 0; i < places.size() && i < targetPaths.size(); ++i) {
        BesidePlace& place = places[i];
        place = {};
        std::optional<FoundTarget> found = findTarget(targetPaths[i], rules, shared);
        if (!found) continue;
        place.dosPath_ = targetPaths[i];
        place.form_ = rules.form;
        if (found->status) {
            place.look_ = BesidePlace::Look::Found;
            place.lookedInfo_ = infoOf(*found->status);
        } else if (found->missing) {
            place.look_ = BesidePlace::Look::Missing;
        }
        place.beside_ = found->host;
        place.beside_.insert(found->nameStart, ".");
        place.beside_ += ".new";
        place.target_ = std::move(found->host);
    }
}

std::optional<HostFileInfo> statTarget(const BesidePlace& place) {
    if (refusesWildcard(place.dosPath_, place.form_)) return std::nullopt;
    if (!place.valid()) {
        setError(DosError::PathNotFound);
        return std::nullopt;
    }
    // What placeBeside's lookup saw a moment ago.
    if (place.look_ == BesidePlace::Look::Found) return place.lookedInfo_;
    if (place.look_ == BesidePlace::Look::Missing) {
        setError(DosError::FileNotFound, ENOENT);
        return std::nullopt;
    }
    const std::string& target = BesideSteps::target(place);
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        setHostError(errno, target);
        return std::nullopt;
    }
    return infoOf(st);
}

FileHandle openTarget(const BesidePlace& place, const OpenRequest& request) {
    if (refusesOpen(place.dosPath_, place.form_)) return {};
    if (!place.valid()) {
        setError(DosError::PathNotFound);
        return {};
    }
    return openHostFile(place.dosPath_, BesideSteps::target(place), request);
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
    const auto create = [&beside] {
        return ::open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    };
    int fd = create();
    if (fd < 0 && errno == EEXIST) {
        // Left by a run that was killed (or a link put there): removed, never followed.
        ::unlink(beside.c_str());
        fd = create();
    }
    if (fd < 0) {
        setHostError(errno, beside);
        return {};
    }
    return HostHandle::make(fd, place.dosPath());
}

bool finishBeside(FileHandle& written, const FileHandle* old, bool ownerRequired) {
    bool ok = true;
    if (old != nullptr && old->valid()) {
        struct stat st;
        if (::fstat(fdOf(*old), &st) == 0) {
            // Owner and group only where the process may give them away; the
            // permission bits in every case, after the owner (a change of owner can
            // clear set-id bits).
            if (::fchown(fdOf(written), st.st_uid, st.st_gid) != 0) {
                if (ownerRequired) {
                    setError(dosErrorOf(errno), errno);
                    return false;
                }
                (void)::fchown(fdOf(written), static_cast<uid_t>(-1), st.st_gid);
            }
            if (::fchmod(fdOf(written), st.st_mode & 07777) != 0) {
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
    if (::futimens(fdOf(file), nullptr) != 0) {
        setError(dosErrorOf(errno, DosError::WriteFault), errno);
        return false;
    }
    return true;
}

std::ptrdiff_t readAt(const FileHandle& file, void* buffer, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fdOf(file), buffer, n, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        setError(dosErrorOf(errno, DosError::ReadFault), errno);
        return -1;
    }
}

bool truncateHeld(const FileHandle& file) {
    if (::ftruncate(fdOf(file), 0) != 0) {
        setError(dosErrorOf(errno, DosError::WriteFault), errno);
        return false;
    }
    return true;
}

bool removeHeld(const FileHandle& file) {
    const auto host = hostPathOfFile(file.dosPath());
    if (!host) return false;
    if (!stillNamed(fdOf(file), *host)) {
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
// Time

std::optional<LocalTime> localTimeOf(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
    return LocalTime{std::int64_t{local.tm_year} + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<std::int32_t>(local.tm_gmtoff)};
}

std::optional<std::int64_t> momentOfLocal(int year, int month, int day, int hour, int minute,
                                          int second) {
    std::tm t{};
    t.tm_sec = second;
    t.tm_min = minute;
    t.tm_hour = hour;
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_isdst = -1;  // whether summer time is in force follows from the date itself
    const std::time_t moment = std::mktime(&t);
    if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(moment);
}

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

}  // namespace tarnel::platform
