// The POSIX form of the whole-file replacement: rename(2) is atomic within a
// folder, and the old file stays locked against writers until the new one is in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "adopt/file_replacement.h"
#include "platform/dos_fs.h"
#include "support/shared_open.h"

namespace tarnel::adopt {

namespace {

ReplaceResult failed(std::string why) {
    return {ReplaceOutcome::Failed, std::move(why)};
}

std::string systemReason(const char* action) {
    return std::string(action) + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// Removes the temporary file unless it has been renamed into place.
class TempFile {
  public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool open() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void keep() { kept_ = true; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

ReplaceResult replaceFileWhole(
    std::string_view dosPath, int retries,
    const std::function<std::string(std::string_view bytes, bool existed)>& change) {
    // Write access, although nothing is written through this handle: it is refused
    // while another process holds the file with writers denied, as a rename of an
    // open file is on DOS; once granted, the read lock keeps writers out.
    platform::FileHandle old = openShared(dosPath, HandleAccess{platform::Access::ReadWrite, false},
                                          ShareMode::DenyWrite, retries);
    const bool existed = old.valid();
    if (!existed) {
        if (isShareViolation()) return {ReplaceOutcome::Held, {}};
        switch (platform::lastError().code) {
            case platform::DosError::FileNotFound:
                break;
            case platform::DosError::AccessDenied:
                return failed("read-only");
            default:
                return failed("cannot be opened");
        }
    }

    std::optional<std::string> host = platform::hostPath(dosPath);
    if (!host) return failed("no such folder");
    struct stat oldStatus {};
    std::string bytes;
    if (existed) {
        if (::fstat(old.fd(), &oldStatus) != 0) return failed(systemReason("status"));
        if ((oldStatus.st_mode & S_IWUSR) == 0) return failed("read-only");
        char buffer[65536];
        for (;;) {
            const std::ptrdiff_t got = old.read(buffer, sizeof buffer);
            if (got < 0) return failed("read error");
            if (got == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        // Replace what the link points to, not the link.
        struct stat linkStatus {};
        if (::lstat(host->c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(host->c_str(), resolved) == nullptr) {
                return failed(systemReason("resolving the link"));
            }
            *host = resolved;
        }
    }

    const std::string newBytes = change(bytes, existed);
    if (existed && newBytes == bytes) return {ReplaceOutcome::Replaced, {}};

    const std::size_t slash = host->rfind('/');
    const std::string folder = host->substr(0, slash + 1);
    TempFile temp(folder + "." + host->substr(slash + 1) + ".new");
    if (!temp.open()) return failed(systemReason(("creating " + temp.path()).c_str()));
    if (!writeAll(temp.fd(), newBytes)) return failed(systemReason("writing"));
    if (existed) {
        if ((oldStatus.st_uid != ::geteuid() || oldStatus.st_gid != ::getegid()) &&
            ::fchown(temp.fd(), oldStatus.st_uid, oldStatus.st_gid) != 0) {
            return failed(systemReason("keeping the owner"));
        }
        if (::fchmod(temp.fd(), oldStatus.st_mode & 07777) != 0) {
            return failed(systemReason("keeping the permissions"));
        }
    }
    if (::fsync(temp.fd()) != 0) return failed(systemReason("writing"));
    if (!temp.close()) return failed(systemReason("closing"));
    if (::rename(temp.path().c_str(), host->c_str()) != 0) return failed(systemReason("moving"));
    temp.keep();
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {ReplaceOutcome::Replaced, {}};
}

}  // namespace tarnel::adopt
