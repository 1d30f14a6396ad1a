/*
 * Loads one file area of the compiled base for publishing. readArea resets the PublishedArea,
 * derives the .DAT path with areaDataPath and the .DMP beside it, and reads both whole through
 * shared opens. It hands them to decodeArea, which turns each record into a PublishedFile with its
 * description and keeps the area's byte total and newest stamp. An area with no files to show ends
 * in state NoFiles with a note for readers; a failed read or decode ends in state Unreadable with
 * a problem naming the file.
 */
#include "publish/published_area.h"

#include <algorithm>
#include <span>

#include "compile/file_record.h"
#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel::publish {
namespace {

// As long as the compiler waits for its own files.
constexpr int kOpenRetries = 15;
constexpr std::uint16_t kMissingFlag = 0x0002;

enum class Slurp { Ok, Missing, Failed };

Slurp readWhole(std::string_view path, std::string& bytes) {
    Stream stream =
        openSharedStream(path, StreamMode::ReadBinary, ShareMode::DenyWrite, kOpenRetries);
    // Only file-not-found and path-not-found count as Missing; any other open failure is Failed.
    if (!stream) {
        const platform::DosError error = platform::lastError().code;
        return error == platform::DosError::FileNotFound ||
                       error == platform::DosError::PathNotFound
                   ? Slurp::Missing
                   : Slurp::Failed;
    }
    const std::optional<std::uint64_t> length = stream.length();
    if (!length) return Slurp::Failed;
    bytes.resize(*length);
    // A short read counts as a failure too.
    if (stream.read(bytes.data(), bytes.size()) != bytes.size()) return Slurp::Failed;
    return Slurp::Ok;
}

// The text at a .DMP offset: a 16-bit length L (text and NUL), then L bytes.
bool dmpText(std::string_view dmp, std::uint32_t offset, std::string& out) {
    // dmp.size() < 2 is tested first so that dmp.size() - 2 cannot wrap. The rest keeps both
    // length bytes inside the .DMP and refuses offsets below 3.
    if (offset < 3 || dmp.size() < 2 || offset > dmp.size() - 2) return false;
    const std::size_t length = static_cast<unsigned char>(dmp[offset]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(dmp[offset + 1]))
                                   << 8;
    // The length counts the closing NUL, so 0 is refused and the text is length - 1 bytes: 04 00
    // 'a' 'b' 'c' 00 gives "abc".
    if (length == 0 || length > dmp.size() - offset - 2) return false;
    std::string_view text = dmp.substr(offset + 2, length - 1);
    // A text ends at its first NUL, as the board reads it.
    text = text.substr(0, text.find('\0'));
    out.assign(text);
    return true;
}

}  // namespace

std::string areaDataPath(const FileAreaRecord& record) {
    std::string path(record.listPath());
    if (path.empty()) {
        path.assign(record.downloadPath());
        path += "FILES.BBS";
    }
    // An empty string tells readArea that the path cannot be compiled. The length is checked again
    // after setExtension because the new extension can make the path longer.
    if (path.size() > kMaxPathLength) return {};
    setExtension(path, ".DAT");
    return path.size() > kMaxPathLength ? std::string() : path;
}

bool decodeArea(std::string_view dat, std::string_view dmp, PublishedArea& area) {
    // A partial record refuses the whole area before any field of the area is touched.
    if (dat.size() % kFileRecordSize != 0) {
        area.problem = "the .DAT is not a whole number of records";
        return false;
    }
    area.files.clear();
    area.files.reserve(dat.size() / kFileRecordSize);
    area.totalBytes = 0;
    area.newest = DosStamp{};
    for (std::size_t at = 0; at < dat.size(); at += kFileRecordSize) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(dat.data() + at);
        const FileRecord record = decodeFileRecord(
            std::span<const unsigned char, kFileRecordSize>(bytes, kFileRecordSize));
        PublishedFile file;
        const auto nameEnd = std::find(record.name.begin(), record.name.end(), '\0');
        file.name.assign(record.name.begin(), nameEnd);
        // Offline files are listed with size 0 and add nothing to the total.
        file.offline = (record.flags & kMissingFlag) != 0;
        file.size = file.offline ? 0 : record.size;
        file.modified = record.modified;
        // The first description outside the .DMP stops decoding and leaves the files decoded so
        // far, which readArea then clears.
        if (!dmpText(dmp, record.descriptionOffset, file.description)) {
            area.problem =
                "record " + std::to_string(at / kFileRecordSize) + ": description outside the .DMP";
            return false;
        }
        if (!file.offline) area.totalBytes += file.size;
        // newest starts at the zero stamp and moves to any later modification stamp.
        if (stampBefore(area.newest, file.modified)) area.newest = file.modified;
        area.files.push_back(std::move(file));
    }
    return true;
}

void readArea(const FileAreaRecord& record, std::uint16_t number, PublishedArea& area) {
    // Everything is reset first, so a reused PublishedArea keeps nothing from a former area.
    area = PublishedArea{};
    area.number = number;
    area.name = record.name();
    area.text = record.areaText();

    const std::string datPath = areaDataPath(record);
    if (datPath.empty()) {
        area.state = PublishedArea::State::NoFiles;
        area.note = "Its list path is too long to be compiled.";
        return;
    }
    std::string dmpPath = datPath;
    setExtension(dmpPath, ".DMP");

    std::string dat;
    std::string dmp;
    // Only a missing .DAT is a normal state with a note. The note tells apart an area marked not
    // compiled, a CD area without a list path, and any other area.
    const Slurp datRead = readWhole(datPath, dat);
    if (datRead == Slurp::Missing) {
        area.state = PublishedArea::State::NoFiles;
        if ((record.areaFlags() & AreaFlags::NotCompiled) != 0) {
            area.note = "This area is not compiled.";
        } else if ((record.areaFlags() & AreaFlags::TypeCd) != 0 && record.listPath().empty()) {
            area.note = "Files on a CD-ROM, found through the file index only.";
        } else {
            area.note = "No compiled file list.";
        }
        return;
    }
    // The .DMP is read only after the .DAT read well. A missing .DMP beside an existing .DAT makes
    // the area Unreadable, not NoFiles.
    Slurp dmpRead = datRead == Slurp::Ok ? readWhole(dmpPath, dmp) : Slurp::Failed;
    if (datRead != Slurp::Ok || dmpRead != Slurp::Ok) {
        area.state = PublishedArea::State::Unreadable;
        // The problem names the .DAT when its read failed, else the .DMP.
        area.problem = (datRead != Slurp::Ok ? datPath : dmpPath) + ": cannot be read";
        return;
    }
    if (!decodeArea(dat, dmp, area)) {
        area.state = PublishedArea::State::Unreadable;
        area.problem = datPath + ": " + area.problem;
        area.files.clear();
    }
}

}  // namespace tarnel::publish
