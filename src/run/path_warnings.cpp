/*
 * Scans farea.dat for compiled areas whose list comes from a download folder without a trailing
 * separator, one warning each.
 */
#include "run/path_warnings.h"

#include "config/file_area_reader.h"
#include "support/path.h"

namespace tarnel {

std::vector<std::string> downloadFolderWarnings(std::string_view fileAreaDataPath) {
    std::vector<std::string> warnings;
    FileAreaReader areas;
    if (areas.open(fileAreaDataPath) != 0) return warnings;
    while (const FileAreaRecord* area = areas.next(true)) {
        if ((area->areaFlags() & AreaFlags::NotCompiled) != 0) continue;
        // An area with its own list path never appends to the download folder.
        if (!area->listPath().empty()) continue;
        const std::string_view download = area->downloadPath();
        // An empty folder or a bare drive (D:) names a folder as it is.
        if (download.empty() || isPathSeparator(download.back()) || download.back() == ':') {
            continue;
        }
        // The warning shows the folder and the list path it really yields.
        warnings.push_back("area " + std::string(area->name()) + ": download folder " +
                           std::string(download) + " does not end in a separator; its list is " +
                           std::string(download) + "FILES.BBS");
    }
    return warnings;
}

}  // namespace tarnel
