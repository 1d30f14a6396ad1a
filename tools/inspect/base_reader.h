// Reading a compiled file base for inspection: the formats of the .DAT, .DMP and
// index files and of farea.dat, decoded field by field from whole files held in
// memory. Every read is bounds-checked, so a damaged or foreign file becomes a
// Problem with a message, never a read beyond its bytes.
//
// The decoding here is deliberately independent of the compiler's own writers and
// readers: a check that used the compiler's code would share its faults.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::inspect {

// ---------------------------------------------------------------------------
// Exit codes and problems

enum class ExitCode : int {
    Ok = 0,
    Usage = 1,
    Fault = 2,       // the files were read and something in them is wrong
    Unreadable = 3,  // a file cannot be opened or read
};

struct Problem {
    ExitCode code = ExitCode::Fault;
    std::string message;
};

Problem fault(std::string message);
Problem unreadable(std::string message);

// ---------------------------------------------------------------------------
// Layouts

inline constexpr std::size_t kNameSize = 12;

// .DAT: 64-byte records back to back, no header.
inline constexpr std::size_t kFileRecordSize = 64;
inline constexpr std::size_t kRecordNameAt = 0;
inline constexpr std::size_t kRecordNameEndAt = 12;
inline constexpr std::size_t kRecordLengthAt = 13;
inline constexpr std::size_t kRecordFlagsAt = 14;
inline constexpr std::size_t kRecordAreaTextAt = 16;
inline constexpr std::size_t kRecordModifiedAt = 26;
inline constexpr std::size_t kRecordCreatedAt = 30;
inline constexpr std::size_t kRecordSizeAt = 34;
inline constexpr std::size_t kRecordDescriptionAt = 42;
inline constexpr std::size_t kRecordDirectoryAt = 46;
static_assert(kRecordDirectoryAt + 4 + 14 == kFileRecordSize);

// Flag bits of a record.
inline constexpr std::uint16_t kFlagMissing = 0x0002;
inline constexpr std::uint16_t kFlagT = 0x0010;
inline constexpr std::uint16_t kFlagB = 0x0020;

// .DMP: three zero bytes, then texts: a 16-bit length L (text + NUL), L bytes.
inline constexpr std::size_t kDmpHeaderSize = 3;
inline constexpr std::size_t kDmpLengthSize = 2;

// Index files: 16-byte entries back to back, no header.
inline constexpr std::size_t kIndexEntrySize = 16;
inline constexpr std::size_t kEntryNameAt = 0;
inline constexpr std::size_t kEntryAreaAt = 12;
inline constexpr std::size_t kEntryRecordAt = 14;
static_assert(kEntryRecordAt + 2 == kIndexEntrySize);
inline constexpr std::uint16_t kDeletedArea = 0xFFFF;

// farea.dat: a signature, then records of header, access entries and heap.
inline constexpr std::uint32_t kFareaSignature = 0x1A01953A;
inline constexpr std::size_t kFareaSignatureSize = 4;
inline constexpr std::size_t kAreaHeaderSize = 64;
inline constexpr std::size_t kAreaHeaderLengthAt = 0;
inline constexpr std::size_t kAreaAccessCountAt = 2;
inline constexpr std::size_t kAreaHeapSizeAt = 4;
inline constexpr std::size_t kAreaTextOffsetAt = 8;
inline constexpr std::size_t kAreaNameOffsetAt = 10;
inline constexpr std::size_t kAreaDownloadOffsetAt = 12;
inline constexpr std::size_t kAreaListOffsetAt = 16;
inline constexpr std::size_t kAreaFlagsAt = 32;
inline constexpr std::size_t kAccessEntrySize = 8;
inline constexpr std::size_t kMaxAccessEntries = 100;
inline constexpr std::size_t kMaxAreaHeapSize = 16384;
static_assert(kAreaFlagsAt + 2 <= kAreaHeaderSize);

inline constexpr std::uint16_t kAreaTypeCd = 0x0001;
inline constexpr std::uint16_t kAreaNotAnArea = 0xC000;

// ---------------------------------------------------------------------------
// Bytes

using Bytes = std::span<const std::uint8_t>;

// The n bytes at offset, or nothing when they are not all inside.
std::optional<Bytes> slice(Bytes bytes, std::size_t offset, std::size_t n);

// Little-endian words of a slice whose length the caller has checked.
std::uint16_t le16(Bytes b, std::size_t at);
std::uint32_t le32(Bytes b, std::size_t at);

using Name = std::array<std::uint8_t, kNameSize>;

Name readName(Bytes b, std::size_t at);

// The order of every index file: names byte by byte as unsigned values up to a NUL
// common to both, then the area number.
int compareNames(const Name& a, const Name& b);

// Bytes for a terminal: control bytes (but tab) as \xNN, and so bytes above 0x7F
// when asked to; the rest as they are.
std::string printable(std::string_view text, bool escapeHigh = false);

// A name field up to its first NUL, every byte outside printable ASCII escaped:
// the exact bytes of a name matter, and a damaged one should not upset a terminal.
std::string nameText(const Name& name);

// ---------------------------------------------------------------------------
// Records and entries

struct DosStampWords {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

struct FileRecord {
    Name name{};
    std::uint8_t nameEnd = 0;
    std::uint8_t recordLength = 0;
    std::uint16_t flags = 0;
    std::uint32_t areaTextOffset = 0;
    DosStampWords modified;
    DosStampWords created;
    std::uint32_t size = 0;
    std::uint32_t descriptionOffset = 0;
    std::uint32_t directoryOffset = 0;
};

// Decodes record `index` of a .DAT image; the caller has checked that it is whole.
FileRecord decodeRecord(Bytes dat, std::size_t index);

struct IndexEntry {
    Name name{};
    std::uint16_t area = 0;
    std::uint16_t record = 0;
};

// Decodes entry `index` of an index image; the caller has checked that it is whole.
IndexEntry decodeEntry(Bytes idx, std::size_t index);

int compareEntries(const IndexEntry& a, const IndexEntry& b);

// "YYYY-MM-DD HH:MM:SS" of a DOS stamp, "-" for the zero stamp. Fields are shown as
// stored, also when they make no calendar sense.
std::string stampText(DosStampWords s);

// The flag word and the names of its known bits: "0x0013 t".
std::string flagsText(std::uint16_t flags);

// ---------------------------------------------------------------------------
// .DMP texts

struct TextLookup {
    std::string_view text;  // valid when fault is empty
    std::string fault;      // what is wrong with the offset
};

// The text whose length word lies at `offset` of a .DMP image.
TextLookup dmpText(Bytes dmp, std::uint32_t offset);

// ---------------------------------------------------------------------------
// Host files

// Reads a whole host file.
std::optional<Problem> loadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                                std::string_view what = {});

bool sameIgnoringCase(std::string_view a, std::string_view b);

// The file beside `path` with the extension of its name replaced by `extension`
// (".DMP"; a name that carries it in any case already is kept), compared without
// regard to the case of A to Z as the board does: the exact name when it exists,
// else the first match in byte order. Without any match, the exact name (which then
// cannot be read).
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view extension);

// ---------------------------------------------------------------------------
// farea.dat

struct AreaRecord {
    std::size_t fileOffset = 0;  // where the record begins in the file
    std::uint16_t textOffset = 0;
    std::uint16_t nameOffset = 0;
    std::uint16_t downloadOffset = 0;
    std::uint16_t listOffset = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> heap;

    // The NUL-terminated string at a heap offset, or nothing when it does not begin
    // and end inside the heap.
    std::optional<std::string> heapString(std::uint16_t offset) const {
        if (offset >= heap.size()) return std::nullopt;
        auto begin = heap.begin() + offset;
        auto nul = std::find(begin, heap.end(), std::uint8_t{0});
        if (nul == heap.end()) return std::nullopt;
        return std::string(begin, nul);
    }
    bool notAnArea() const { return (flags & kAreaNotAnArea) != 0; }
};

// Every record of farea.dat, marked ones included, so that a record's position in
// `areas` is its area number. Reading stops at the first damaged record, as the
// compiler's does; `damage` then says where and why.
struct FileAreaData {
    std::vector<AreaRecord> areas;
    std::string damage;
};

std::optional<Problem> decodeFileAreaData(Bytes bytes, const std::string& fileName,
                                          FileAreaData& out);

}  // namespace tarnel::inspect
