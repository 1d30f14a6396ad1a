// Configured paths that a run follows as written but that are rarely meant: the
// warnings are printed on standard error, never in the report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

// One warning for every area (not marked to be passed over) that takes its list from
// its download folder when that folder does not end in a separator: the list name
// is appended to it directly, so /srv/bbs/files/utils gives
// /srv/bbs/files/utilsFILES.BBS. Nothing when farea.dat cannot be read (the compile
// run reports that).
std::vector<std::string> downloadFolderWarnings(std::string_view fileAreaDataPath);

}  // namespace tarnel
