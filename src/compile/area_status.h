// What the compile loop and the run frame share: the run's flags word, the result
// of one area and the reporter through which each area is announced.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarnel {

// Flags word of the run, given to the compile loop.
namespace CompileFlags {
inline constexpr std::uint16_t SelectAreas = 0x01;  // only selected areas; merge the global index
inline constexpr std::uint16_t GlobalIndexOnly = 0x02;  // -g: no per-area files
inline constexpr std::uint16_t DiskLookupDefault =
    0x08;  // from the .PRM: areas without a mode look on disk
inline constexpr std::uint16_t NewListsOnly = 0x10;  // -n: areas whose list is newer than its .IDX
inline constexpr std::uint16_t SkipTypeCd = 0x20;    // -s: every area not on a slow medium
}  // namespace CompileFlags

// Option bits of the compiler.
namespace OptionBits {
inline constexpr std::uint16_t UniqueLineDmp =
    0x0001;  // -d: line feeds in .DMP texts become blanks
}  // namespace OptionBits

// The result of one area.
enum class AreaStatus : int {
    Processing = 1,            // selected; its work begins
    Ok = 0,                    // compiled
    ReadOnly = 2,              // the list's folder is not writable: indexed, files not written
    WriteProtected = 3,        // the .DAT could not be created
    NoFileList = 4,            // the list could not be opened
    DownloadDirNotFound = -1,  // disk lookup and the download folder is missing
    ListDirNotFound = -2,      // the folder of the list is missing
    Error = -3,                // a per-area file could not be created, written or closed
};

// Called twice for every selected area: with AreaStatus::Processing, then with the
// area's final status.
using ProgressReporter = std::function<void(std::string_view areaName, AreaStatus status)>;

}  // namespace tarnel
