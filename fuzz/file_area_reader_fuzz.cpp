// The file-area data reader: any bytes, walked from memory and from a file, with
// and without passing over marked records. Both walks must agree record by record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_area_reader.h"
#include "fuzz_support.h"

namespace {

using namespace tarnel;

// What one record gave, copied out of the reader's storage.
struct Seen {
    std::uint16_t number = 0;
    std::uint16_t flags = 0;
    std::uint16_t dateFormat = 0;
    std::string strings;  // the five strings, each followed by a NUL
    std::string access;

    bool operator==(const Seen&) const = default;
};

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::vector<Seen> walk(FileAreaReader& reader, bool skipMarked, std::size_t inputSize) {
    std::vector<Seen> seen;
    int previous = -1;
    while (const FileAreaRecord* record = reader.next(skipMarked)) {
        const AreaHeader& header = record->header();
        FUZZ_CHECK(header.headerLength >= kAreaHeaderSize);
        FUZZ_CHECK(header.accessCount <= kMaxAccessEntries);
        FUZZ_CHECK(header.heapSize >= 1 && header.heapSize <= kMaxAreaHeapSize);
        FUZZ_CHECK(record->accessEntries().size() == header.accessCount * kAccessEntrySize);
        if (skipMarked) FUZZ_CHECK((record->areaFlags() & AreaFlags::NotAnArea) == 0);

        // Area numbers are record positions: they only grow, and never reach 65535.
        const int number = reader.areaNumber();
        FUZZ_CHECK(number > previous && number < 0xFFFF);
        previous = number;
        // Every record before this one took at least a header and one heap byte.
        FUZZ_CHECK(kFileAreaSignatureSize + (number + 1) * (kAreaHeaderSize + 1) <= inputSize);

        Seen item;
        item.number = reader.areaNumber();
        item.flags = record->areaFlags();
        item.dateFormat = record->dateFormat();
        for (std::string_view text : {record->name(), record->downloadPath(), record->uploadPath(),
                                      record->listPath(), record->areaText()}) {
            FUZZ_CHECK(!holdsNul(text) && text.size() < header.heapSize);
            item.strings.append(text);
            item.strings.push_back('\0');
        }
        const auto access = record->accessEntries();
        item.access.assign(access.begin(), access.end());
        seen.push_back(std::move(item));
    }
    // The end stays the end.
    FUZZ_CHECK(reader.next(skipMarked) == nullptr);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("FAREA.DAT");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    file.write(bytes);

    for (const bool skipMarked : {true, false}) {
        FileAreaReader fromMemory;
        const int opened = fromMemory.openBytes(std::string(bytes));
        FUZZ_CHECK(opened == 0 || opened == -2 || opened == -3);
        FUZZ_CHECK((opened == -2) == (size < kFileAreaSignatureSize));

        FileAreaReader fromFile;
        FUZZ_CHECK(fromFile.open(file.dosPath()) == opened);
        if (opened != 0) {
            FUZZ_CHECK(fromMemory.next(skipMarked) == nullptr);
            FUZZ_CHECK(fromFile.next(skipMarked) == nullptr);
            continue;
        }
        FUZZ_CHECK(walk(fromMemory, skipMarked, size) == walk(fromFile, skipMarked, size));
    }
    return 0;
}
