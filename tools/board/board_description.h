// The plain text description of a board that tarnel-board reads (its --help and
// manual page give the format): a [prm] section and one [area NAME] section per
// area, 'key = value' lines, comments with '#' or ';'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/board_writer.h"

namespace tarnel::board {

struct BoardDescription {
    PrmSpec prm;
    std::vector<AreaSpec> areas;
    // "FILE:LINE: message" (or "FILE: message" for the description as a whole), in
    // the order met; the description is sound only without errors.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;  // the same, ending in " (warning)"
};

// Reads a whole description; fileName is used only in the messages.
BoardDescription readBoardDescription(const std::string& fileName, std::string_view text);

}  // namespace tarnel::board
