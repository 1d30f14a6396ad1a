/*
 * Finds the description an archive carries, FILE_ID.DIZ first and DESC.SDI as a fallback, by
 * walking member headers through libarchive without writing anything out. readArchiveDescription
 * opens a reader over a descriptor or over memory, and scan turns a failed open into an
 * unrecognised result. DescriptionScan::run then walks the headers in order, classifying each
 * name, reading description members into memory and passing over the rest. One 16 KiB buffer and
 * one running count of decompressed bytes are shared across all members, so the 16 MiB cap applies
 * to the whole walk, not to each member.
 */
#include "adopt/archive_description.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>

#include "support/ascii.h"

namespace tarnel::adopt {

namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The formats of the board world that libarchive reads. No compression filters:
// none of these formats arrives wrapped in one.
ArchivePtr newReader() {
    // archive_read_new can return null; both callers turn a null reader into an "out of memory"
    // result.
    ArchivePtr reader(archive_read_new(), &archive_read_free);
    if (!reader) return reader;
    archive* a = reader.get();
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_cab(a);
    return reader;
}

// Strings of different length never match; otherwise each byte is compared after upperAscii, so
// "file_id.diz" equals "FILE_ID.DIZ".
bool equalsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upperAscii(x) == upperAscii(y);
           });
}

enum class Member { Other, Diz, Sdi, PathTrick };

// What a member name is to us. Only a description member at the top of the
// archive counts; one in a subfolder belongs to something else. A description
// name reached through an absolute path, a drive or a ".." is a trick.
Member classify(std::string_view name) {
    // Either slash splits the path, since member names may use either.
    const std::size_t cut = name.find_last_of("/\\");
    const std::string_view last = cut == name.npos ? name : name.substr(cut + 1);
    Member kind = Member::Other;
    if (equalsFolded(last, "FILE_ID.DIZ")) kind = Member::Diz;
    if (equalsFolded(last, "DESC.SDI")) kind = Member::Sdi;
    // A name that is not a description, or a bare description name with no folder part, is settled
    // here; only a description name inside a folder goes on to the checks.
    if (kind == Member::Other || cut == name.npos) return kind;
    if (name.front() == '/' || name.front() == '\\' || name.find(':') != name.npos) {
        return Member::PathTrick;
    }
    // Checks every segment before the last separator. "DOCS/FILE_ID.DIZ": cut=4, "DOCS" is
    // checked, start becomes 5 > 4, giving Other. "../FILE_ID.DIZ": the first segment is ".." and
    // gives PathTrick.
    std::size_t start = 0;
    while (start <= cut) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.substr(start, end - start) == "..") return Member::PathTrick;
        start = end + 1;
    }
    return Member::Other;
}

// Formats whose members may share one compressed stream: passing over a member
// means unpacking it, so the bytes are counted against the cap.
bool unpacksToSkip(int format) {
    // The base mask drops the variant bits, so every ZIP or LHA variant matches and is skipped
    // without decompressing or counting; any other format is read through and counted.
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_ZIP:
        case ARCHIVE_FORMAT_LHA:
            return false;
        default:
            return true;
    }
}

class DescriptionScan {
  public:
    explicit DescriptionScan(archive* a) : a_(a) {}

    ArchiveDescription run() {
        ArchiveDescription result;
        result.recognised = true;
        std::optional<std::string> sdi;
        archive_entry* entry = nullptr;
        // members counts the headers read so far; it drives the not-an-archive test and the member
        // limit.
        for (std::size_t members = 0;; ++members) {
            const int status = archive_read_next_header(a_, &entry);
            if (status == ARCHIVE_EOF) break;
            // Headers that come back with ARCHIVE_WARN are still used; only worse statuses stop
            // the walk.
            if (status < ARCHIVE_WARN) {
                // Nothing recognised at the start: no archive of ours.
                if (members == 0 && archive_format(a_) == 0) return {};

                return failed(members == 0 ? "damaged or encrypted archive" : "damaged archive");
            }
            // Checked after the header is read, so an archive of exactly 65536 members still
            // reaches EOF and scans fully.
            if (members == kMaxMembers) return failed("more members than are looked at");
            const char* path = archive_entry_pathname(entry);
            const Member kind = path != nullptr ? classify(path) : Member::Other;
            if (kind == Member::PathTrick) {
                return failed("description member with a path: " + std::string(path));
            }
            // Only the first DESC.SDI is read; later ones go to passOver. A FILE_ID.DIZ is taken
            // even after an SDI.
            if (kind == Member::Diz || (kind == Member::Sdi && !sdi)) {
                // A directory, symlink or hardlink named like a description is refused, never
                // followed.
                if (archive_entry_filetype(entry) != AE_IFREG ||
                    archive_entry_hardlink(entry) != nullptr) {
                    return failed("description member is no plain file: " + std::string(path));
                }
                if (archive_entry_is_encrypted(entry)) return failed("encrypted description");
                std::optional<std::string> text = readMember();
                if (!text) return failed("description member cannot be unpacked");
                if (kind == Member::Diz) {
                    result.text = std::move(text);
                    return result;
                }
                sdi = std::move(text);
                continue;
            }
            // The cap message is given only when the shared counter went past it; any other
            // failure reads as damage.
            if (!passOver(entry)) {
                if (decompressed_ > kMaxDecompressedBytes) {
                    return failed("more than 16 MiB to unpack before the description");
                }
                return failed("damaged or encrypted archive");
            }
        }
        result.text = std::move(sdi);
        return result;
    }

  private:
    ArchiveDescription failed(std::string why) {
        ArchiveDescription result;
        result.recognised = true;
        result.problem = std::move(why);
        return result;
    }

    // Never asks for more than fits under the cap. For example, a 100 KiB member gives four 16 KiB
    // reads, stops at 64 KiB and leaves the rest unread.
    std::optional<std::string> readMember() {
        std::string text;
        while (text.size() < kMaxDescriptionMember) {
            const std::size_t want = std::min(buffer_.size(), kMaxDescriptionMember - text.size());
            const la_ssize_t got = archive_read_data(a_, buffer_.data(), want);
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            text.append(buffer_.data(), static_cast<std::size_t>(got));
        }
        return text;
    }

    // Moves past a member that is not the description, unpacking it only where the
    // format must, within the cap.
    bool passOver(archive_entry* entry) {
        // Encrypted members are handed to archive_read_data_skip rather than read and counted.
        if (!unpacksToSkip(archive_format(a_)) || archive_entry_is_encrypted(entry)) {
            return archive_read_data_skip(a_) == ARCHIVE_OK;
        }
        for (;;) {
            const la_ssize_t got = archive_read_data(a_, buffer_.data(), buffer_.size());
            if (got < 0) return false;
            if (got == 0) return true;
            // Counted before the check, so the walk stops at most one buffer (16 KiB) past the
            // cap.
            decompressed_ += static_cast<std::uint64_t>(got);
            if (decompressed_ > kMaxDecompressedBytes) return false;
        }
    }

    archive* a_;
    std::uint64_t decompressed_ = 0;
    std::array<char, 16384> buffer_{};
};

ArchiveDescription scan(ArchivePtr reader, int openStatus) {
    // Any open status other than ARCHIVE_OK gives the default result: not recognised, no text, no
    // problem.
    if (openStatus != ARCHIVE_OK) return {};
    return DescriptionScan(reader.get()).run();
}

}  // namespace

ArchiveDescription readArchiveDescription(int fd) {
    ArchivePtr reader = newReader();
    if (!reader) return {false, {}, "out of memory"};
    const int status = archive_read_open_fd(reader.get(), fd, 16384);
    return scan(std::move(reader), status);
}

ArchiveDescription readArchiveDescription(std::string_view bytes) {
    ArchivePtr reader = newReader();
    if (!reader) return {false, {}, "out of memory"};
    // The reader works over the caller's bytes in place; they stay alive because the whole scan
    // runs inside this call.
    const int status = archive_read_open_memory(reader.get(), bytes.data(), bytes.size());
    return scan(std::move(reader), status);
}

}  // namespace tarnel::adopt
