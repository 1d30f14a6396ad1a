#include "support/string_list.h"

namespace tarnel {

// The cursor is "none" while started_ is false: before the first restart, after
// the last string was handed out, and after a restart of an empty list. Strings
// appended while it is none are not reached until the next restart.
const std::string* StringList::next(bool restart) {
    if (restart) {
        cursor_ = 0;
        started_ = !items_.empty();
    }
    if (!started_) return nullptr;
    const std::string* item = &items_[cursor_++];
    if (cursor_ == items_.size()) started_ = false;
    return item;
}

}  // namespace tarnel
