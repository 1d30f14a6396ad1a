// Replacing a file whole: its new bytes are written beside it and then moved over
// it, so that a reader sees the old file or the new one, never a mix. A small
// interface of its own so that it can give way to a shared operation of the file
// layer with the same contract.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnel::adopt {

enum class ReplaceOutcome {
    Replaced,  // the new bytes are in place (or were the old bytes already)
    Held,      // another process held the file against writing after all retries
    Failed,    // the file could not be read, written or moved; it is as it was
};

struct ReplaceResult {
    ReplaceOutcome outcome = ReplaceOutcome::Failed;
    std::string reason;  // for Failed: what went wrong, for a message
};

// Opens the file at a DOS path for reading with writers denied (retried while
// another process holds it, as every open of the program is), hands its bytes to
// `change` (with false and no bytes when the file does not exist yet) and puts
// what `change` gives in its place: written to ".NAME.new" in the same folder,
// given the old file's permissions and owner, then renamed over the old name, all
// while the old file is held. A file that cannot be written (read-only) or whose
// owner cannot be kept is left alone. A link is followed: its target is replaced.
ReplaceResult replaceFileWhole(
    std::string_view dosPath, int retries,
    const std::function<std::string(std::string_view bytes, bool existed)>& change);

}  // namespace tarnel::adopt
