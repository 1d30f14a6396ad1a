/*
 * Helpers for a tool that inspects a compiled file base: builders for the two kinds of Problem,
 * escaping of raw bytes for a terminal, texts for DOS stamps and flag words, whole-file reads, and
 * a case-blind search for the files beside an area's list. loadFileAreaData chains loadFile and
 * the format decoder, so a read failure and a malformed farea.dat end with different exit codes.
 */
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

std::string printable(std::string_view text, bool escapeHigh) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Tab passes through, while every other byte below 0x20 and DEL are escaped. Bytes above
        // 0x7F are escaped only with escapeHigh, so a CP437 text can be shown raw. Byte 0x1B
        // becomes the four characters \x1B, which fit the eight-byte buffer with its NUL.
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
    // A name without any NUL is shown with all kNameSize bytes.
    std::size_t n = 0;
    while (n < format::kNameSize && name[n] != 0) ++n;
    return printable(std::string_view(reinterpret_cast<const char*>(name.data()), n), true);
}

std::string stampText(Stamp s) {
    if (s.date == 0 && s.time == 0) return "-";
    // DOS packing: the date holds years since 1980 in bits 9 and up, the month in bits 5-8 and the
    // day in bits 0-4. The time holds hours in bits 11 and up, minutes in bits 5-10 and halved
    // seconds in bits 0-4, so time (13<<11)|(45<<5)|10 prints 13:45:20.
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
    add(format::kMissingFlag, "missing");
    add(format::kTFlag, "t");
    add(format::kBFlag, "b");
    char text[48];
    // Names are padded to 11 columns, the length of the longest possible set "missing,t,b". The
    // text is therefore always 18 characters wide, and the columns after it line up.
    std::snprintf(text, sizeof text, "0x%04X %-11s", flags, names.empty() ? "-" : names.c_str());
    return text;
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
    // errno is cleared so that a failed fopen which leaves it untouched is not reported with a
    // stale code; ENOENT is used then.
    errno = 0;
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.string().c_str(), "rb"));
    if (!file) return fail(errno != 0 ? errno : ENOENT);
    // The output is cleared only once the file is open, so a failed open leaves it as it was.
    out.clear();
    std::uint8_t buffer[65536];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        out.insert(out.end(), buffer, buffer + n);
        // A short read ends the loop both at end of file and on an error; ferror below tells the
        // two apart.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return fail(errno != 0 ? errno : EIO);
    return std::nullopt;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // Only ASCII a to z are folded; bytes from 0x80 up must match exactly.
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
    // Without a dot, substr(0, npos) keeps the whole name, so "FILES" with ".DMP" becomes
    // "FILES.DMP", as does "FILES.BBS".
    const std::string wanted = hasExtension ? name : name.substr(0, dot) + std::string(extension);
    std::filesystem::path folder = path.parent_path();
    std::filesystem::path exact = folder / wanted;
    std::error_code ec;
    if (std::filesystem::exists(exact, ec)) return exact;
    std::optional<std::string> best;
    // A folder that cannot be listed, or an error part way, just ends the scan. Among several
    // case-blind matches the byte-wise smallest wins.
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (sameIgnoringCase(candidate, wanted) && (!best || candidate < *best)) best = candidate;
    }
    return best ? folder / *best : exact;
}

std::optional<Problem> loadFileAreaData(const std::filesystem::path& path, FileAreaData& out) {
    std::vector<std::uint8_t> bytes;
    if (auto p = loadFile(path, bytes)) return p;
    // A decode failure becomes a Fault (exit 2), while a read failure above keeps its Unreadable
    // code (exit 3).
    if (std::optional<std::string> notFarea =
            format::decodeFileAreaData(bytes, path.string(), out)) {
        return fault(std::move(*notFarea));
    }
    return std::nullopt;
}

}  // namespace tarnel::inspect
