// The DOS file layer: the only door from TARNEL to the operating system.
//
// Everything above this header speaks DOS: paths with an optional drive letter and
// backslashes, names that compare without regard to the case of A to Z, sharing
// modes, the "last error" of the extended error information, local time. The rules
// that are DOS's own (error classes, names and wildcards, the buffered stream with
// its text mode, the fault seam) live in files shared by every host; each host adds
// one file of its calls (dos_fs_posix.cpp, dos_fs_win32.cpp) and one for the
// console. On POSIX, drive letters map to host folders through TARNEL_DRIVE_<L>
// (drive C defaults to the host root), every path component is looked up without
// regard to case, and sharing modes are carried out with open file description locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarnel::platform {

// ---------------------------------------------------------------------------
// Names

// The fold under which DOS names compare: a to z become A to Z, every other byte
// stays as it is (code-page letters included, as the DOS file system left them).
constexpr char foldAZ(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// ---------------------------------------------------------------------------
// Last error

// DOS extended error codes that this layer reports.
enum class DosError : int {
    None = 0,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    OutOfMemory = 8,
    InvalidDrive = 15,
    WriteFault = 29,
    ReadFault = 30,
    GeneralFailure = 31,
    SharingViolation = 32,
    LockViolation = 33,
    DiskFull = 39,
};

// The error class of sharing and lock violations.
inline constexpr int kErrorClassLocked = 10;

struct LastError {
    DosError code = DosError::None;
    int errorClass = 0;   // kErrorClassLocked for SharingViolation and LockViolation
    int systemError = 0;  // the host's own error number behind the code; 0 when none
};

// The extended error information of the last failed request of this layer. Every
// failed request sets it; successful requests leave it alone.
LastError lastError();

// Forgets the last error, so that a caller can tell whether a request that reports
// no error of its own (a helper that folds failures into "nothing there") failed.
void clearLastError();

// True for the errors that say that nothing is at a path: no such file, no such
// folder on the way, no such drive. Every other failure is a fault of the machine.
bool isNotThere(DosError code);

// The reason of a failure in the system's words, e.g. "No space left on device": the
// host's text for its error number, else a text for the DOS code.
std::string errorText(const LastError& error);

// ---------------------------------------------------------------------------
// Drives and paths

// The host folder of a drive letter (either case), or nothing when the drive does
// not exist. Drive C is the host root unless TARNEL_DRIVE_C says otherwise.
std::optional<std::string> driveFolder(char drive);

// The current drive (upper case): the mapped drive whose folder contains the host
// working directory, the longest folder winning. Nothing when no drive contains it.
std::optional<char> currentDrive();

// The current directory of a drive in DOS form, e.g. "C:\WORK\LISTS" or "D:\".
// For the current drive it is the host working directory; any other existing drive
// is at its root. Nothing when the drive does not exist (or is the current drive
// and the working directory cannot be read).
std::optional<std::string> currentDirectory(char drive);

// The host path for a DOS path, each component looked up exactly first and then
// without regard to the case of A to Z (the first match in byte order wins).
// Components that do not exist are kept as given, so the result names where the
// file would be. "." and ".." are resolved by name, and ".." never leaves the drive.
// Nothing (and the last error PathNotFound) when the drive does not exist, when the
// path is relative or rooted without a drive and no current drive can be found for
// it, when ".." would go above the drive's root, and for network names ("\\\\SERVER").
std::optional<std::string> hostPath(std::string_view dosPath);

// ---------------------------------------------------------------------------
// File status and directory listing

// How a path names a file: a DOS path, looked up through the drive mapping without
// regard to case, or a path of the host's own, taken as it is (for the tools that
// write where the sysop points them on the host).
enum class PathForm { Dos, Host };

enum class FileKind { Regular, Directory, Device, Other };

struct HostFileInfo {
    FileKind kind = FileKind::Other;
    bool writable = false;      // the owner-write bit (the DOS read-only attribute cleared)
    std::uint64_t size = 0;     // bytes
    std::int64_t modified = 0;  // host seconds since 1970 (UTC)
};

// The status of what lives at a DOS path (following links), or nothing with the
// last error set (FileNotFound / PathNotFound). A path containing '*' or '?' is
// never found. A trailing backslash is not special here; callers strip it. A host
// path (`form`) is taken as it is, wildcards included.
std::optional<HostFileInfo> statPath(std::string_view dosPath, PathForm form = PathForm::Dos);

// What tells one version of a file from the next: which file it is, its size, and
// the last times its data and its status changed (nanoseconds since 1970, UTC).
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t identity = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool regular = false;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of what lives at a DOS path (following links), or nothing with the last
// error set. Always nothing on Windows, where any program may set every time of a
// file, its change time included, so that a version does not tell a rewritten file
// from the one read before.
std::optional<FileVersion> fileVersion(std::string_view dosPath);

// statPath of a DOS path and, from the same look, its fileVersion in `version`.
std::optional<HostFileInfo> statPath(std::string_view dosPath, std::optional<FileVersion>& version);

// Lists the normal files of a DOS directory as DOS "find first" with attribute 0
// does: regular files only, no folders, no hidden names (those beginning with a
// dot), no devices, sockets or pipes. Names come as the host has them. Returns
// false when the directory cannot be read (nothing is listed then).
bool listFiles(std::string_view dosDirectory,
               const std::function<void(std::string_view name, const HostFileInfo& info)>& onFile);

// Deletes a file; false (last error set) when it cannot. As on DOS, a read-only
// file (AccessDenied), a folder (AccessDenied) and a file that another open holds
// with a sharing lock (SharingViolation) are not deleted.
bool removeFile(std::string_view dosPath);

// ---------------------------------------------------------------------------
// Handles

// Sharing modes: the sharing-mode bits of the DOS open call.
enum class ShareMode : std::uint8_t {
    DenyAll = 0x10,
    DenyWrite = 0x20,
    DenyNone = 0x40,
};

enum class Access { Read, Write, ReadWrite };

struct OpenRequest {
    Access access = Access::Read;
    bool create = false;    // create the file (writable, empty) when missing
    bool truncate = false;  // empty an existing file, once the sharing mode is granted
    ShareMode share = ShareMode::DenyNone;
    PathForm form = PathForm::Dos;
};

// An open file: the host's handle with its sharing mode. Move-only; the destructor
// closes it (ignoring errors). Use close() where a failing close matters.
class FileHandle {
  public:
    FileHandle() = default;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    bool valid() const { return native_ != kNoHandle; }
    explicit operator bool() const { return valid(); }
    const std::string& dosPath() const { return dosPath_; }
#if !defined(_WIN32)
    // The descriptor, for libraries that read from one (libarchive).
    int fd() const {
        return static_cast<int>(native_);
    }
#endif

    // Reads up to n bytes; the count read, 0 at the end, -1 on error.
    std::ptrdiff_t read(void* buffer, std::size_t n);
    // Writes all n bytes; false (last error set) when any could not be written. An
    // armed write fault counts this call.
    bool write(const void* data, std::size_t n);
    // The same without counting for the fault seam: for a stream's buffer, whose
    // writes were counted as they came in.
    bool writeAll(const void* data, std::size_t n);
    // Moves the position forward by n bytes; false on failure.
    bool skip(std::uint64_t n);
    // The position from the start of the file; nothing, the last error left alone,
    // for a handle that has none (a pipe, a device).
    std::optional<std::uint64_t> position() const;
    // Cuts the file at the position. False (last error set) on failure.
    bool truncateHere();
    std::optional<std::uint64_t> length() const;
    // The last-write time of the open file, host seconds since 1970.
    std::optional<std::int64_t> modified() const;
    // Closes the handle; false (last error set) when the close reported an error.
    bool close();

  private:
    friend class HostHandle;
    // A descriptor on POSIX, a HANDLE on Windows; -1 is no handle on both.
    static constexpr std::intptr_t kNoHandle = -1;
    FileHandle(std::intptr_t native, std::string dosPath)
        : native_(native), dosPath_(std::move(dosPath)) {}

    std::intptr_t native_ = kNoHandle;
    std::string dosPath_;
};

// One open attempt with a sharing mode. Fails with AccessDenied for a folder and
// for writing a file whose owner-write bit is clear (also as root), with
// SharingViolation (class 10) when another open file description holds a lock that
// the sharing mode or the access conflicts with, and with FileNotFound or
// PathNotFound when nothing is there. Creating reuses an existing entry that differs
// only in the case of A to Z.
FileHandle openFile(std::string_view dosPath, const OpenRequest& request);

// ---------------------------------------------------------------------------
// Replacing a file whole
//
// The host steps of replacing a file: new bytes are written to a hidden file beside
// the target (".NAME.new" in the same folder, open for reading and writing), then moved over the
// target's name in one step, so that a reader sees either the old file or the new one, never a mix.
// support/file_replacement.h builds the whole operation from these.

struct BesideRules {
    PathForm form = PathForm::Dos;
    // A target that is a symbolic link: its final target is replaced, and the hidden
    // file goes beside that, so that the link stays and keeps pointing at it (on
    // POSIX hosts; elsewhere the name itself is replaced).
    bool followLink = false;
};

// Where a file is replaced: the target and its hidden file beside it, looked up
// once (without regard to case), so that the steps below need no further lookups.
class BesidePlace {
  public:
    BesidePlace() = default;
    bool valid() const { return !target_.empty(); }
    const std::string& dosPath() const { return dosPath_; }

  private:
    friend void placeBesideTogether(std::span<const std::string_view> targetPaths,
                                    const BesideRules& rules, std::span<BesidePlace> places);
    friend std::optional<HostFileInfo> statTarget(const BesidePlace& place);
    friend FileHandle openTarget(const BesidePlace& place, const OpenRequest& request);
    friend class BesideSteps;
    // What the lookup of the target saw, where the host tells it at no extra cost.
    enum class Look : std::uint8_t { Unknown, Found, Missing };

    std::string dosPath_;
    PathForm form_ = PathForm::Dos;
    Look look_ = Look::Unknown;
    HostFileInfo lookedInfo_;  // with Look::Found: the target's status
    std::string target_;       // on the host
    std::string beside_;       // on the host
};

// The place of `targetPath`; not valid (last error set) when the path cannot be
// looked up (no such drive, a folder on the way that cannot be read, a link that
// cannot be resolved).
BesidePlace placeBeside(std::string_view targetPath, const BesideRules& rules = {});

// The places of several targets (as many as `places`), looked up as at one moment: a
// folder that must be read to find names in another case is read once for all of
// them. An invalid place tells nothing of its error: placeBeside tells it.
void placeBesideTogether(std::span<const std::string_view> targetPaths, const BesideRules& rules,
                         std::span<BesidePlace> places);

// statPath and openFile of a place's target, where placeBeside found it: what a
// replacement asks of its old file, without looking the path up again. Faults armed
// for the target path hit these as they hit openFile, and the handle is named by it.
std::optional<HostFileInfo> statTarget(const BesidePlace& place);
FileHandle openTarget(const BesidePlace& place, const OpenRequest& request);

// A new, empty file under the hidden name, open for reading and writing; a stale one
// that a killed run left there is removed first. Its dosPath() is the target's, so
// that faults armed for the target hit it too. Invalid on failure.
FileHandle createBeside(const BesidePlace& place);

// Ends the writing of `written` (made by createBeside): `old`, when valid, is the open
// old file, whose permission bits, and owner and group where the process may set
// them, pass to the new file; then the file is closed. False (last error set) when
// that failed, and, with `ownerRequired`, when the old owner and group could not be
// given to the new file (it would otherwise change hands): `written` then stays open,
// which tells the two apart.
bool finishBeside(FileHandle& written, const FileHandle* old, bool ownerRequired = false);

// Moves the finished hidden file over the target in one step. False (last error set)
// when the move failed; the hidden file is removed then, unless another process's
// hold on the target refused the move (a sharing violation, on Windows), so that the
// move can be retried.
bool moveBesideOver(const BesidePlace& place);

// Closes `written` when open and removes the hidden file, also one left by an
// earlier run.
void removeBeside(FileHandle& written, const BesidePlace& place);

// Sets the last-write time of an open file to now. False (last error set) on failure.
bool touch(const FileHandle& file);

// Reads up to n bytes at an offset without moving the position; -1 on error.
std::ptrdiff_t readAt(const FileHandle& file, void* buffer, std::size_t n, std::uint64_t offset);

// Cuts an open file to length 0.
bool truncateHeld(const FileHandle& file);

// Deletes the name of the file that `file` holds open, while it is still held, when
// the name still names that file. False (last error set) when it cannot.
bool removeHeld(const FileHandle& file);

// ---------------------------------------------------------------------------
// Buffered streams

enum class StreamMode {
    ReadBinary,   // "rb"
    ReadText,     // "rt": carriage returns dropped, Ctrl-Z ends the line read it is met in
    WriteBinary,  // "wb"
};

inline constexpr std::size_t kDefaultStreamBuffer = 8192;

namespace detail {
// True while a test has armed a fault (armFault): every write then goes the way
// that counts it.
inline bool gFaultArmed = false;
}  // namespace detail

// A fully buffered stream over a FileHandle. Move-only.
class Stream {
  public:
    Stream() = default;
    Stream(FileHandle handle, StreamMode mode, std::size_t bufferSize = kDefaultStreamBuffer);
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();  // flushes and closes, ignoring errors

    bool isOpen() const;
    explicit operator bool() const { return isOpen(); }
    StreamMode mode() const { return mode_; }

    // Binary reading: up to n bytes, fewer only at the end or on an error.
    std::size_t read(void* buffer, std::size_t n);
    // Passes over n bytes; false when they are not all there or the seek fails.
    bool skip(std::uint64_t n);
    std::optional<std::uint64_t> length() const;

    // Text reading, the standard line read of a text stream: characters up to and
    // including a line feed, at most size - 1 of them, NUL-terminated. Carriage
    // returns are dropped in text mode. In text mode a Ctrl-Z ends the read: it is
    // consumed, not stored, and reading goes on behind it at the next call. Returns
    // the number of characters stored; 0 means no line (end, Ctrl-Z first, error).
    std::size_t getLine(char* buffer, std::size_t size);
    // Reads and throws away everything up to and including the next line feed (or
    // to the end); Ctrl-Z is an ordinary byte here.
    void skipLine();

    bool eof() const { return eof_; }
    bool error() const { return error_; }

    // Writing: false (last error set) when the data could not be written.
    bool write(const void* data, std::size_t n) {
        // Most writes are a few bytes that fit the buffer: copied without a call.
        if (mode_ == StreamMode::WriteBinary && !detail::gFaultArmed && handle_.valid() &&
            n <= capacity_ - end_) {
            std::memcpy(buffer_.get() + end_, data, n);
            end_ += n;
            return true;
        }
        return writeThrough(data, n);
    }
    bool put(char c) { return write(&c, 1); }

    // Flushes and closes; false when a write of the flush, the cut of an old tail
    // (see openStream) or the close failed.
    bool close();

  private:
    friend Stream openStream(std::string_view, StreamMode, ShareMode, std::size_t);

    bool fill();
    bool flush();
    bool writeThrough(const void* data, std::size_t n);
    // Flushes and, for a stream opened over an existing file, cuts the file where
    // the writing ended. False when either failed.
    bool finishWriting();

    FileHandle handle_;
    StreamMode mode_ = StreamMode::ReadBinary;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;  // reading: next unread byte
    std::size_t end_ = 0;    // reading: end of valid bytes; writing: bytes pending
    bool eof_ = false;
    bool error_ = false;
    bool cutAtEnd_ = false;  // "wb": the file ends where the writing ends
};

// Opens a stream: the stream mode gives the access, the sharing mode is carried out
// as by openFile. A stream that is not open on failure, with the last error set.
//
// "wb" creates the file, or writes over an existing one from its start and cuts it
// where the writing ended when the stream is closed or destroyed: once closed, the
// file holds exactly the bytes written, as if it had been emptied at the open. An
// existing file is not emptied first because freeing its blocks and allocating them
// again costs more than the writing itself (on a disk mounted with discard, several
// milliseconds a file), and a file base is mostly rewritten with the same sizes.
// While the stream is open the file is held with its sharing mode.
Stream openStream(std::string_view dosPath, StreamMode mode, ShareMode share,
                  std::size_t bufferSize = kDefaultStreamBuffer);

// ---------------------------------------------------------------------------
// Time

// A local date and time, and its offset from UTC in seconds (east positive).
struct LocalTime {
    std::int64_t year = 0;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0-60
    std::int32_t offset = 0;
};

// The local date and time of a moment (seconds since 1970, UTC) in the zone that
// TZ names, else the system's zone, with the rules in force at that date. Nothing
// when the moment cannot be converted.
std::optional<LocalTime> localTimeOf(std::int64_t seconds);

// The moment of a local date and time, the inverse of localTimeOf. Fields out of
// range carry over as calendar normalisation does; whether summer time is in force
// follows from the date itself. Nothing when there is no such moment to tell.
std::optional<std::int64_t> momentOfLocal(int year, int month, int day, int hour, int minute,
                                          int second);

// Sleeps for the given number of milliseconds on a monotonic clock.
void sleepMilliseconds(unsigned milliseconds);

// A number that changes whenever the TZ variable has been set, changed or removed
// since the previous call of the thread; the zone of the conversions above is then
// brought up to date. Caches of local-time conversions keep it beside their results. While
// the environment stays as it is, a call costs a few loads, not a walk over it.
std::uint64_t timeZoneGeneration();

// ---------------------------------------------------------------------------
// Console

// True when standard output is a terminal (someone watches the progress as it
// comes), false for a file or a pipe.
bool stdoutIsTerminal();

// ---------------------------------------------------------------------------
// Warming the caches
//
// Calls that only bring into the system's caches what later calls will read, for a
// stage that runs ahead of the program's own calls on other threads. They keep
// nothing, take no locks (no other process's open or lock can be refused because of
// them), and are not counted by the fault seam. Each returns false only when the
// system is out of descriptors or memory, and the caller should then stop warming;
// every other failure (nothing there, no permission) is passed over in silence.

// False on hosts where warming is not done: the calls below then do nothing.
bool warmingSupported();

// The most files the process may hold open at once (RLIMIT_NOFILE), or nothing when
// the host sets no such limit.
std::optional<std::uint64_t> openFileLimit();

// True when the process's address space or data is limited (RLIMIT_AS,
// RLIMIT_DATA): every thread's stack and memory then counts against what the program
// itself may use.
bool memoryLimited();

// Lowers the calling thread so that it runs only on time that no other thread of
// the system wants (a thread that works ahead of the program on its own time).
void runOnIdleTime();

// Asks the system to read a file ahead into its cache.
bool warmFile(std::string_view dosPath);

// Lists a folder and reads the status of its entries, as listFiles would: of the
// first `maxEntries` of them. `statted`, when given, is set to how many it read.
bool warmFolder(std::string_view dosPath, std::size_t maxEntries = SIZE_MAX,
                std::size_t* statted = nullptr);

// Reads the status of what lives at a DOS path, as statPath would.
bool warmStatus(std::string_view dosPath);

// Reads a file and gives the start of each of its lines (up to the line feed, at
// most 255 bytes; a carriage return is kept), which also brings it into the cache.
bool warmLines(std::string_view dosPath, const std::function<void(std::string_view line)>& onLine);

// ---------------------------------------------------------------------------
// Fault injection, for tests only

enum class FaultOp { Open, Write, Close };

// Makes the nth (1-based) operation of the kind `op` on files whose DOS path ends
// with `suffix` (compared without regard to case, e.g. ".DMP" or "MaxFiles.Idx")
// fail as a disk would: opens with AccessDenied, writes with DiskFull, closes with
// WriteFault. Counting starts when the fault is armed. A real run never arms one.
void armFault(FaultOp op, std::string_view suffix, unsigned nth);
void clearFaults();
// True while a fault is armed.
inline bool faultsArmed() {
    return detail::gFaultArmed;
}

// Arms faults from a text such as "write:.DMP:3,close:MaxFiles.Idx:1" (kind:suffix:nth,
// comma-separated; kinds open, write, close). False, with nothing armed, when the
// text does not parse. Used by the test build of the program.
bool armFaultsFromSpec(std::string_view spec);

}  // namespace tarnel::platform
