#include "inspect/base_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace tarnel::inspect {

Problem fault(std::string message) {
    return {ExitCode::Fault, std::move(message)};
}

Problem unreadable(std::string message) {
    return {ExitCode::Unreadable, std::move(message)};
}

std::optional<Bytes> slice(Bytes bytes, std::size_t offset, std::size_t n) {
    if (offset > bytes.size() || n > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(offset, n);
}

std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Name readName(Bytes b, std::size_t at) {
    Name name{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), kNameSize, name.begin());
    return name;
}

int compareNames(const Name& a, const Name& b) {
    for (std::size_t i = 0; i < kNameSize; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

std::string printable(std::string_view text, bool escapeHigh) {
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

std::string nameText(const Name& name) {
    std::size_t n = 0;
    while (n < kNameSize && name[n] != 0) ++n;
    return printable(std::string_view(reinterpret_cast<const char*>(name.data()), n), true);
}

FileRecord decodeRecord(Bytes dat, std::size_t index) {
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

IndexEntry decodeEntry(Bytes idx, std::size_t index) {
    Bytes b = idx.subspan(index * kIndexEntrySize, kIndexEntrySize);
    return {readName(b, kEntryNameAt), le16(b, kEntryAreaAt), le16(b, kEntryRecordAt)};
}

int compareEntries(const IndexEntry& a, const IndexEntry& b) {
    if (int c = compareNames(a.name, b.name); c != 0) return c;
    if (a.area != b.area) return a.area < b.area ? -1 : 1;
    return 0;
}

std::string stampText(DosStampWords s) {
    if (s.date == 0 && s.time == 0) return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (s.date >> 9),
                  (s.date >> 5) & 0x0Fu, s.date & 0x1Fu, s.time >> 11, (s.time >> 5) & 0x3Fu,
                  (s.time & 0x1Fu) * 2);
    return text;
}

std::string flagsText(std::uint16_t flags) {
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

TextLookup dmpText(Bytes dmp, std::uint32_t offset) {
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

std::optional<Problem> loadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                                std::string_view what) {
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

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](unsigned char x, unsigned char y) { return upper(x) == upper(y); });
}

std::filesystem::path sibling(const std::filesystem::path& path, std::string_view extension) {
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

std::optional<Problem> decodeFileAreaData(Bytes bytes, const std::string& fileName,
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
