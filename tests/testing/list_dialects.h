// Small FILES.BBS lists in the dialects that real boards write, kept as readable
// values, and the folder of a larger set of real lists kept outside the repository.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing {

struct ListDialect {
    std::string name;  // a file name for the list
    std::string bytes;
};

// Box-drawing headers (CP437 and UTF-8), "[0]" download counters with '|'
// continuation lines at a column, sizes with two-digit and four-digit years, a Ctrl-Z
// with text behind it, blank and whitespace-only lines, lines longer than a line
// buffer, a last line without a line feed.
const std::vector<ListDialect>& listDialects();

// Writes every dialect into the folder under its name.
void writeListDialects(const std::filesystem::path& folder);

// The folder named by TARNEL_SHARED_LISTS, which holds real lists taken from public
// sources; nothing when the variable is unset or empty.
std::optional<std::filesystem::path> sharedListsFolder();

// Why a test over the real lists was skipped, and how to run it.
inline constexpr std::string_view kSharedListsUnset =
    "TARNEL_SHARED_LISTS is not set: set it to a folder of real FILES.BBS lists to run "
    "this test (.ci/run sets it to shared/data/filesbbs beside the clone)";

}  // namespace tarnel::testing
