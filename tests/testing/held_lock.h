// A file held by another program as the POSIX file layer holds it: an open file
// description lock over the whole file (exclusive: the busy lock's deny-all; shared:
// a reader that denies writers), not inherited by the runs this process starts.
// POSIX only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace tarnel::testing {

class HeldLock {
  public:
    HeldLock(const std::filesystem::path& path, bool exclusive)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        struct flock lock {};
        lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        if (fd_ < 0 || ::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
            throw std::runtime_error("cannot lock " + path.string());
        }
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

}  // namespace tarnel::testing
