// The numbers of the areas compiled in a run, in the order they were added, with one
// read cursor. A merge of the global index drops the old entries of these areas.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnel {

// Area number 65535 marks an index entry as deleted during a merge and ends the
// iteration of an AreaNumberList, so real area numbers run from 0 to 65534.
inline constexpr std::uint16_t kNoAreaNumber = 65535;

class AreaNumberList {
  public:
    static constexpr std::size_t kBlockSize = 100;

    // Appends a number. 65535 is refused (false, nothing added): it would end the
    // iteration early and read as the deletion mark.
    bool add(std::uint16_t areaNumber);

    // Restarts the cursor at the head and gives the first number; 65535 when empty.
    std::uint16_t first();
    // The number after the last one given; 65535 once the numbers are used up.
    std::uint16_t next();

    std::uint32_t count() const { return count_; }

  private:
    using Block = std::array<std::uint16_t, kBlockSize>;

    // Blocks never move or grow, so adding never copies what is already held.
    std::vector<std::unique_ptr<Block>> blocks_;
    std::uint32_t count_ = 0;
    std::uint32_t cursor_ = 0;
};

}  // namespace tarnel
