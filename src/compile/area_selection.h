// Which areas a run compiles: area-name patterns from the command line, upload
// folders found through -u, and the -n and -s switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/file_area_reader.h"
#include "support/string_list.h"

namespace tarnel {

class AreaSelection {
  public:
    // Records one area argument. Without a file-area data path it is a pattern;
    // with one (-u) the file is scanned and the upload paths of the matching areas
    // are collected (a scan for an argument without wildcards stops at the first
    // match).
    void addArea(std::string_view argument, std::optional<std::string_view> fileAreaDataPath);

    // True when the compile loop is to compile the area.
    bool isAreaSelected(const FileAreaRecord& record, std::uint16_t compileFlags);
    // The same without the -n test, which reads the dates of files: true for every
    // area that test could select. Opens nothing.
    bool mayBeSelected(const FileAreaRecord& record, std::uint16_t compileFlags);

    StringList& areaPatterns() { return areaPatterns_; }
    StringList& areaPaths() { return areaPaths_; }

  private:
    bool select(const FileAreaRecord& record, std::uint16_t compileFlags, bool testNewLists);

    StringList areaPatterns_;
    StringList areaPaths_;
};

}  // namespace tarnel
