#include "compile/area_plan.h"

#include "compile/area_status.h"

namespace tarnel {

namespace {
constexpr std::uint16_t kLookupModes =
    AreaFlags::DiskLookup | AreaFlags::NoLookup | AreaFlags::ListSizeDate;
}  // namespace

AreaPlan planArea(const FileAreaRecord& area, std::uint16_t compileFlags) {
    AreaPlan plan;
    plan.flags = area.areaFlags();
    if ((plan.flags & kLookupModes) == 0) {
        plan.flags |= (compileFlags & CompileFlags::DiskLookupDefault) != 0 ? AreaFlags::DiskLookup
                                                                            : AreaFlags::NoLookup;
    }
    plan.diskLookup = (plan.flags & AreaFlags::DiskLookup) != 0;
    plan.listSizeDate = (plan.flags & AreaFlags::ListSizeDate) != 0;
    plan.listPath.assign(area.listPath());
    if (plan.listPath.empty()) {
        plan.listPath.assign(area.downloadPath());
        plan.listPath += "FILES.BBS";
    }
    // Every stored format other than 0 to 3 reads the pairs in the default format; -1
    // ("no pairs") is only for areas that take nothing from the list.
    if (plan.listSizeDate) plan.dateFormat = area.dateFormat() <= 3 ? area.dateFormat() : 255;
    return plan;
}

}  // namespace tarnel
