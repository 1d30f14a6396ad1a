// Temporary folders and drive mappings for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::testing {

// A fresh host folder under the system's temporary folder, removed with all its
// content (write bits restored first) when the object goes. Set TARNEL_KEEP_TMP=1
// to keep it for a look after a failure.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Writes a file (creating its folders) with exactly these bytes.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    // Creates a folder (and its parents).
    std::filesystem::path mkdir(std::string_view relative) const;

  private:
    std::filesystem::path path_;
};

// Maps a drive letter to a host folder (TARNEL_DRIVE_<L>) for the lifetime of the
// object; the previous value is restored afterwards.
class DriveMapping {
  public:
    DriveMapping(char drive, const std::filesystem::path& folder);
    ~DriveMapping();
    DriveMapping(const DriveMapping&) = delete;
    DriveMapping& operator=(const DriveMapping&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sets an environment variable for the lifetime of the object (TZ calls tzset).
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const std::optional<std::string>& value);
    std::string name_;
    std::optional<std::string> previous_;
};

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCwd() { std::filesystem::current_path(previous_); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::filesystem::path previous_;
};

// Reads a whole host file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace tarnel::testing
