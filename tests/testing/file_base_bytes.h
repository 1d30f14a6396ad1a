// The bytes a compiled file base should hold, for the tests: the expected-bytes
// builders of tools/format (the layouts read independently of the program), and
// what a failed comparison needs. Tests compare what the program wrote with these,
// never with an earlier output of the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/expected_bytes.h"
#include "format/file_base_format.h"

namespace tarnel::testing {

using format::kDmpHeaderSize;
using format::kFileRecordSize;
using format::kIndexEntrySize;

using format::kBFlag;
using format::kEntryFlag;
using format::kMissingFlag;
using format::kTFlag;

using format::AreaBytes;
using format::areaEntries;
using format::CalendarTime;  // local; with TZ=UTC0 in the run it is also UTC
using format::encodeIndexEntry;
using format::expectedAreaFiles;
using format::ExpectedEntry;
using format::ExpectedFile;
using format::expectedIndex;
using format::expectedUniqueIndex;
using format::indexName;
using format::Stamp;
using format::stampOf;

// Seconds since 1970 of a calendar time read as UTC.
std::int64_t utcSeconds(const CalendarTime& when);

// Bytes as lines of 16 in hex with their printable characters, so that a failed
// comparison of two files shows the differing records.
std::string hexDump(std::string_view bytes);

}  // namespace tarnel::testing
