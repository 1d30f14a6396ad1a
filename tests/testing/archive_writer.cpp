/*
 * Builds archive bytes in memory for tests in two ways. writeArchive drives libarchive's writer
 * with a callback that appends each written block to one string. lhaArchive lays out LHA level-0
 * headers by hand, using little-endian helpers and a CRC-16 of each member's data. Both return the
 * whole archive as one string, and writeArchive gives nothing as soon as any libarchive step is
 * refused.
 */
#include "testing/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace tarnel::testing {

namespace {

// The write callback given to archive_write_open: client is the string passed there, and returning
// the full length tells libarchive that every byte was taken.
la_ssize_t appendTo(archive*, void* client, const void* buffer, std::size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Little-endian, the order LHA headers use for numbers: 0x1234 appends 0x34 and then 0x12.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The CRC of LHA: CRC-16 with the reflected polynomial 0xA001, starting at 0.
unsigned crc16(std::string_view bytes) {
    // A member with no bytes keeps the starting value 0.
    unsigned crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

}  // namespace

std::string lhaArchive(const std::vector<ArchiveMember>& members) {
    constexpr std::uint16_t kDosTime = 0x6000;  // 12:00:00
    constexpr std::uint16_t kDosDate = 0x5761;  // 2023-11-01
    std::string out;
    for (const ArchiveMember& member : members) {
        std::string header;
        header += "-lh0-";                                               // 2: method
        put32(header, static_cast<std::uint32_t>(member.bytes.size()));  // 7: packed size
        put32(header, static_cast<std::uint32_t>(member.bytes.size()));  // 11: original size
        put16(header, kDosTime);                                         // 15: time
        put16(header, kDosDate);                                         // 17: date
        header += '\x20';                                                // 19: attribute
        header += '\0';                                                  // 20: level 0
        header += static_cast<char>(member.name.size());                 // 21: name length
        header += member.name;                                           // 22: name
        put16(header, crc16(member.bytes));                              // the data's CRC
        // The checksum covers the header from the method on, which is why the two leading bytes
        // are added only after it; only the low byte of the sum is kept. For a 5-byte name the
        // header is 27 bytes (22 fixed plus the name), so the record starts with 27. The name
        // length and the header size must each stay below 256 to fit their one-byte fields.
        unsigned sum = 0;
        for (const char c : header) sum += static_cast<unsigned char>(c);
        out += static_cast<char>(header.size());  // 0: header size, from offset 2 on
        out += static_cast<char>(sum & 0xFF);     // 1: sum of those bytes
        out += header;
        out += member.bytes;
    }
    out += '\0';  // the end of the archive
    return out;
}

std::optional<std::string> writeArchive(std::string_view format,
                                        const std::vector<ArchiveMember>& members,
                                        std::string_view options, std::string_view passphrase) {
    // Frees the writer on every return, including the early ones below.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   &archive_write_free);
    archive* a = writer.get();
    std::string out;
    // The format, options and passphrase are all set before the archive is opened, and any refusal
    // ends with nothing.
    if (archive_write_set_format_by_name(a, std::string(format).c_str()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    if (!options.empty() &&
        archive_write_set_options(a, std::string(options).c_str()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    if (!passphrase.empty() &&
        archive_write_set_passphrase(a, std::string(passphrase).c_str()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    // Without this, libarchive pads the last block out to its block size; with 1, the string ends
    // where the archive does.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) return std::nullopt;
    for (const ArchiveMember& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        // A fixed modification time, so the same members give the same bytes on every run.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (member.symlinkTarget) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.symlinkTarget->c_str());
            archive_entry_set_perm(entry.get(), 0777);
            // A link carries no data: its size is 0, and the data step below is skipped for it.
            archive_entry_set_size(entry.get(), 0);
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.bytes.size()));
        }
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return std::nullopt;
        // Members with no bytes skip the data call; libarchive reports a failure there as a
        // negative count.
        if (!member.symlinkTarget && !member.bytes.empty() &&
            archive_write_data(a, member.bytes.data(), member.bytes.size()) < 0) {
            return std::nullopt;
        }
    }
    if (archive_write_close(a) != ARCHIVE_OK) return std::nullopt;
    return out;
}

}  // namespace tarnel::testing
