// Archives built in memory with libarchive's writer, for the tests of the archive
// description reader and of tarnel-adopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing {

struct ArchiveMember {
    std::string name;
    std::string bytes;
    std::optional<std::string> symlinkTarget;  // a symbolic link instead of a file
};

// The bytes of an archive in a format libarchive writes ("zip", "7zip"), with
// writer options such as "zip:compression=store" and a passphrase that encrypts
// where the options ask for it. Nothing when the writer refuses the format, the
// options or the passphrase (a build without that support).
std::optional<std::string> writeArchive(std::string_view format,
                                        const std::vector<ArchiveMember>& members,
                                        std::string_view options = {},
                                        std::string_view passphrase = {});

// An LHA archive of level-0 headers with stored members (method -lh0-), written
// field by field: libarchive reads LHA but has no writer of it.
std::string lhaArchive(const std::vector<ArchiveMember>& members);

}  // namespace tarnel::testing
