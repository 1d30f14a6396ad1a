// tarnel-publish: the compiled file base published for people, read through the
// board's configuration as tarnel finds it.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "publish/text_list.h"

namespace tarnel::publish {

// Exit codes, the same as tarnel's where the meaning is the same.
enum class PublishExit : int {
    Ok = 0,
    Usage = 1,
    AreaUnreadable = 2,       // published, but an area's compiled files could not be read
    OutputNotWritten = 3,     // a list or page could not be written
    Configuration = 4,        // no .PRM path, a .PRM not loaded or not valid, a path too long
    FileAreaDataMissing = 5,  // farea.dat is not a regular file
    BusyTimeout = 6,          // the busy lock was not taken within 15 minutes
    FileAreaDataUnreadable = 8,
};

struct PublishOptions {
    std::optional<std::string> prmPath;  // MAXIMUS, overridden by -p
    std::string outDir = ".";
    unsigned newDays = 0;  // 0: no NEWFILES.TXT
    std::string title = "Files of the board";
    std::vector<std::string> areaPatterns;  // empty: every area
    bool help = false;
};

// Parses the arguments after the program name. Nothing, with the reason in `error`,
// for a bad command line.
std::optional<PublishOptions> parseArguments(std::span<const char* const> args,
                                             std::optional<std::string_view> maximus,
                                             std::string& error);

extern const char* const kUsage;

// Publishes; says why something failed on `err` as "tarnel-publish: ..." lines.
// `today` is the local date the lists and the new-files window are dated by.
PublishExit publish(const PublishOptions& options, const CalendarDay& today, std::ostream& err);

}  // namespace tarnel::publish
