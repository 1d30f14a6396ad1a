// Replacing a file whole: every file TARNEL writes goes through here, so that at any
// instant, and after any end of a run, it holds either all its old bytes or all its
// new ones, and a reader opening it sees one or the other.
//
// The steps, for a target path:
//   begin    opens the old file (if there is one) without truncating it, with the
//            caller's sharing mode and retries, and holds it until the end;
//   write    takes the new bytes (kept in memory, or, past kSpillBytes, written on
//            into the hidden file ".NAME.new" beside the target);
//   prepare  makes the new bytes complete on disk beside the target, unless they
//            equal the old bytes; nothing visible has changed yet;
//   commit   moves them over the target (the old file's permission bits, owner and
//            group kept where allowed), or, for unchanged bytes, only sets the old
//            file's modification time; then lets go of the old file;
//   abandon  removes the hidden file and lets go; the old file stays as it was.
// A file that did not exist before appears only at commit, complete. The hidden file
// of a killed run is removed by the next replacement of the same target (at begin when
// there is an old file, else when the new one is made or abandoned). Replacing needs
// room on the target's file system for one more copy of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_fs.h"

namespace tarnel {

// Why an operation on a file failed: the path as configured, what was being done
// and the system's reason. Printed as "PATH: ACTION: REASON".
struct FileFault {
    std::string path;
    std::string action;  // e.g. "cannot write"
    std::string reason;  // e.g. "No space left on device"

    bool empty() const { return path.empty() && action.empty(); }
    std::string text() const;
};

// A fault from the file layer's last error.
FileFault faultFromLastError(std::string_view path, std::string_view action);

struct ReplaceOptions {
    // The hold on the old file while it is replaced.
    platform::ShareMode share = platform::ShareMode::DenyAll;
    // Further attempts at the hold, one second apart, while another process has it.
    int retries = 0;
    // New bytes equal to the old ones leave the contents alone and only set the
    // modification time, as if the file had been written.
    bool keepUnchanged = true;
    // With keepUnchanged: false leaves unchanged bytes alone, time included.
    bool touchUnchanged = true;
    // The path is the host's own, not a DOS path.
    platform::PathForm form = platform::PathForm::Dos;
    // A target that is a symbolic link is replaced at its target; the link stays.
    bool followLink = false;
    // A file whose owner and group cannot pass to the new bytes is left alone
    // (fault "cannot keep the owner") rather than change hands.
    bool ownerRequired = false;
};

class FileReplacement {
  public:
    // New bytes beyond this many are written on into the hidden file, not memory.
    static constexpr std::size_t kSpillBytes = std::size_t{8} << 20;
    // Once spilled, new bytes gather up to this many between writes: index files come
    // an entry of a few bytes at a time.
    static constexpr std::size_t kSpillWriteBytes = std::size_t{1} << 20;
    // Room taken at begin for the new bytes of a file that did not exist.
    static constexpr std::size_t kFirstRoom = std::size_t{64} << 10;
    // Old bytes read per comparison with the new ones.
    static constexpr std::size_t kCompareChunk = std::size_t{256} << 10;

    FileReplacement() = default;
    ~FileReplacement();  // abandons a replacement not committed
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts replacing `path`. False when the old file cannot be held: refused() then
    // tells whether its holder or its read-only attribute refused it (not a fault of
    // the machine), and fault() says why.
    bool begin(std::string_view path, const ReplaceOptions& options);
    // The same with `place`, looked up for `path` under the options' rules just now
    // (platform::placeBesideTogether); an invalid place is looked up again, to tell
    // why.
    bool begin(std::string_view path, const ReplaceOptions& options, platform::BesidePlace place);
    // Whether the last begin waited for another process to let go of the old file.
    bool waited() const { return waited_; }

    // Appends new bytes. False (fault() set) when they could not be kept.
    bool write(const void* data, std::size_t n) {
        const std::size_t room = spilled_ ? kSpillWriteBytes : kSpillBytes;
        if (!failed_ && pending_.size() + n <= room) {
            pending_.insert(pending_.end(), static_cast<const char*>(data),
                            static_cast<const char*>(data) + n);
            return true;
        }
        return writeSlow(data, n);
    }
    bool put(char c) { return write(&c, 1); }
    // Drops the new bytes taken so far, to write them again from the start. Only
    // while all of them are held in memory: false, nothing dropped, once they spilled,
    // a write failed or prepare ran.
    bool discardWritten();

    // Makes the new bytes complete beside the target, or finds them unchanged. False
    // (fault() set) on failure; then abandon.
    bool prepare();
    // Puts the new bytes in place (or sets the time of unchanged ones) and lets go of
    // the old file. False (fault() set) when the move failed: the old file stays.
    bool commit();
    // Removes the hidden file and lets go; the old file is left as it was.
    void abandon();

    bool active() const { return active_; }
    bool refused() const { return refused_; }
    // True after prepare when the new bytes equal the old ones.
    bool unchanged() const { return unchanged_; }
    const FileFault& fault() const { return fault_; }
    const std::string& path() const { return path_; }
    // The held old file (not valid when there was none), for reading its bytes.
    const platform::FileHandle& oldFile() const { return old_; }

  private:
    bool writeSlow(const void* data, std::size_t n);
    bool writeBeside(const void* data, std::size_t n);
    // Writes the gathered bytes of a spilled replacement into the hidden file.
    bool flushPending();
    bool sameAsOld();
    bool fail(std::string_view action);
    // Moves the finished new file over the old one, retried while another process's
    // hold refuses it. The new file stays for the retries.
    bool moveOver();

    std::string path_;
    platform::BesidePlace place_;  // the target and its hidden file, looked up once
    ReplaceOptions options_;
    platform::FileHandle old_;     // the held old file, when there is one
    platform::FileHandle beside_;  // the hidden file, once created
    std::vector<char> pending_;    // new bytes not yet on disk
    std::vector<char> compared_;   // old bytes (and spilled new ones) being compared
    std::uint64_t size_ = 0;       // new bytes in the hidden file
    bool active_ = false;
    bool spilled_ = false;
    bool failed_ = false;
    bool prepared_ = false;
    bool unchanged_ = false;
    bool refused_ = false;
    bool waited_ = false;
    FileFault fault_;
};

// Replaces `path` whole with `bytes`: begin, write, prepare, commit. False, with
// `fault` (when given) saying why, when the file was not replaced; `refused` (when
// given) is set when the old file's holder or read-only attribute refused it.
bool replaceFile(std::string_view path, std::span<const char> bytes, const ReplaceOptions& options,
                 FileFault* fault = nullptr, bool* refused = nullptr);

}  // namespace tarnel
