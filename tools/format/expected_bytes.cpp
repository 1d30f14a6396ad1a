/*
 * Builds the bytes tests expect in a file area's .DAT and .DMP and in the name indexes.
 * expectedAreaFiles fills fixed-size records whose description, directory and area-text fields
 * point into a .DMP it grows alongside. expectedIndex and expectedUniqueIndex sort entries by
 * index-form name and then area before encoding. Names pass through indexName before they are
 * compared or stored, so both use the same upper-cased, NUL-filled form.
 */
#include "format/expected_bytes.h"

#include <algorithm>

namespace tarnel::format {
namespace {

// A stamp is stored as its date word followed by its time word.
void putStamp(std::string& bytes, std::size_t at, Stamp stamp) {
    put16(bytes, at, stamp.date);
    put16(bytes, at + 2, stamp.time);
}

// Appends one text to a .DMP: its length plus one, the text, a NUL.
std::uint32_t appendText(std::string& dmp, std::string_view text, bool uniqueLine) {
    // The returned offset is where the length field starts, not the text. For "abc" appended to a
    // fresh .DMP, the offset is kDmpHeaderSize and the stored length is 4.
    const auto offset = static_cast<std::uint32_t>(dmp.size());
    std::string length(kDmpLengthSize, '\0');
    put16(length, 0, static_cast<std::uint16_t>(text.size() + 1));
    dmp += length;
    std::string stored(text);
    // Replacing chars one for one keeps the length written above correct.
    if (uniqueLine) std::replace(stored.begin(), stored.end(), '\n', ' ');
    dmp += stored;
    dmp.push_back('\0');
    return offset;
}

std::vector<ExpectedEntry> sorted(std::vector<ExpectedEntry> entries) {
    // Converting before sorting means names that differ only in case compare equal and are then
    // ordered by area.
    for (ExpectedEntry& entry : entries) entry.name = indexName(entry.name);
    // std::string compares its chars as unsigned bytes, which is the index order;
    // the NUL filling makes ABC sort before ABC.ZIP.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ExpectedEntry& a, const ExpectedEntry& b) {
                         if (a.name != b.name) return a.name < b.name;
                         // stable_sort keeps entries with equal name and area in their input
                         // order.
                         return a.area < b.area;
                     });
    return entries;
}

}  // namespace

Stamp stampOf(const CalendarTime& when) {
    Stamp stamp;
    // Uses the DOS date layout: day in bits 0-4, month in bits 5-8, years since 1980 in bits 9-15.
    stamp.date =
        static_cast<std::uint16_t>(when.day | (when.month << 5) | ((when.year - 1980) << 9));
    // Seconds are halved to fit five bits, so an odd second rounds down. For example, 13:45:30
    // gives 15 | 45<<5 | 13<<11 = 28079.
    stamp.time =
        static_cast<std::uint16_t>((when.second / 2) | (when.minute << 5) | (when.hour << 11));
    return stamp;
}

AreaBytes expectedAreaFiles(const std::vector<ExpectedFile>& files, std::string_view areaText,
                            bool uniqueLineDmp) {
    AreaBytes out;
    // The .DMP starts with a zeroed header, so every text offset is at least kDmpHeaderSize.
    out.dmp.assign(kDmpHeaderSize, '\0');
    for (const ExpectedFile& file : files) {
        std::string record(kFileRecordSize, '\0');
        const std::string name = indexName(file.name);
        record.replace(kRecordNameAt, name.size(), name);
        record[kRecordNameEndAt] = '\0';
        // The record's length byte holds its own fixed size.
        record[kRecordLengthAt] = static_cast<char>(kFileRecordSize);
        put16(record, kRecordFlagsAt, file.flags);
        putStamp(record, kRecordModifiedAt, file.stamp);
        // The creation stamp repeats the modified stamp, since an ExpectedFile carries only one.
        putStamp(record, kRecordCreatedAt, file.stamp);
        put32(record, kRecordSizeAt, file.size);
        // Texts go into the .DMP file by file, in the order description, directory, area text, and
        // the area text is stored again for every file.
        put32(record, kRecordDescriptionAt, appendText(out.dmp, file.description, uniqueLineDmp));
        // Without a directory, its offset field stays zero.
        if (file.directory) {
            put32(record, kRecordDirectoryAt, appendText(out.dmp, *file.directory, uniqueLineDmp));
        }
        put32(record, kRecordAreaTextAt, appendText(out.dmp, areaText, uniqueLineDmp));
        out.dat += record;
    }
    return out;
}

std::string indexName(std::string_view name) {
    std::string field(kNameSize, '\0');
    // Names longer than kNameSize are cut, and only ASCII a-z are upper-cased, so "readme.txt"
    // becomes "README.TXT" followed by NULs.
    for (std::size_t i = 0; i < name.size() && i < kNameSize; ++i) {
        const char c = name[i];
        field[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return field;
}

std::string encodeIndexEntry(const ExpectedEntry& entry) {
    std::string bytes(kIndexEntrySize, '\0');
    // The name field is always kNameSize bytes, since indexName pads and cuts to that size.
    bytes.replace(kEntryNameAt, kNameSize, indexName(entry.name));
    put16(bytes, kEntryAreaAt, entry.area);
    put16(bytes, kEntryRecordAt, entry.record);
    return bytes;
}

std::string expectedIndex(std::vector<ExpectedEntry> entries) {
    std::string bytes;
    bytes.reserve(entries.size() * kIndexEntrySize);
    for (const ExpectedEntry& entry : sorted(std::move(entries))) bytes += encodeIndexEntry(entry);
    return bytes;
}

std::string expectedUniqueIndex(std::vector<ExpectedEntry> entries) {
    std::string bytes;
    std::optional<std::string> last;
    for (const ExpectedEntry& entry : sorted(std::move(entries))) {
        // Entries arrive sorted by name and then area, so the entry kept for each name is the one
        // in the lowest area. last starts empty, so the first entry is always written.
        if (last == entry.name) continue;
        last = entry.name;
        bytes += encodeIndexEntry(entry);
    }
    return bytes;
}

std::vector<ExpectedEntry> areaEntries(std::uint16_t area, const std::vector<std::string>& names) {
    std::vector<ExpectedEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Record numbers are positions in names, counting from 0.
        entries.push_back({names[i], area, static_cast<std::uint16_t>(i)});
    }
    return entries;
}

std::vector<ExpectedEntry> operator+(std::vector<ExpectedEntry> a,
                                     const std::vector<ExpectedEntry>& b) {
    // Entries of b follow those of a; the sort in expectedIndex and expectedUniqueIndex reorders
    // them later.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tarnel::format
