/*
 * POSIX versions of the host services: mkdtemp for unique folders, setenv and unsetenv for the
 * environment, the inode number as a file's identity, and utimensat for file times.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "testing/host.h"

namespace fs = std::filesystem;

namespace tarnel::testing {

fs::path makeUniqueTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarnel-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so afterwards pattern names the folder it created.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
    if (name == "TZ") ::tzset();
}

std::uint64_t fileIdentity(const fs::path& file) {
    struct stat st {};
    // A file that cannot be stat'ed has identity 0.
    if (::stat(file.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_ino);
}

void setFileTime(const fs::path& file, std::int64_t seconds) {
    // The access time and the modification time both get the same whole seconds, with zero
    // nanoseconds.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + file.string());
    }
}

}  // namespace tarnel::testing
