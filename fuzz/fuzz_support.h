// What the fuzz targets share: a check that turns a broken invariant into a finding,
// and a scratch file for the readers that take a path.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

// Stops the run as a finding (libFuzzer keeps the input) when an invariant breaks.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #condition, __FILE__, \
                         __LINE__);                                                        \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace tarnel::fuzz {

// A file that a target rewrites for every input. It lives in a fresh host folder of
// its own, which drive F maps to, so the program reaches it as F:\<name>.
class ScratchFile {
  public:
    explicit ScratchFile(std::string_view name) {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() /
                  ("tarnel-fuzz-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        ::setenv("TARNEL_DRIVE_F", folder_.c_str(), 1);
        hostPath_ = folder_ / name;
        dosPath_ = "F:\\" + std::string(name);
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(std::string_view bytes) const {
        std::ofstream out(hostPath_, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        FUZZ_CHECK(out.good());
    }

    const std::string& dosPath() const { return dosPath_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path hostPath_;
    std::string dosPath_;
};

}  // namespace tarnel::fuzz
