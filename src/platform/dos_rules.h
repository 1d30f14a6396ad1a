// The DOS rules every host shares, for the platform files only: the last error,
// names and wildcards, the fault seam. Nothing above platform/ includes this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_fs.h"

namespace tarnel::platform {

// Sets the last error; `systemError` is the host's own error number behind the code
// (errno, or a Windows error code), 0 when there is none.
void setError(DosError code, int systemError = 0);

// The DOS error class of a code.
int errorClassOf(DosError code);

// The host's text for its own error number.
std::string hostErrorText(int systemError);

bool isSeparator(char c);
bool equalNoCase(std::string_view a, std::string_view b);
bool endsWithNoCase(std::string_view text, std::string_view suffix);

// Names in the order of their folded form, then in byte order: names equal but for
// case lie together, the first in byte order first.
bool lessFolded(std::string_view a, std::string_view b);

// Appends the components of `text` (split at `separators`) to `parts`, resolving
// "." and "..". False when ".." would go above the drive's root.
bool appendComponents(std::vector<std::string_view>& parts, std::string_view text,
                      std::string_view separators);

// Where the process stands: the drive whose folder holds the working directory
// (the longest folder wins, the first letter on a tie) and the working directory
// below that folder, in the host's separators. Nothing when no drive holds it. Each
// host defines it.
struct CurrentPlace {
    char drive;
    std::string rest;
};
std::optional<CurrentPlace> currentPlace();

// Takes a DOS path apart against the drives: `folder` becomes the host folder of its
// drive and `parts` its components below that folder (for a path not rooted, those
// of the current place first, split at `placeSeparators`), "." and ".." resolved.
// The parts point into `dosPath` and into `placeRest`, which the caller keeps alive.
// False, with the last error set, for a path holding a NUL, a network name, a drive
// that does not exist or is not current, or a path above its drive's root.
bool splitDosPath(std::string_view dosPath, std::string_view placeSeparators, std::string& folder,
                  std::string& placeRest, std::vector<std::string_view>& parts);

// The host steps of a BesidePlace (its friend): where the target and its hidden
// file lie on the host.
class BesideSteps {
  public:
    static const std::string& target(const BesidePlace& place) { return place.target_; }
    static const std::string& beside(const BesidePlace& place) { return place.beside_; }
};

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar; the month may
// lie outside 1 to 12 and carries over into the year.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

bool hasWildcard(std::string_view text);

// The error for a DOS path with a wildcard: in the name part the file is not
// found, in a folder part the path is not.
DosError wildcardError(std::string_view dosPath);

// Counts one operation for the fault seam and tells whether an armed fault makes it
// fail.
bool faultFires(FaultOp op, std::string_view dosPath);

// True, with the last error set, when a DOS path (`form`) holds a wildcard: it names
// no file.
bool refusesWildcard(std::string_view path, PathForm form);

// What every open asks before the path is looked up: an armed fault refuses it, and
// a DOS path with a wildcard names nothing. True, with the last error set, when the
// open is refused.
bool refusesOpen(std::string_view path, PathForm form);

}  // namespace tarnel::platform
