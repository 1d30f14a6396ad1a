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
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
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

inline Problem fault(std::string message) {
    return {ExitCode::Fault, std::move(message)};
}
inline Problem unreadable(std::string message) {
    return {ExitCode::Unreadable, std::move(message)};
}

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
inline std::optional<Bytes> slice(Bytes bytes, std::size_t offset, std::size_t n) {
    if (offset > bytes.size() || n > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(offset, n);
}

// Little-endian words of a slice whose length the caller has checked.
inline std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

using Name = std::array<std::uint8_t, kNameSize>;

inline Name readName(Bytes b, std::size_t at) {
    Name name{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), kNameSize, name.begin());
    return name;
}

// The order of every index file: names byte by byte as unsigned values up to a NUL
// common to both, then the area number.
inline int compareNames(const Name& a, const Name& b) {
    for (std::size_t i = 0; i < kNameSize; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

// Bytes for a terminal: control bytes (but tab) as \xNN, and so bytes above 0x7F
// when asked to; the rest as they are.
inline std::string printable(std::string_view text, bool escapeHigh = false) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7F || (escapeHigh && c > 0x7F)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A name field up to its first NUL, every byte outside printable ASCII escaped:
// the exact bytes of a name matter, and a damaged one should not upset a terminal.
inline std::string nameText(const Name& name) {
    std::size_t n = 0;
    while (n < kNameSize && name[n] != 0) ++n;
    return printable(std::string_view(reinterpret_cast<const char*>(name.data()), n), true);
}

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
inline FileRecord decodeRecord(Bytes dat, std::size_t index) {
    Bytes b = dat.subspan(index * kFileRecordSize, kFileRecordSize);
    FileRecord r;
    r.name = readName(b, kRecordNameAt);
    r.nameEnd = b[kRecordNameEndAt];
    r.recordLength = b[kRecordLengthAt];
    r.flags = le16(b, kRecordFlagsAt);
    r.areaTextOffset = le32(b, kRecordAreaTextAt);
    r.modified = {le16(b, kRecordModifiedAt), le16(b, kRecordModifiedAt + 2)};
    r.created = {le16(b, kRecordCreatedAt), le16(b, kRecordCreatedAt + 2)};
    r.size = le32(b, kRecordSizeAt);
    r.descriptionOffset = le32(b, kRecordDescriptionAt);
    r.directoryOffset = le32(b, kRecordDirectoryAt);
    return r;
}

struct IndexEntry {
    Name name{};
    std::uint16_t area = 0;
    std::uint16_t record = 0;
};

// Decodes entry `index` of an index image; the caller has checked that it is whole.
inline IndexEntry decodeEntry(Bytes idx, std::size_t index) {
    Bytes b = idx.subspan(index * kIndexEntrySize, kIndexEntrySize);
    return {readName(b, kEntryNameAt), le16(b, kEntryAreaAt), le16(b, kEntryRecordAt)};
}

inline int compareEntries(const IndexEntry& a, const IndexEntry& b) {
    if (int c = compareNames(a.name, b.name); c != 0) return c;
    if (a.area != b.area) return a.area < b.area ? -1 : 1;
    return 0;
}

// "YYYY-MM-DD HH:MM:SS" of a DOS stamp, "-" for the zero stamp. Fields are shown as
// stored, also when they make no calendar sense.
inline std::string stampText(DosStampWords s) {
    if (s.date == 0 && s.time == 0) return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (s.date >> 9),
                  (s.date >> 5) & 0x0Fu, s.date & 0x1Fu, s.time >> 11, (s.time >> 5) & 0x3Fu,
                  (s.time & 0x1Fu) * 2);
    return text;
}

// The flag word and the names of its known bits: "0x0013 t".
inline std::string flagsText(std::uint16_t flags) {
    std::string names;
    auto add = [&](std::uint16_t bit, const char* name) {
        if ((flags & bit) == 0) return;
        if (!names.empty()) names += ',';
        names += name;
    };
    add(kFlagMissing, "missing");
    add(kFlagT, "t");
    add(kFlagB, "b");
    char text[48];
    std::snprintf(text, sizeof text, "0x%04X %-11s", flags, names.empty() ? "-" : names.c_str());
    return text;
}

// ---------------------------------------------------------------------------
// .DMP texts

struct TextLookup {
    std::string_view text;  // valid when fault is empty
    std::string fault;      // what is wrong with the offset
};

// The text whose length word lies at `offset` of a .DMP image.
inline TextLookup dmpText(Bytes dmp, std::uint32_t offset) {
    TextLookup out;
    const std::string end = " (" + std::to_string(dmp.size()) + " bytes)";
    if (offset < kDmpHeaderSize) {
        out.fault = "lies inside the 3-byte header";
        return out;
    }
    std::optional<Bytes> word = slice(dmp, offset, kDmpLengthSize);
    if (!word) {
        out.fault = "points past the end" + end;
        return out;
    }
    const std::uint16_t length = le16(*word, 0);
    if (length == 0) {
        out.fault = "holds the text length 0 (no room for its NUL)";
        return out;
    }
    const std::size_t bodyAt = std::size_t{offset} + kDmpLengthSize;
    std::optional<Bytes> body = slice(dmp, bodyAt, length);
    if (!body) {
        out.fault =
            "holds a text of " + std::to_string(length) + " bytes that runs past the end" + end;
        return out;
    }
    if (body->back() != 0) {
        out.fault = "holds a text of " + std::to_string(length) + " bytes without its NUL (byte " +
                    std::to_string(bodyAt + length - 1) + " is not 0)";
        return out;
    }
    out.text = std::string_view(reinterpret_cast<const char*>(body->data()), length - 1u);
    return out;
}

// ---------------------------------------------------------------------------
// Host files

// Reads a whole host file.
inline std::optional<Problem> loadFile(const std::filesystem::path& path,
                                       std::vector<std::uint8_t>& out, std::string_view what = {}) {
    auto fail = [&](int error) {
        std::string message = "cannot read " + printable(path.string());
        if (!what.empty()) message += " (" + std::string(what) + ")";
        return unreadable(message + ": " + std::strerror(error));
    };
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    errno = 0;
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.string().c_str(), "rb"));
    if (!file) return fail(errno != 0 ? errno : ENOENT);
    out.clear();
    std::uint8_t buffer[65536];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        out.insert(out.end(), buffer, buffer + n);
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return fail(errno != 0 ? errno : EIO);
    return std::nullopt;
}

inline bool sameIgnoringCase(std::string_view a, std::string_view b) {
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](unsigned char x, unsigned char y) { return upper(x) == upper(y); });
}

// The file beside `path` with the extension of its name replaced by `extension`
// (".DMP"; a name that carries it in any case already is kept), compared without
// regard to the case of A to Z as the board does: the exact name when it exists,
// else the first match in byte order. Without any match, the exact name (which then
// cannot be read).
inline std::filesystem::path sibling(const std::filesystem::path& path,
                                     std::string_view extension) {
    std::string name = path.filename().string();
    std::size_t dot = name.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && sameIgnoringCase(std::string_view(name).substr(dot), extension);
    const std::string wanted = hasExtension ? name : name.substr(0, dot) + std::string(extension);
    std::filesystem::path folder = path.parent_path();
    std::filesystem::path exact = folder / wanted;
    std::error_code ec;
    if (std::filesystem::exists(exact, ec)) return exact;
    std::optional<std::string> best;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (sameIgnoringCase(candidate, wanted) && (!best || candidate < *best)) best = candidate;
    }
    return best ? folder / *best : exact;
}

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

inline std::optional<Problem> decodeFileAreaData(Bytes bytes, const std::string& fileName,
                                                 FileAreaData& out) {
    out = {};
    std::optional<Bytes> signature = slice(bytes, 0, kFareaSignatureSize);
    if (!signature) {
        return fault(fileName + ": not a file area data file (" + std::to_string(bytes.size()) +
                     " bytes, shorter than its signature)");
    }
    if (std::uint32_t value = le32(*signature, 0); value != kFareaSignature) {
        char text[96];
        std::snprintf(text, sizeof text, ": not a file area data file (signature 0x%08X)", value);
        return fault(fileName + text);
    }
    std::size_t at = kFareaSignatureSize;
    auto damaged = [&](std::size_t recordAt, const std::string& why) {
        out.damage = "record " + std::to_string(out.areas.size()) + " at offset " +
                     std::to_string(recordAt) + " is damaged: " + why;
    };
    while (at < bytes.size()) {
        const std::size_t recordAt = at;
        std::optional<Bytes> header = slice(bytes, at, kAreaHeaderSize);
        if (!header) {
            damaged(recordAt, "its header is cut short");
            break;
        }
        std::uint16_t headerLength = le16(*header, kAreaHeaderLengthAt);
        std::uint16_t accessCount = le16(*header, kAreaAccessCountAt);
        std::uint16_t heapSize = le16(*header, kAreaHeapSizeAt);
        if (headerLength < kAreaHeaderSize) {
            damaged(recordAt, "header length " + std::to_string(headerLength) + " is below 64");
            break;
        }
        if (accessCount > kMaxAccessEntries) {
            damaged(recordAt, std::to_string(accessCount) + " access entries (at most 100)");
            break;
        }
        if (heapSize == 0 || heapSize > kMaxAreaHeapSize) {
            damaged(recordAt, "heap size " + std::to_string(heapSize) + " (1 to 16384)");
            break;
        }
        std::size_t heapAt = at + headerLength + std::size_t{accessCount} * kAccessEntrySize;
        std::optional<Bytes> heap = slice(bytes, heapAt, heapSize);
        if (!heap) {
            damaged(recordAt, "the file ends inside it");
            break;
        }
        AreaRecord area;
        area.fileOffset = recordAt;
        area.textOffset = le16(*header, kAreaTextOffsetAt);
        area.nameOffset = le16(*header, kAreaNameOffsetAt);
        area.downloadOffset = le16(*header, kAreaDownloadOffsetAt);
        area.listOffset = le16(*header, kAreaListOffsetAt);
        area.flags = le16(*header, kAreaFlagsAt);
        area.heap.assign(heap->begin(), heap->end());
        out.areas.push_back(std::move(area));
        at = heapAt + heapSize;
    }
    return std::nullopt;
}

}  // namespace tarnel::inspect
