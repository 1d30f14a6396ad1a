/*
 * Appends area numbers into fixed blocks and reads them back in order through one cursor, which
 * first resets.
 */
#include "index/area_number_list.h"

namespace tarnel {

bool AreaNumberList::add(std::uint16_t areaNumber) {
    if (areaNumber == kNoAreaNumber) return false;
    // Slot 0 means all blocks are full: the 101st number opens a second block.
    const std::size_t slot = count_ % kBlockSize;
    if (slot == 0) blocks_.push_back(std::make_unique<Block>());
    (*blocks_.back())[slot] = areaNumber;
    ++count_;
    return true;
}

std::uint16_t AreaNumberList::first() {
    cursor_ = 0;
    return next();
}

std::uint16_t AreaNumberList::next() {
    if (cursor_ >= count_) return kNoAreaNumber;
    const std::uint32_t at = cursor_++;
    return (*blocks_[at / kBlockSize])[at % kBlockSize];
}

}  // namespace tarnel
