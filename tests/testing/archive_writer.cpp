#include "testing/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace tarnel::testing {

namespace {

la_ssize_t appendTo(archive*, void* client, const void* buffer, std::size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

}  // namespace

std::optional<std::string> writeArchive(std::string_view format,
                                        const std::vector<ArchiveMember>& members,
                                        std::string_view options, std::string_view passphrase) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   &archive_write_free);
    archive* a = writer.get();
    std::string out;
    if (archive_write_set_format_by_name(a, std::string(format).c_str()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    if (!options.empty() && archive_write_set_options(a, std::string(options).c_str()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    if (!passphrase.empty() &&
        archive_write_set_passphrase(a, std::string(passphrase).c_str()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) return std::nullopt;
    for (const ArchiveMember& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (member.symlinkTarget) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.symlinkTarget->c_str());
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_size(entry.get(), 0);
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.bytes.size()));
        }
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return std::nullopt;
        if (!member.symlinkTarget && !member.bytes.empty() &&
            archive_write_data(a, member.bytes.data(), member.bytes.size()) < 0) {
            return std::nullopt;
        }
    }
    if (archive_write_close(a) != ARCHIVE_OK) return std::nullopt;
    return out;
}

}  // namespace tarnel::testing
