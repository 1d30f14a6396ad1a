// The host calls of the DOS file layer on Windows: drive letters, case and sharing
// modes are the system's own; TARNEL_DRIVE_<L> still maps a letter to a folder.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/dos_rules.h"
#include "platform/posix_zone.h"

namespace tarnel::platform {

namespace {

// Seconds from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

DosError dosErrorOf(DWORD err, DosError ioFault = DosError::GeneralFailure) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
            return DosError::FileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
        case ERROR_BAD_NETPATH:
            return DosError::PathNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return DosError::AccessDenied;
        case ERROR_TOO_MANY_OPEN_FILES:
            return DosError::TooManyOpenFiles;
        case ERROR_INVALID_HANDLE:
            return DosError::InvalidHandle;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return DosError::OutOfMemory;
        case ERROR_INVALID_DRIVE:
            return DosError::InvalidDrive;
        case ERROR_SHARING_VIOLATION:
            return DosError::SharingViolation;
        case ERROR_LOCK_VIOLATION:
            return DosError::LockViolation;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return DosError::DiskFull;
        case ERROR_WRITE_FAULT:
            return DosError::WriteFault;
        case ERROR_READ_FAULT:
            return DosError::ReadFault;
        default:
            return ioFault;
    }
}

// The last error of a code and the system's error behind it. A file held by another
// process is "held" in the same words on every host, not in the system's.
void setFrom(DosError code, DWORD err) {
    const bool held = code == DosError::SharingViolation || code == DosError::LockViolation;
    setError(code, held ? 0 : static_cast<int>(err));
}

void setSystemError(DWORD err, DosError ioFault = DosError::GeneralFailure) {
    setFrom(dosErrorOf(err, ioFault), err);
}

std::int64_t unixSecondsOf(const FILETIME& time) {
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return ticks / kTicksPerSecond - kEpochDifference;
}

FILETIME fileTimeOf(std::int64_t unixSeconds) {
    const auto ticks =
        static_cast<std::uint64_t>((unixSeconds + kEpochDifference) * kTicksPerSecond);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

std::string stripSeparators(std::string folder) {
    while (folder.size() > 1 && isSeparator(folder.back()) &&
           !(folder.size() == 3 && folder[1] == ':')) {
        folder.pop_back();
    }
    return folder;
}

std::optional<std::string> workingDirectory() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

std::optional<std::string> fullFolder(const std::string& folder) {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFullPathNameA(folder.c_str(), static_cast<DWORD>(buffer.size()),
                                                buffer.data(), nullptr);
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return stripSeparators(std::string(buffer.data(), length));
        buffer.resize(length + 1);
    }
}

void appendHost(std::string& path, std::string_view component) {
    if (path.empty() || !isSeparator(path.back())) path += '\\';
    path += component;
}

}  // namespace

std::string hostErrorText(int systemError) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(systemError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length != 0 && text != nullptr ? std::string(text, length)
                                                        : "Error " + std::to_string(systemError);
    if (text != nullptr) ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
        result.pop_back();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Drives and paths

std::optional<std::string> driveFolder(char drive) {
    const char letter = foldAZ(drive);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    char name[] = "TARNEL_DRIVE_?";
    name[sizeof(name) - 2] = letter;
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
        return stripSeparators(value);
    }
    if ((::GetLogicalDrives() & (1u << (letter - 'A'))) == 0) return std::nullopt;
    return std::string{letter, ':', '\\'};
}

// The working directory below the drive's folder is '\'-separated. Folders compare
// as the system names them, without regard to case.
std::optional<CurrentPlace> currentPlace() {
    const auto cwd = workingDirectory();
    if (!cwd) return std::nullopt;
    std::optional<CurrentPlace> best;
    std::size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const auto folder = driveFolder(letter);
        if (!folder) continue;
        const auto full = fullFolder(*folder);
        if (!full) continue;
        const bool root = full->size() == 3 && (*full)[1] == ':';
        const std::size_t prefix = root ? 2 : full->size();
        std::string rest;
        if (cwd->size() < prefix || !equalNoCase(std::string_view(*cwd).substr(0, prefix),
                                                 std::string_view(*full).substr(0, prefix))) {
            continue;
        }
        if (cwd->size() == prefix || (root && cwd->size() == 3)) {
            rest.clear();
        } else if (isSeparator((*cwd)[prefix])) {
            rest = cwd->substr(prefix + 1);
        } else {
            continue;
        }
        if (!best || full->size() > bestLength) {
            best = CurrentPlace{letter, std::move(rest)};
            bestLength = full->size();
        }
    }
    return best;
}

std::optional<std::string> hostPath(std::string_view dosPath) {
    std::string folder;
    std::string placeRest;  // must outlive `parts`, which may point into it
    std::vector<std::string_view> parts;
    if (!splitDosPath(dosPath, "\\/", folder, placeRest, parts)) return std::nullopt;
    for (std::string_view part : parts) appendHost(folder, part);
    return folder;
}

// ---------------------------------------------------------------------------
// File status and directory listing

namespace {

HostFileInfo infoOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
    HostFileInfo info;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = FileKind::Directory;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        info.kind = FileKind::Device;
    } else {
        info.kind = FileKind::Regular;
    }
    info.writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    info.size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    info.modified = unixSecondsOf(written);
    return info;
}

// The host path of a file to open or delete, a trailing separator kept so that the
// system refuses a file named as if it were a folder.
std::optional<std::string> hostPathOfFile(std::string_view dosPath) {
    auto host = hostPath(dosPath);
    if (host && !dosPath.empty() && isSeparator(dosPath.back()) && !isSeparator(host->back()))
        *host += '\\';
    return host;
}

// An access-denied answer about a file that exists, is no folder and is not
// read-only comes from another process: a delete pending on it, or (for a move over
// it) a handle open without delete sharing. It is a sharing violation then, waited
// for and retried as the sharing modes are.
DosError deniedError(const std::string& host, bool writing) {
    const DWORD attributes = ::GetFileAttributesA(host.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ::GetLastError() == ERROR_ACCESS_DENIED ? DosError::SharingViolation
                                                       : DosError::AccessDenied;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DosError::AccessDenied;
    if (writing && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return DosError::AccessDenied;
    return DosError::SharingViolation;
}

DWORD shareFlags(ShareMode share) {
    // Delete sharing always: a hold never stands in the way of this layer's own
    // replacement of the file, as an open file never does on POSIX.
    switch (share) {
        case ShareMode::DenyAll:
            return FILE_SHARE_DELETE;
        case ShareMode::DenyWrite:
            return FILE_SHARE_READ | FILE_SHARE_DELETE;
        case ShareMode::DenyNone:
            break;
    }
    return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

DWORD accessFlags(Access access) {
    switch (access) {
        case Access::Read:
            return GENERIC_READ;
        case Access::Write:
            return GENERIC_WRITE;
        case Access::ReadWrite:
            return GENERIC_READ | GENERIC_WRITE;
    }
    return GENERIC_READ;
}

}  // namespace

std::optional<HostFileInfo> statPath(std::string_view dosPath, PathForm form) {
    if (refusesWildcard(dosPath, form)) return std::nullopt;
    const auto host = form == PathForm::Host ? std::string(dosPath) : hostPath(dosPath);
    if (!host) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(host->c_str(), GetFileExInfoStandard, &data)) {
        setSystemError(::GetLastError());
        return std::nullopt;
    }
    return infoOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                  data.ftLastWriteTime);
}

std::optional<FileVersion> fileVersion(std::string_view) {
    setError(DosError::GeneralFailure);
    return std::nullopt;
}

std::optional<HostFileInfo> statPath(std::string_view dosPath,
                                     std::optional<FileVersion>& version) {
    version.reset();
    return statPath(dosPath);
}

bool listFiles(std::string_view dosDirectory,
               const std::function<void(std::string_view name, const HostFileInfo& info)>& onFile) {
    const auto host = hostPath(dosDirectory);
    if (!host) return false;
    std::string pattern = *host;
    appendHost(pattern, "*");
    WIN32_FIND_DATAA found;
    const HANDLE find =
        ::FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return true;  // an empty root has not even "."
        setError(err == ERROR_DIRECTORY ? DosError::PathNotFound : dosErrorOf(err),
                 static_cast<int>(err));
        return false;
    }
    constexpr DWORD kNotNormal = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    do {
        // Hidden and system files are not listed, nor names beginning with a dot, as
        // on POSIX (and the replacement's own hidden files among them).
        if ((found.dwFileAttributes & kNotNormal) != 0 || found.cFileName[0] == '.') continue;
        onFile(found.cFileName, infoOf(found.dwFileAttributes, found.nFileSizeHigh,
                                       found.nFileSizeLow, found.ftLastWriteTime));
    } while (::FindNextFileA(find, &found));
    ::FindClose(find);
    return true;
}

bool removeFile(std::string_view dosPath) {
    if (refusesWildcard(dosPath, PathForm::Dos)) return false;
    const auto host = hostPathOfFile(dosPath);
    if (!host) return false;
    // Write access: a read-only file, and a file another process holds denying
    // writes, are not deleted, as on DOS.
    const HANDLE file = ::CreateFileA(host->c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ACCESS_DENIED) {
            setFrom(deniedError(*host, true), err);
        } else {
            setSystemError(err);
        }
        return false;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool ok = ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                 sizeof(disposition)) != 0;
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    if (!ok) {
        setSystemError(err);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Handles

// The host side of a FileHandle (its friend).
class HostHandle {
  public:
    static FileHandle make(HANDLE handle, std::string dosPath) {
        return FileHandle(reinterpret_cast<std::intptr_t>(handle), std::move(dosPath));
    }
    static HANDLE handle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.native_); }
};

namespace {

HANDLE handleOf(const FileHandle& file) {
    return HostHandle::handle(file);
}

void closeQuietly(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

std::optional<std::uint64_t> moveBy(HANDLE handle, std::int64_t distance, DWORD from) {
    LARGE_INTEGER move;
    move.QuadPart = distance;
    LARGE_INTEGER now;
    if (!::SetFilePointerEx(handle, move, &now, from)) return std::nullopt;
    return static_cast<std::uint64_t>(now.QuadPart);
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(std::exchange(other.native_, kNoHandle)), dosPath_(std::move(other.dosPath_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        closeQuietly(handleOf(*this));
        native_ = std::exchange(other.native_, kNoHandle);
        dosPath_ = std::move(other.dosPath_);
    }
    return *this;
}

FileHandle::~FileHandle() {
    closeQuietly(handleOf(*this));
}

std::ptrdiff_t FileHandle::read(void* buffer, std::size_t n) {
    if (!valid()) {
        setError(DosError::InvalidHandle);
        return -1;
    }
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(handleOf(*this), buffer, want, &got, nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
        setSystemError(err, DosError::ReadFault);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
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
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        DWORD written = 0;
        if (!::WriteFile(handleOf(*this), p, chunk, &written, nullptr)) {
            setSystemError(::GetLastError(), DosError::WriteFault);
            return false;
        }
        if (written == 0) {
            setError(DosError::DiskFull);
            return false;
        }
        p += written;
        n -= written;
    }
    return true;
}

bool FileHandle::skip(std::uint64_t n) {
    if (!valid()) {
        setError(DosError::InvalidHandle);
        return false;
    }
    if (n > static_cast<std::uint64_t>(INT64_MAX) ||
        !moveBy(handleOf(*this), static_cast<std::int64_t>(n), FILE_CURRENT)) {
        setError(DosError::GeneralFailure);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> FileHandle::position() const {
    if (!valid() || ::GetFileType(handleOf(*this)) != FILE_TYPE_DISK) return std::nullopt;
    return moveBy(handleOf(*this), 0, FILE_CURRENT);
}

bool FileHandle::truncateHere() {
    if (!::SetEndOfFile(handleOf(*this))) {
        setSystemError(::GetLastError(), DosError::WriteFault);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> FileHandle::length() const {
    LARGE_INTEGER size;
    if (!valid() || !::GetFileSizeEx(handleOf(*this), &size)) {
        if (valid()) {
            setSystemError(::GetLastError());
        } else {
            setError(DosError::InvalidHandle);
        }
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::int64_t> FileHandle::modified() const {
    FILETIME written;
    if (!valid() || !::GetFileTime(handleOf(*this), nullptr, nullptr, &written)) {
        if (valid()) {
            setSystemError(::GetLastError());
        } else {
            setError(DosError::InvalidHandle);
        }
        return std::nullopt;
    }
    return unixSecondsOf(written);
}

bool FileHandle::close() {
    if (!valid()) {
        setError(DosError::InvalidHandle);
        return false;
    }
    const bool fault = faultFires(FaultOp::Close, dosPath_);
    const HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(native_, kNoHandle));
    const bool closed = ::CloseHandle(handle) != 0;
    const DWORD err = ::GetLastError();
    if (fault) {
        setError(DosError::WriteFault);
        return false;
    }
    if (!closed) {
        setSystemError(err, DosError::WriteFault);
        return false;
    }
    return true;
}

FileHandle openFile(std::string_view dosPath, const OpenRequest& request) {
    if (refusesOpen(dosPath, request.form)) return {};
    const auto host =
        request.form == PathForm::Host ? std::string(dosPath) : hostPathOfFile(dosPath);
    if (!host) return {};

    const bool writing = request.access != Access::Read;
    const HANDLE file = ::CreateFileA(
        host->c_str(), accessFlags(request.access), shareFlags(request.share), nullptr,
        request.create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ACCESS_DENIED) {
            setFrom(deniedError(*host, writing), err);
        } else {
            setSystemError(err);
        }
        return {};
    }
    const bool created = request.create && ::GetLastError() != ERROR_ALREADY_EXISTS;
    DosError error = DosError::None;
    DWORD err = 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        if (!::GetFileInformationByHandle(file, &info)) {
            err = ::GetLastError();
            error = dosErrorOf(err);
        } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = DosError::AccessDenied;
        } else if (writing && !created && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            // The read-only attribute holds for every process, also one that could
            // override it.
            error = DosError::AccessDenied;
        } else if (request.truncate && !created && !::SetEndOfFile(file)) {
            err = ::GetLastError();
            error = dosErrorOf(err, DosError::WriteFault);
        }
    }
    if (error != DosError::None) {
        setFrom(error, err);
        ::CloseHandle(file);
        return {};
    }
    return HostHandle::make(file, std::string(dosPath));
}

// ---------------------------------------------------------------------------
// Replacing a file whole

namespace {

// Windows 10 1709 and later rename over an open target at once, as POSIX does; the
// headers give these only for a newer _WIN32_WINNT.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
struct RenameInfoEx {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;  // bytes, without the terminating NUL
    WCHAR fileName[1];
};

// Moves `from` over `to` in one step, replacing it even while it is open with delete
// sharing; false with the system's error in `err` when the call is refused (by a
// holder without delete sharing, or by a system that does not know it).
bool renamePosix(const std::string& from, const std::string& to, DWORD& err) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        err = ::GetLastError();
        return false;
    }
    std::wstring name(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, name.data(), length);
    name.pop_back();
    for (WCHAR& c : name) {
        if (c == L'/') c = L'\\';  // a \\?\ path is taken as it is written
    }
    if (name.rfind(L"\\\\", 0) != 0) name.insert(0, L"\\\\?\\");  // a full path, as given
    const HANDLE file = ::CreateFileA(from.c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        err = ::GetLastError();
        return false;
    }
    const std::size_t bytes = name.size() * sizeof(WCHAR);
    std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + bytes);
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    info->rootDirectory = nullptr;
    info->fileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->fileName, name.c_str(), bytes + sizeof(WCHAR));
    const bool renamed = ::SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                                      static_cast<DWORD>(buffer.size())) != 0;
    err = renamed ? 0 : ::GetLastError();
    ::CloseHandle(file);
    return renamed;
}

// Where the steps of old put the old file while the new one takes its name:
// .NAME.old beside .NAME.new.
std::string asideOf(const std::string& beside) {
    return beside.substr(0, beside.size() - 4) + ".old";
}

// The target as its folder spells it, so that the new file keeps the old one's case.
void takeExistingCase(std::string& target) {
    const std::size_t nameStart = target.find_last_of("\\/") + 1;
    if (target.find_first_of("*?", nameStart) != std::string::npos) return;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(target.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    ::FindClose(search);
    if (equalNoCase(found.cFileName, std::string_view(target).substr(nameStart))) {
        target.replace(nameStart, std::string::npos, found.cFileName);
    }
}

}  // namespace

BesidePlace placeBeside(std::string_view targetPath, const BesideRules& rules) {
    BesidePlace place;
    placeBesideTogether({&targetPath, 1}, rules, {&place, 1});
    return place;
}

// Each target alone: the host looks a name up without regard to case in one call.
void placeBesideTogether(std::span<const std::string_view> targetPaths, const BesideRules& rules,
                         std::span<BesidePlace> places) {
    // Links are not followed here: the tools that ask for it are built for POSIX only.
    for (std::size_t i = 0; i < places.size() && i < targetPaths.size(); ++i) {
        BesidePlace& place = places[i];
        place = {};
        const std::string_view targetPath = targetPaths[i];
        auto host =
            rules.form == PathForm::Host ? std::string(targetPath) : hostPathOfFile(targetPath);
        if (!host) continue;
        const std::size_t separator = host->find_last_of("\\/");
        const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
        if (nameStart == host->size()) {
            setError(DosError::AccessDenied);
            continue;
        }
        place.dosPath_ = targetPath;
        place.form_ = rules.form;
        takeExistingCase(*host);
        place.beside_ = host->substr(0, nameStart) + '.' + host->substr(nameStart) + ".new";
        place.target_ = std::move(*host);
    }
}

// Windows looks the path up again: its own lookup of a name is one call.
std::optional<HostFileInfo> statTarget(const BesidePlace& place) {
    return statPath(place.dosPath(), place.form_);
}

FileHandle openTarget(const BesidePlace& place, const OpenRequest& request) {
    OpenRequest asPlaced = request;
    asPlaced.form = place.form_;
    return openFile(place.dosPath(), asPlaced);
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
    ::DeleteFileA(beside.c_str());
    // A run killed between the two renames of the steps of old left the old file
    // aside and none by its name: it gets its name back. Killed after them, it left
    // the aside file only.
    const std::string aside = asideOf(beside);
    if (::GetFileAttributesA(aside.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const std::string& target = BesideSteps::target(place);
        if (::GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ::MoveFileExA(aside.c_str(), target.c_str(), 0);
        } else {
            ::DeleteFileA(aside.c_str());
        }
    }
    const HANDLE file = ::CreateFileA(beside.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setSystemError(::GetLastError());
        return {};
    }
    return HostHandle::make(file, place.dosPath());
}

bool finishBeside(FileHandle& written, const FileHandle* /*old*/, bool /*ownerRequired*/) {
    // The new file has the attributes of a new file; a read-only old file is never
    // replaced (it cannot be held for writing), so nothing of the old one passes on.
    return written.close();
}

bool moveBesideOver(const BesidePlace& place) {
    if (!place.valid()) {
        setError(DosError::PathNotFound);
        return false;
    }
    const std::string& beside = BesideSteps::beside(place);
    const std::string& target = BesideSteps::target(place);
    DWORD err = 0;
    if (renamePosix(beside, target, err)) return true;
    // Refused: by a holder without delete sharing, or by a system before Windows 10
    // 1709 (or Wine) that does not know the call. The steps of old follow; they meet
    // the same holder and report it.
    if (::MoveFileExA(beside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    err = ::GetLastError();
    if (err == ERROR_ACCESS_DENIED) {
        // An open target refuses to be replaced, even where every handle shares
        // deletion (this layer's own hold on it does). Such a target can still be
        // renamed: it goes aside, the new file takes its name, and the old one is
        // deleted once the hold lets go. A holder that does not share deletion refuses
        // the rename aside too, and is the cause.
        const std::string aside = asideOf(beside);
        ::DeleteFileA(aside.c_str());
        if (::MoveFileExA(target.c_str(), aside.c_str(), 0)) {
            if (::MoveFileExA(beside.c_str(), target.c_str(), 0)) {
                ::DeleteFileA(aside.c_str());
                return true;
            }
            err = ::GetLastError();
            ::MoveFileExA(aside.c_str(), target.c_str(), 0);
        } else {
            err = ::GetLastError();
        }
    }
    if (err == ERROR_ACCESS_DENIED) {
        setFrom(deniedError(target, true), err);
    } else {
        setSystemError(err, DosError::WriteFault);
    }
    // Kept while another process's hold is the cause, for the caller's retry.
    if (lastError().errorClass != kErrorClassLocked) ::DeleteFileA(beside.c_str());
    return false;
}

void removeBeside(FileHandle& written, const BesidePlace& place) {
    if (written.valid()) written.close();
    if (place.valid()) ::DeleteFileA(BesideSteps::beside(place).c_str());
}

bool touch(const FileHandle& file) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    if (!::SetFileTime(handleOf(file), nullptr, nullptr, &now)) {
        setSystemError(::GetLastError(), DosError::WriteFault);
        return false;
    }
    return true;
}

std::ptrdiff_t readAt(const FileHandle& file, void* buffer, std::size_t n, std::uint64_t offset) {
    // A read at an offset moves the position of a synchronous handle: put it back.
    const HANDLE handle = handleOf(file);
    const auto position = moveBy(handle, 0, FILE_CURRENT);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    const bool ok = ::ReadFile(handle, buffer, want, &got, &at) != 0;
    const DWORD err = ::GetLastError();
    if (position) moveBy(handle, static_cast<std::int64_t>(*position), FILE_BEGIN);
    if (!ok && err != ERROR_HANDLE_EOF) {
        setSystemError(err, DosError::ReadFault);
        return -1;
    }
    return ok ? static_cast<std::ptrdiff_t>(got) : 0;
}

bool truncateHeld(const FileHandle& file) {
    const HANDLE handle = handleOf(file);
    const auto position = moveBy(handle, 0, FILE_CURRENT);
    const bool ok = moveBy(handle, 0, FILE_BEGIN) && ::SetEndOfFile(handle);
    const DWORD err = ::GetLastError();
    if (position) moveBy(handle, static_cast<std::int64_t>(*position), FILE_BEGIN);
    if (!ok) {
        setSystemError(err, DosError::WriteFault);
        return false;
    }
    return true;
}

bool removeHeld(const FileHandle& file) {
    const auto host = hostPathOfFile(file.dosPath());
    if (!host) return false;
    // The name must still name the held file.
    BY_HANDLE_FILE_INFORMATION held;
    BY_HANDLE_FILE_INFORMATION named;
    const HANDLE probe =
        ::CreateFileA(host->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool same = false;
    if (probe != INVALID_HANDLE_VALUE) {
        same = ::GetFileInformationByHandle(handleOf(file), &held) &&
               ::GetFileInformationByHandle(probe, &named) &&
               held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
               held.nFileIndexHigh == named.nFileIndexHigh &&
               held.nFileIndexLow == named.nFileIndexLow;
        ::CloseHandle(probe);
    }
    if (!same) {
        setError(DosError::FileNotFound);
        return false;
    }
    if (!::DeleteFileA(host->c_str())) {
        setSystemError(::GetLastError());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Time

namespace {

std::optional<SYSTEMTIME> systemTimeOf(std::int64_t seconds) {
    if (seconds < -kEpochDifference || seconds > 910692730085LL) return std::nullopt;
    const FILETIME time = fileTimeOf(seconds);
    SYSTEMTIME result;
    if (!::FileTimeToSystemTime(&time, &result)) return std::nullopt;
    return result;
}

std::int64_t secondsOf(const SYSTEMTIME& time) {
    return daysFromCivil(time.wYear, time.wMonth, time.wDay) * 86400 + time.wHour * 3600 +
           time.wMinute * 60 + time.wSecond;
}

// The zone of TZ when it holds a POSIX rule, read as glibc reads it; nothing (the
// zone of Windows applies) without TZ or for a zone database name.
const PosixZone* zoneOfTz() {
    thread_local std::uint64_t generation = 0;
    thread_local std::optional<PosixZone> zone;
    const std::uint64_t now = timeZoneGeneration();
    if (now != generation) {
        generation = now;
        const char* tz = std::getenv("TZ");
        zone = tz != nullptr ? PosixZone::parse(tz) : std::nullopt;
    }
    return zone ? &*zone : nullptr;
}

}  // namespace

// Without TZ the zone of Windows applies, with the rules in force at each date
// (never today's offset for every date).
std::optional<LocalTime> localTimeOf(std::int64_t seconds) {
    if (const PosixZone* zone = zoneOfTz()) {
        const std::int32_t offset = zone->offsetAt(seconds);
        const auto local = systemTimeOf(seconds + offset);
        if (!local) return std::nullopt;
        return LocalTime{local->wYear,   local->wMonth,  local->wDay, local->wHour,
                         local->wMinute, local->wSecond, offset};
    }
    const auto utc = systemTimeOf(seconds);
    SYSTEMTIME local;
    if (!utc || !::SystemTimeToTzSpecificLocalTime(nullptr, &*utc, &local)) return std::nullopt;
    const std::int64_t localSeconds = secondsOf(local);
    return LocalTime{local.wYear,
                     local.wMonth,
                     local.wDay,
                     local.wHour,
                     local.wMinute,
                     local.wSecond,
                     static_cast<std::int32_t>(localSeconds - seconds)};
}

std::optional<std::int64_t> momentOfLocal(int year, int month, int day, int hour, int minute,
                                          int second) {
    const std::int64_t localSeconds = daysFromCivil(year, month, 1) * 86400 +
                                      (std::int64_t{day} - 1) * 86400 + std::int64_t{hour} * 3600 +
                                      std::int64_t{minute} * 60 + second;
    if (const PosixZone* zone = zoneOfTz()) return zone->momentOf(localSeconds);
    const auto local = systemTimeOf(localSeconds);
    SYSTEMTIME utc;
    if (!local || !::TzSpecificLocalTimeToSystemTime(nullptr, &*local, &utc)) return std::nullopt;
    return secondsOf(utc);
}

void sleepMilliseconds(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

std::uint64_t timeZoneGeneration() {
    thread_local bool looked = false;
    thread_local bool set = false;
    thread_local std::string value;
    thread_local std::uint64_t generation = 0;
    const char* now = std::getenv("TZ");
    const bool changed = !looked || (now == nullptr ? set : !set || value != now);
    if (changed) {
        looked = true;
        set = now != nullptr;
        value = now != nullptr ? now : "";
        ++generation;
    }
    return generation;
}

}  // namespace tarnel::platform
