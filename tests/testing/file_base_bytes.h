// The bytes a compiled file base should hold, built from the record layouts alone:
// the .DAT records and .DMP texts of an area, and the 16-byte entries of the area
// index, MaxFiles.Idx and UniFiles.Idx. Tests compare what the program wrote with
// these, never with an earlier output of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::testing {

inline constexpr std::size_t kFileRecordSize = 64;
inline constexpr std::size_t kIndexEntrySize = 16;
inline constexpr std::size_t kIndexNameSize = 12;
inline constexpr std::size_t kDmpHeaderSize = 3;
static_assert(kIndexNameSize + 2 + 2 == kIndexEntrySize);

// Flag bits of a record.
inline constexpr std::uint16_t kEntryFlag = 0x0001;  // on every file of a list
inline constexpr std::uint16_t kMissingFlag = 0x0002;
inline constexpr std::uint16_t kTFlag = 0x0010;
inline constexpr std::uint16_t kBFlag = 0x0020;

// A local calendar date and time (with TZ=UTC0 in the run it is also UTC).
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

// A DOS date word and time word; both 0 for "no date".
struct Stamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The stamp of a calendar time, packed field by field (seconds halved, rounded down).
Stamp stampOf(const CalendarTime& when);

// Seconds since 1970 of a calendar time read as UTC.
std::int64_t utcSeconds(const CalendarTime& when);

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
// by area number. Entries equal in both have no fixed order: tests avoid them.
std::string expectedIndex(std::vector<ExpectedEntry> entries);

// UniFiles.Idx of these entries: the first entry of each name in index order.
std::string expectedUniqueIndex(std::vector<ExpectedEntry> entries);

// The entries of one area, numbered from 0 in list order.
std::vector<ExpectedEntry> areaEntries(std::uint16_t area, const std::vector<std::string>& names);

// Two vectors of entries one after the other.
std::vector<ExpectedEntry> operator+(std::vector<ExpectedEntry> a,
                                     const std::vector<ExpectedEntry>& b);

// Bytes as lines of 16 in hex with their printable characters, so that a failed
// comparison of two files shows the differing records.
std::string hexDump(std::string_view bytes);

}  // namespace tarnel::testing
