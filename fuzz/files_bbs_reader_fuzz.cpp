// The FILES.BBS reader under varied settings. The first four input bytes choose
// them, readable in a seed file:
//   byte 0  date format: '-' none (-1), '0' to '3' that format, else one of the
//           other stored values (255, 4, 0x7FFF, -32768, -2, -1)
//   byte 1  continuation column: the byte's value less 'A' ('A' 0, '`' 31, '@' -1)
//   byte 2  continuation character, as it is
//   byte 3  storage sizes, less '0': bits 0-1 the name, bits 2-3 the description,
//           bits 4-5 the line; 0 in a field is the compile loop's size
// The rest of the input is the list.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filelist/files_bbs_reader.h"
#include "fuzz_support.h"

namespace {

using namespace tarnel;

constexpr std::size_t kSettingsBytes = 4;
constexpr std::array<int, 4> kNameSizes = {144, 1, 2, 13};
constexpr std::array<int, 4> kDescriptionSizes = {2048, 1, 2, 40};
constexpr std::array<int, 4> kLineSizes = {1024, 1, 3, 20};
constexpr std::array<std::int16_t, 6> kOtherFormats = {255, 4, 0x7FFF, -32768, -2, -1};

std::int16_t dateFormatOf(std::uint8_t byte) {
    if (byte == '-') return -1;
    if (byte >= '0' && byte <= '3') return static_cast<std::int16_t>(byte - '0');
    return kOtherFormats[byte % kOtherFormats.size()];
}

std::size_t limitOf(int size) {
    return size > 1 ? static_cast<std::size_t>(size) - 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("FILES.BBS");
    if (size < kSettingsBytes) return 0;

    const std::int16_t dateFormat = dateFormatOf(data[0]);
    const int column = static_cast<int>(data[1]) - 'A';
    const char continuationChar = static_cast<char>(data[2]);
    const unsigned sizes = static_cast<std::uint8_t>(data[3] - '0');
    const int nameSize = kNameSizes[sizes & 3];
    const int descriptionSize = kDescriptionSizes[(sizes >> 2) & 3];
    const int lineSize = kLineSizes[(sizes >> 4) & 3];

    const std::string_view list(reinterpret_cast<const char*>(data) + kSettingsBytes,
                                size - kSettingsBytes);
    file.write(list);

    FilesBbsReader reader(file.dosPath(), nameSize, descriptionSize, lineSize, continuationChar,
                          column, dateFormat);
    // Every entry takes a line of its own, so a list cannot give more entries than
    // it has lines.
    const std::size_t maxEntries =
        static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) + 1;
    FileEntry entry;
    std::size_t entries = 0;
    int result = reader.nextEntry(entry, true);
    for (; result == 0; result = reader.nextEntry(entry, false)) {
        FUZZ_CHECK(++entries <= maxEntries);
        FUZZ_CHECK(entry.name.size() <= limitOf(nameSize));
        FUZZ_CHECK(entry.description.size() <= limitOf(descriptionSize));
        FUZZ_CHECK((entry.flags & EntryFlags::Listed) != 0);
        FUZZ_CHECK((entry.flags &
                    ~(EntryFlags::Listed | EntryFlags::FreeTime | EntryFlags::FreeBytes)) == 0);
        if (dateFormat == -1) {
            FUZZ_CHECK(entry.listDate == 0 && entry.listSize == kNoListSize);
        } else if (entry.listDate == 0) {
            FUZZ_CHECK(entry.listSize == 0);
        }
        // Text mode drops carriage returns and ends lines at Ctrl-Z; a word ends at
        // a line feed and keeps no tab.
        for (const std::string_view text :
             {std::string_view(entry.name), std::string_view(entry.description)}) {
            FUZZ_CHECK(text.find('\r') == std::string_view::npos);
            FUZZ_CHECK(text.find('\x1a') == std::string_view::npos);
            FUZZ_CHECK(text.find('\0') == std::string_view::npos);
        }
        FUZZ_CHECK(entry.name.find_first_of("\n\t") == std::string::npos);
    }
    FUZZ_CHECK(result == 1);
    // The end stays the end.
    FUZZ_CHECK(reader.nextEntry(entry, false) == 1);
    return 0;
}
