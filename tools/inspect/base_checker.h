// The checks of a compiled file base: an area's .DAT, .DMP and .IDX against each
// other, and a global index against the .DAT files of the areas it names. Each
// check stops at the first fault, in file order, and says where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inspect/base_reader.h"

namespace tarnel::inspect {

// The three files of an area, found from its list path or its .DAT.
struct AreaFiles {
    std::filesystem::path dat;
    std::filesystem::path dmp;
    std::filesystem::path idx;
};

AreaFiles areaFiles(const std::filesystem::path& listOrDat);

// The fault of one whole record of a .DAT, its texts looked up in the .DMP.
std::optional<Problem> checkRecord(Bytes dat, Bytes dmp, std::size_t index,
                                   const std::string& datName, const std::string& dmpName);

// The .DMP header: three zero bytes.
std::optional<Problem> checkDmpHeader(Bytes dmp, const std::string& dmpName);

// Whole units of `unit` bytes in a file, and the fault of a cut-short last one.
std::optional<Problem> checkWhole(Bytes bytes, std::size_t unit, const std::string& file,
                                  const char* what);

struct AreaSummary {
    std::size_t records = 0;
    std::size_t entries = 0;
};

// An area: its records and their texts, then every entry of its index, which must
// point at a record of the same name, once per record, sorted, all of one area.
std::optional<Problem> checkArea(const AreaFiles& files, AreaSummary& summary);

struct GlobalSummary {
    std::size_t entries = 0;
    std::size_t areas = 0;
};

// A global index (MaxFiles.Idx, or UniFiles.Idx which has the same form): every
// entry must point at a record of the same name in the .DAT of its area, which
// farea.dat gives as the area's list path (or its download path and FILES.BBS) with
// the extension .DAT; and the entries must be sorted. Areas on a slow medium without
// a list path of their own are indexed without files of their own: their entries
// are not looked up.
std::optional<Problem> checkGlobalIndex(const std::filesystem::path& indexPath,
                                        const std::filesystem::path& fareaPath,
                                        GlobalSummary& summary);

}  // namespace tarnel::inspect
