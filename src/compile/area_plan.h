// How the compile loop goes about one area, from its record and the run's flags: the
// lookup mode, the list and how its lines are read. The loop and the stages that run
// ahead of it work it out alike.
#pragma once

#include <cstdint>
#include <string>

#include "config/file_area_reader.h"

namespace tarnel {

struct AreaPlan {
    std::uint16_t flags = 0;  // the area's, with the run's lookup mode where it names none
    bool diskLookup = false;
    bool listSizeDate = false;
    // The list as the area names it, or FILES.BBS in the download folder.
    std::string listPath;
    // The date format the list's size-and-date pairs are read with, -1 for a list
    // read without pairs.
    std::int16_t dateFormat = -1;
};

AreaPlan planArea(const FileAreaRecord& area, std::uint16_t compileFlags);

}  // namespace tarnel
