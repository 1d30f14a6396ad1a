// The bytes a compiled file base should hold, built from the layouts of
// file_base_format.h alone: the .DAT records and .DMP texts of an area, and the
// 16-byte entries of the area index, MaxFiles.Idx and UniFiles.Idx. The tests compare
// what tarnel wrote with these, never with an earlier output of tarnel; tarnel-gen
// writes an old global index with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/file_base_format.h"

namespace tarnel::format {

// A local calendar date and time.
struct CalendarTime {
    constexpr CalendarTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
        : year(y), month(mo), day(d), hour(h), minute(mi), second(s) {}
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// The stamp of a calendar time, packed field by field (seconds halved, rounded down).
Stamp stampOf(const CalendarTime& when);

// One file as its record and its texts should show it.
struct ExpectedFile {
    ExpectedFile(std::string name_, std::string description_,
                 std::optional<std::string> directory_ = std::nullopt,
                 std::uint16_t flags_ = kEntryFlag, Stamp stamp_ = {}, std::uint32_t size_ = 0)
        : name(std::move(name_)),
          description(std::move(description_)),
          directory(std::move(directory_)),
          flags(flags_),
          stamp(stamp_),
          size(size_) {}

    std::string name;  // the bare name as the list gives it
    std::string description;
    std::optional<std::string> directory;
    std::uint16_t flags = kEntryFlag;
    Stamp stamp;  // both stamps of the record
    std::uint32_t size = 0;
};

struct AreaBytes {
    std::string dat;
    std::string dmp;
};

// The .DAT and .DMP of an area holding these files in this order, each file's texts
// being its description, its directory (when it has one) and the area text. With
// uniqueLineDmp every line feed of a text is stored as a blank.
AreaBytes expectedAreaFiles(const std::vector<ExpectedFile>& files, std::string_view areaText,
                            bool uniqueLineDmp = false);

// The 12-byte name field of a record or index entry: upper-cased a-z, cut to 12,
// NUL-filled.
std::string indexName(std::string_view name);

struct ExpectedEntry {
    std::string name;
    std::uint16_t area = 0;
    std::uint16_t record = 0;
};

// One 16-byte entry, unsorted.
std::string encodeIndexEntry(const ExpectedEntry& entry);

// An index file of these entries: sorted by the 12-byte name (unsigned bytes), then
// by area number. Entries equal in both keep the order given.
std::string expectedIndex(std::vector<ExpectedEntry> entries);

// UniFiles.Idx of these entries: the first entry of each name in index order.
std::string expectedUniqueIndex(std::vector<ExpectedEntry> entries);

// The entries of one area, numbered from 0 in list order.
std::vector<ExpectedEntry> areaEntries(std::uint16_t area, const std::vector<std::string>& names);

// Two vectors of entries one after the other.
std::vector<ExpectedEntry> operator+(std::vector<ExpectedEntry> a,
                                     const std::vector<ExpectedEntry>& b);

}  // namespace tarnel::format
