// Warming the caches on POSIX: the same lookups as the file layer's own calls, with
// nothing kept (no listing cache, no handle, no lock) and every descriptor closed
// before the call returns.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/dos_rules.h"

namespace tarnel::platform {

namespace {

bool outOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM;
}

void appendHost(std::string& path, std::string_view component) {
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
}

// The entry of `folder` equal to `name` but for the case of A to Z, the first in byte
// order, as the file layer's lookup chooses it. Empty when there is none; false when
// the system is out of resources.
bool caseMatch(const std::string& folder, std::string_view name, std::string& match) {
    match.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return !outOfResources(errno);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view candidate(entry->d_name);
        if (equalNoCase(candidate, name) && (match.empty() || candidate < match)) {
            match = candidate;
        }
    }
    ::closedir(dir);
    return true;
}

// A descriptor of the regular file at a host path, or -1 (`exhausted` set when that was
// for want of descriptors or memory). O_NONBLOCK: a FIFO where a file is expected must
// not hold the thread.
int openRegular(const std::string& host, bool& exhausted) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        exhausted = outOfResources(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The host path of a DOS path, as the file layer resolves it. Nothing when it cannot
// be resolved; `exhausted` is set when that was for want of descriptors or memory.
std::optional<std::string> resolve(std::string_view dosPath, bool& exhausted) {
    exhausted = false;
    std::string folder;
    std::string placeRest;
    std::vector<std::string_view> parts;
    if (!splitDosPath(dosPath, "/", folder, placeRest, parts)) return std::nullopt;

    std::string full = folder;
    for (std::string_view part : parts) appendHost(full, part);
    struct stat st;
    if (::stat(full.c_str(), &st) == 0) return full;
    if (outOfResources(errno)) {
        exhausted = true;
        return std::nullopt;
    }

    std::string walked = std::move(folder);
    std::string match;
    for (std::string_view part : parts) {
        std::string exact = walked;
        appendHost(exact, part);
        if (::lstat(exact.c_str(), &st) == 0) {
            walked = std::move(exact);
            continue;
        }
        if (errno != ENOENT) {
            exhausted = outOfResources(errno);
            return std::nullopt;
        }
        if (!caseMatch(walked, part, match)) {
            exhausted = true;
            return std::nullopt;
        }
        if (match.empty()) return std::nullopt;
        appendHost(walked, match);
    }
    return walked;
}

}  // namespace

bool warmingSupported() {
    return true;
}

std::optional<std::uint64_t> openFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool memoryLimited() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

void runOnIdleTime() {
#if defined(SCHED_IDLE)
    const sched_param none{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) == 0) return;
#endif
    // Where there is no idle class: the lowest share of the ordinary one.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

bool warmFile(std::string_view dosPath) {
    bool exhausted = false;
    const auto host = resolve(dosPath, exhausted);
    if (!host) return !exhausted;
    const int fd = openRegular(*host, exhausted);
    if (fd < 0) return !exhausted;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
    return true;
}

bool warmFolder(std::string_view dosPath, std::size_t maxEntries, std::size_t* statted) {
    if (statted != nullptr) *statted = 0;
    bool exhausted = false;
    const auto host = resolve(dosPath, exhausted);
    if (!host) return !exhausted;
    DIR* dir = ::opendir(host->c_str());
    if (dir == nullptr) return !outOfResources(errno);
    const int dirFd = ::dirfd(dir);
    bool ok = true;
    std::size_t count = 0;
    while (count < maxEntries) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (entry->d_name[0] == '.') continue;
        struct stat st;
        ++count;
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 && outOfResources(errno)) {
            ok = false;
            break;
        }
    }
    if (statted != nullptr) *statted = count;
    ::closedir(dir);
    return ok;
}

bool warmStatus(std::string_view dosPath) {
    bool exhausted = false;
    resolve(dosPath, exhausted);
    return !exhausted;
}

bool warmLines(std::string_view dosPath, const std::function<void(std::string_view line)>& onLine) {
    bool exhausted = false;
    const auto host = resolve(dosPath, exhausted);
    if (!host) return !exhausted;
    const int fd = openRegular(*host, exhausted);
    if (fd < 0) return !exhausted;
    constexpr std::size_t kLineStart = 255;
    std::array<char, 16384> chunk;
    std::string line;  // the start of the line being read
    bool lineFull = false;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got <= 0) break;
        const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
        std::size_t begin = 0;
        while (begin < bytes.size()) {
            const std::size_t lf = bytes.find('\n', begin);
            const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
            if (!lineFull) {
                line.append(bytes.substr(begin, std::min(end - begin, kLineStart - line.size())));
                lineFull = line.size() == kLineStart;
            }
            if (lf == std::string_view::npos) break;
            onLine(line);
            line.clear();
            lineFull = false;
            begin = lf + 1;
        }
    }
    if (!line.empty()) onLine(line);
    ::close(fd);
    return true;
}

}  // namespace tarnel::platform
