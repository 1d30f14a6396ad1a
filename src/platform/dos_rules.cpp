// The DOS rules every host shares: the last error and its classes, names and
// wildcards, and the fault seam for tests.
#include "platform/dos_rules.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

namespace tarnel::platform {

// ---------------------------------------------------------------------------
// Last error

namespace {

// Each thread keeps its own last error, so a setError on one thread never changes what lastError
// returns on another.
thread_local LastError tLastError;

}  // namespace

// DOS error classes of the codes reported here.
int errorClassOf(DosError code) {
    // Sharing and lock violations share the class named kErrorClassLocked; a value that matches no
    // case leaves the switch and gets 13, like GeneralFailure.
    switch (code) {
        case DosError::None:
            return 0;
        case DosError::TooManyOpenFiles:
        case DosError::OutOfMemory:
        case DosError::DiskFull:
            return 1;  // out of resource
        case DosError::AccessDenied:
            return 3;  // authorization
        case DosError::InvalidHandle:
            return 7;  // application error
        case DosError::FileNotFound:
        case DosError::PathNotFound:
        case DosError::InvalidDrive:
            return 8;  // not found
        case DosError::SharingViolation:
        case DosError::LockViolation:
            return kErrorClassLocked;
        case DosError::WriteFault:
        case DosError::ReadFault:
            return 11;  // media
        case DosError::GeneralFailure:
            return 13;  // unknown
    }
    return 13;
}

void setError(DosError code, int systemError) {
    tLastError = LastError{code, errorClassOf(code), systemError};
}

LastError lastError() {
    return tLastError;
}

std::string errorText(const LastError& error) {
    // A host error number, when present, outranks the code: setError(DosError::AccessDenied, n)
    // with n nonzero yields hostErrorText(n), not the EACCES text. Without one, most codes borrow
    // the C library's text for the nearest errno, and the rest get fixed text.
    if (error.systemError != 0) return hostErrorText(error.systemError);
    switch (error.code) {
        case DosError::None:
            return "no error";
        case DosError::FileNotFound:
            return std::strerror(ENOENT);
        case DosError::PathNotFound:
            return "Path not found";
        case DosError::TooManyOpenFiles:
            return std::strerror(EMFILE);
        case DosError::AccessDenied:
            return std::strerror(EACCES);
        case DosError::InvalidHandle:
            return std::strerror(EBADF);
        case DosError::OutOfMemory:
            return std::strerror(ENOMEM);
        case DosError::InvalidDrive:
            return "No such drive";
        case DosError::WriteFault:
        case DosError::ReadFault:
        case DosError::GeneralFailure:
            return std::strerror(EIO);
        case DosError::SharingViolation:
        case DosError::LockViolation:
            return "Held by another process";
        case DosError::DiskFull:
            return std::strerror(ENOSPC);
    }
    return std::strerror(EIO);
}

void clearLastError() {
    tLastError = LastError{};
}

// Exactly the codes that errorClassOf places in class 8.
bool isNotThere(DosError code) {
    return code == DosError::FileNotFound || code == DosError::PathNotFound ||
           code == DosError::InvalidDrive;
}

// ---------------------------------------------------------------------------
// Names and wildcards

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAZ(a[i]) != foldAZ(b[i])) return false;
    }
    return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size test comes first so the substr start cannot wrap below zero; an empty suffix
    // matches any text.
    return text.size() >= suffix.size() &&
           equalNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Folded bytes are compared as unsigned char, so bytes above 0x7F sort after ASCII; when one name
// is a folded prefix of the other, the shorter sorts first.
bool lessFolded(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(foldAZ(a[i]));
        const auto y = static_cast<unsigned char>(foldAZ(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Only names equal after folding reach this raw comparison, which breaks the tie by byte value
    // so the order stays strict: "Ab" sorts before "ab" because 'A' is 0x41 and 'a' is 0x61.
    return a < b;
}

bool appendComponents(std::vector<std::string_view>& parts, std::string_view text,
                      std::string_view separators) {
    std::size_t pos = 0;
    // Running while pos <= size takes the text after the last separator, even when empty; pos then
    // passes the size and the loop stops. Example: "a//b/." yields the components a, empty, b and
    // "." and keeps a and b. The views point into text, which must outlive parts.
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of(separators, pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(pos, end - pos);
        if (part.empty() || part == ".") {
            // empty components (doubled or trailing separators) name nothing
        } else if (part == "..") {
            // Example: "a\..\.." pops a, then fails here; parts appended before the failure stay
            // in the vector.
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    return true;
}

bool splitDosPath(std::string_view dosPath, std::string_view placeSeparators, std::string& folder,
                  std::string& placeRest, std::vector<std::string_view>& parts) {
    if (dosPath.find('\0') != std::string_view::npos) {
        setError(DosError::PathNotFound);
        return false;
    }
    char drive = 0;
    std::string_view rest = dosPath;
    // The drive letter is folded, so "c:" and "C:" name one drive; the network test applies only
    // without a letter, to paths opening with two separators in any mix.
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        drive = foldAZ(dosPath[0]);
        rest = dosPath.substr(2);
    } else if (rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1])) {
        // Network names are not drives; the layer speaks of drives only.
        setError(DosError::PathNotFound);
        return false;
    }
    const bool rooted = !rest.empty() && isSeparator(rest[0]);

    std::optional<std::string> driveAt;
    placeRest.clear();
    // The current place's directory is prepended only for a path that is not rooted on the drive
    // the place lies on; any other drive starts at its root. Example: standing on D in "src",
    // "D:x" gives parts src and x, but "C:x" gives just x.
    if (drive != 0) {
        driveAt = driveFolder(drive);
        if (driveAt && !rooted) {
            if (auto place = currentPlace(); place && place->drive == drive) {
                placeRest = std::move(place->rest);
            }
        }
    } else if (auto place = currentPlace()) {
        driveAt = driveFolder(place->drive);
        if (!rooted) placeRest = std::move(place->rest);
    }
    parts.clear();
    // The place's parts come first, so ".." in the path can climb back through them; they split at
    // the host's separators, the path at both DOS ones.
    if (!driveAt || !appendComponents(parts, placeRest, placeSeparators) ||
        !appendComponents(parts, rest, "\\/")) {
        setError(DosError::PathNotFound);
        return false;
    }
    folder = std::move(*driveAt);
    return true;
}

std::optional<char> currentDrive() {
    const auto place = currentPlace();
    if (!place) return std::nullopt;
    return place->drive;
}

// The drive's root, unless it is the current drive, whose place is appended with '/' turned into
// '\': standing on D in "src/lib" gives "D:\src\lib", while C gives "C:\". Nothing for a letter
// driveFolder does not map.
std::optional<std::string> currentDirectory(char drive) {
    const char letter = foldAZ(drive);
    if (!driveFolder(letter)) return std::nullopt;
    std::string result{letter, ':', '\\'};
    if (const auto place = currentPlace(); place && place->drive == letter) {
        for (char c : place->rest) result += c == '/' ? '\\' : c;
    }
    return result;
}

std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Months outside 1 to 12 carry into the year with floor division: month 13 becomes January of
    // the next year, month 0 December of the year before, month -12 December two years back.
    year += (month - 1 >= 0 ? (month - 1) / 12 : (month - 12) / 12);
    month = ((month - 1) % 12 + 12) % 12 + 1;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at a counted year's end.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Trace for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080; 4 *
    // 146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + dayOfEra - 719468;
}

bool hasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

DosError wildcardError(std::string_view dosPath) {
    // Only the last separator matters: "C:\*\a.txt" gives PathNotFound, "C:\dir\*.txt"
    // FileNotFound. With no wildcard, wild is npos and the answer is FileNotFound; the drive colon
    // is no separator, so "C:*.txt" gives FileNotFound too.
    const std::size_t lastSep = dosPath.find_last_of("\\/");
    const std::size_t wild = dosPath.find_first_of("*?");
    return (lastSep != std::string_view::npos && wild < lastSep) ? DosError::PathNotFound
                                                                 : DosError::FileNotFound;
}

// ---------------------------------------------------------------------------
// Fault injection

namespace {

// A fault fires on the nth operation of kind op whose DOS path ends with suffix, compared without
// case; seen counts those operations from 1.
struct Fault {
    FaultOp op;
    std::string suffix;
    unsigned nth;
    unsigned seen;
};

// Constant-initialised, so the test every write makes is a plain load.
constinit std::vector<Fault> gArmedFaults;

std::vector<Fault>& armedFaults() {
    return gArmedFaults;
}

}  // namespace

bool faultFires(FaultOp op, std::string_view dosPath) {
    auto& faults = armedFaults();
    if (faults.empty()) return false;
    bool fires = false;
    // The loop never stops early, so every matching fault counts this operation even after another
    // has fired, and faults on one path keep separate counts. A fault fires once, when seen
    // reaches nth.
    for (Fault& fault : faults) {
        if (fault.op == op && endsWithNoCase(dosPath, fault.suffix) && ++fault.seen == fault.nth) {
            fires = true;
        }
    }
    return fires;
}

bool refusesWildcard(std::string_view path, PathForm form) {
    if (form != PathForm::Dos || !hasWildcard(path)) return false;
    setError(wildcardError(path));
    return true;
}

bool refusesOpen(std::string_view path, PathForm form) {
    // The fault is asked first, so an armed open fault counts and fires even on a path with a
    // wildcard.
    if (faultFires(FaultOp::Open, path)) {
        setError(DosError::AccessDenied);
        return true;
    }
    return refusesWildcard(path, form);
}

void armFault(FaultOp op, std::string_view suffix, unsigned nth) {
    armedFaults().push_back(Fault{op, std::string(suffix), nth, 0});
    // detail::gFaultArmed is kept in step with the list: true here, false once cleared.
    detail::gFaultArmed = true;
}

void clearFaults() {
    armedFaults().clear();
    detail::gFaultArmed = false;
}

// Parses comma-separated kind:suffix:count items, such as "open:a.txt:2,write:log:1". Items
// collect in a local list, so one bad item arms none; an empty spec arms nothing and succeeds.
bool armFaultsFromSpec(std::string_view spec) {
    std::vector<Fault> parsed;
    std::size_t pos = 0;
    while (pos < spec.size()) {
        std::size_t end = spec.find(',', pos);
        if (end == std::string_view::npos) end = spec.size();
        const std::string_view item = spec.substr(pos, end - pos);
        const std::size_t first = item.find(':');
        const std::size_t last = item.rfind(':');
        // The suffix lies between the first and last colon, so it may hold colons:
        // "open:C:\x.txt:1" has suffix "C:\x.txt".
        if (first == std::string_view::npos || first == last) return false;
        const std::string_view kind = item.substr(0, first);
        const std::string_view suffix = item.substr(first + 1, last - first - 1);
        const std::string_view count = item.substr(last + 1);
        FaultOp op;
        if (kind == "open") {
            op = FaultOp::Open;
        } else if (kind == "write") {
            op = FaultOp::Write;
        } else if (kind == "close") {
            op = FaultOp::Close;
        } else {
            return false;
        }
        unsigned nth = 0;
        // The count must be a whole decimal from 1 up: "2x", "0", "+1", an empty count and one too
        // large for unsigned all fail, as does an empty suffix.
        const auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), nth);
        if (suffix.empty() || ec != std::errc() || ptr != count.data() + count.size() || nth == 0) {
            return false;
        }
        parsed.push_back(Fault{op, std::string(suffix), nth, 0});
        pos = end + 1;
        // A final comma would end the loop with no empty item left to reject, so it is refused
        // here.
        if (end == spec.size() - 1) return false;  // a trailing comma
    }
    // New faults join any already armed rather than replacing them.
    for (Fault& fault : parsed) armedFaults().push_back(std::move(fault));
    detail::gFaultArmed = !armedFaults().empty();
    return true;
}

}  // namespace tarnel::platform
