// The path helpers over any text. The first input byte chooses the helper ('e'
// setExtension, 'd' addDefaultExtension, 'n' namePart, 'f' fullPath, 's' samePath,
// 'w' wildMatch; any other byte one of them by its value); the rest is split at its
// first line feed into a first text (a path or a name) and a second one (an
// extension, a second path, a pattern, or for fullPath a first byte giving the
// output size).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/path.h"

namespace {

using namespace tarnel;

constexpr std::string_view kOps = "ednfsw";

bool hasWildcard(std::string_view text) {
    return text.find_first_of("?*") != std::string_view::npos;
}

std::string upperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// Where the extension of a path begins, if its last component has one.
std::size_t extensionStart(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t separator = path.find_last_of("\\/");
    if (dot == std::string_view::npos) return std::string_view::npos;
    if (separator != std::string_view::npos && dot < separator) return std::string_view::npos;
    return dot;
}

void checkExtensions(std::string_view path, std::string_view extension, bool replace) {
    std::string result(path);
    if (replace) {
        setExtension(result, extension);
        const std::size_t dot = extensionStart(path);
        const std::string_view kept = dot == std::string_view::npos ? path : path.substr(0, dot);
        FUZZ_CHECK(result == std::string(kept) + std::string(extension));
    } else {
        addDefaultExtension(result, extension);
        const bool has = extensionStart(path) != std::string_view::npos;
        FUZZ_CHECK(result ==
                   (has ? std::string(path) : std::string(path) + std::string(extension)));
    }
}

void checkNamePart(std::string_view path) {
    const std::size_t start = namePart(path);
    FUZZ_CHECK(start <= path.size());
    FUZZ_CHECK(path.substr(start).find_first_of("\\/") == std::string_view::npos);
    if (start > 0) {
        FUZZ_CHECK(path[start - 1] == '\\' || path[start - 1] == '/' || path[start - 1] == ':');
    }
}

void checkFullPath(std::string_view path, std::size_t outSize) {
    const std::optional<std::string> full = fullPath(path, outSize);
    if (!full) return;
    FUZZ_CHECK(full->size() <= kMaxPathLength);
    if (outSize < kPathBufferSize) FUZZ_CHECK(full->size() < outSize);
    if (full->starts_with("\\\\")) return;  // network names are taken as they are

    // A drive, its root, and components that are neither empty nor dots: such a
    // path is its own full form.
    FUZZ_CHECK(full->size() >= 3 && (*full)[1] == ':' && (*full)[2] == '\\');
    FUZZ_CHECK(full->find("\\\\") == std::string::npos);
    FUZZ_CHECK(full->find('/', 2) == std::string::npos);  // separators come out as '\\'
    FUZZ_CHECK(full->find("\\.") == std::string::npos);
    const std::optional<std::string> again = fullPath(*full);
    FUZZ_CHECK(again && *again == *full);
}

void checkSamePath(std::string_view a, std::string_view b) {
    const bool same = samePath(a, b);
    FUZZ_CHECK(same == samePath(b, a));
    FUZZ_CHECK(samePath(a, a) == fullPath(a).has_value());
    if (same) FUZZ_CHECK(fullPath(a) && fullPath(b));
}

void checkWildMatch(std::string_view name, std::string_view pattern) {
    const int result = wildMatch(name, pattern);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(wildMatch(name, "*") == 0);
    if (!hasWildcard(name)) {
        // A name without wildcards is a pattern for itself, in either case.
        FUZZ_CHECK(wildMatch(name, name) == 0);
        FUZZ_CHECK(wildMatch(name, upperAscii(name)) == 0);
        FUZZ_CHECK(wildMatch(upperAscii(name), name) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    char op = static_cast<char>(data[0]);
    if (kOps.find(op) == std::string_view::npos) op = kOps[data[0] % kOps.size()];

    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = rest.find('\n');
    const std::string_view first = rest.substr(0, split);
    const std::string_view second =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    switch (op) {
        case 'e':
            checkExtensions(first, second, true);
            break;
        case 'd':
            checkExtensions(first, second, false);
            break;
        case 'n':
            checkNamePart(first);
            break;
        case 'f':
            checkFullPath(first,
                          second.empty() ? kPathBufferSize : static_cast<std::uint8_t>(second[0]));
            break;
        case 's':
            checkSamePath(first, second);
            break;
        default:
            checkWildMatch(first, second);
            break;
    }
    return 0;
}
