// A file held by "another program": open with all sharing denied, let go of after a
// delay or when the object goes.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/dos_fs.h"

namespace tarnel::testing {

class HeldFile {
  public:
    // Opens the file read-write with ShareMode::DenyAll; with `releaseAfter`, a
    // thread closes it after that delay, so that a waiting open can succeed.
    HeldFile(std::string_view dosPath, std::optional<std::chrono::milliseconds> releaseAfter);
    ~HeldFile();  // lets go at the latest
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Whether the open succeeded (as it was at construction).
    bool held() const { return held_; }

  private:
    platform::FileHandle handle_;
    bool held_ = false;
    std::thread releaser_;
};

}  // namespace tarnel::testing
