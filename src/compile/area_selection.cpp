/*
 * Decides, record by record, whether the compile loop takes a file area. addArea fills two string
 * lists before the loop: name patterns kept as given, or upload folders read from the file-area
 * data. select then applies the switches in a fixed order. The CD-type skip decides alone. Without
 * the select flag every area is taken. Otherwise the new-list date test comes next, then the
 * patterns, then the collected folders compared with each download path. mayBeSelected runs the
 * same steps but treats the date test as passed.
 */
#include "compile/area_selection.h"

#include <string>

#include "compile/area_status.h"
#include "support/path.h"

namespace tarnel {
namespace {

// True when the area's list is newer than its .IDX. The list path is built as in a
// 144-byte buffer: an area whose list or index path would not fit is not selected
// by this test.
bool hasNewList(const FileAreaRecord& record) {
    std::string listPath(record.listPath());
    if (listPath.empty()) {
        listPath.assign(record.downloadPath());
        listPath.append("files.bbs");
    }
    if (listPath.size() > kMaxPathLength) return false;
    const std::uint32_t listDate = fileDate(listPath);

    std::string indexPath = listPath;
    setExtension(indexPath, ".IDX");
    if (indexPath.size() > kMaxPathLength) return false;
    const std::uint32_t indexDate = fileDate(indexPath);

    // A missing index reads as date 0 and never selects the area; equal dates do not select it
    // either, since the list must be strictly newer.
    return indexDate != 0 && listDate > indexDate;
}

bool hasWildcard(std::string_view text) {
    return text.find_first_of("?*") != text.npos;
}

}  // namespace

void AreaSelection::addArea(std::string_view argument,
                            std::optional<std::string_view> fileAreaDataPath) {
    if (!fileAreaDataPath) {
        areaPatterns_.append(argument);
        return;
    }

    FileAreaReader reader;
    if (reader.open(*fileAreaDataPath) != 0) return;
    const bool wildcard = hasWildcard(argument);
    while (const FileAreaRecord* record = reader.next(true)) {
        // wildMatch gives 0 on a match. An area with no upload folder adds nothing, yet for a
        // plain name it still ends the scan.
        if (wildMatch(record->name(), argument) != 0) continue;
        if (!record->uploadPath().empty()) areaPaths_.append(record->uploadPath());
        // A plain name stands for one area: the first that carries it.
        if (!wildcard) break;
    }
}

bool AreaSelection::isAreaSelected(const FileAreaRecord& record, std::uint16_t compileFlags) {
    return select(record, compileFlags, true);
}

bool AreaSelection::mayBeSelected(const FileAreaRecord& record, std::uint16_t compileFlags) {
    return select(record, compileFlags, false);
}

bool AreaSelection::select(const FileAreaRecord& record, std::uint16_t compileFlags,
                           bool testNewLists) {
    // -s returns here, so neither patterns nor -n can add a CD-type area, and nothing here drops
    // any other area.
    if ((compileFlags & CompileFlags::SkipTypeCd) != 0) {
        return (record.areaFlags() & AreaFlags::TypeCd) == 0;
    }
    if ((compileFlags & CompileFlags::SelectAreas) == 0) return true;

    if ((compileFlags & CompileFlags::NewListsOnly) != 0 &&
        (record.areaFlags() & AreaFlags::NoNewListTest) == 0 &&
        (!testNewLists || hasNewList(record))) {
        return true;
    }
    for (const std::string* pattern = areaPatterns_.next(true); pattern != nullptr;
         pattern = areaPatterns_.next(false)) {
        if (wildMatch(record.name(), *pattern) == 0) return true;
    }
    for (const std::string* path = areaPaths_.next(true); path != nullptr;
         path = areaPaths_.next(false)) {
        if (samePath(record.downloadPath(), *path)) return true;
    }
    return false;
}

}  // namespace tarnel
