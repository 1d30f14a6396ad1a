#include "compile/area_output.h"

#include <array>
#include <cstring>

#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {

namespace {

// The list's folder, up to and including its last separator (or its drive's colon).
std::string_view listDirectory(std::string_view listPath) {
    return listPath.substr(0, namePart(listPath));
}

std::string withExtension(std::string_view path, std::string_view extension) {
    std::string result(path);
    setExtension(result, extension);
    return result;
}

ReplaceOptions areaFileOptions(int retries) {
    ReplaceOptions options;
    options.share = ShareMode::DenyAll;
    options.retries = retries;
    // A sysop who keeps the file elsewhere behind a link keeps the link.
    options.followLink = true;
    return options;
}

}  // namespace

AreaOutput::AreaOutput(IndexAccumulator& index, bool uniqueLineDmp)
    : index_(index), uniqueLineDmp_(uniqueLineDmp) {}

AreaStatus AreaOutput::openArea(std::uint16_t areaNumber, std::string_view listPath,
                                bool indexOnly) {
    // A path that cannot be held cannot name a folder; treated as a missing one, so
    // that nothing of the area is touched.
    if (listPath.size() > kMaxPathLength) return AreaStatus::ListDirNotFound;
    const std::string datPath = withExtension(listPath, ".DAT");
    if (datPath.size() > kMaxPathLength) return AreaStatus::ListDirNotFound;

    const int status = fileStatus(listDirectory(listPath));
    if ((status & FileStatus::IsDirectory) == 0) return AreaStatus::ListDirNotFound;

    writing_ = false;
    areaNumber_ = areaNumber;
    recordCount_ = 0;
    // addFile then refuses every file of the area.
    if (areaNumber == kNoAreaNumber) return AreaStatus::Error;

    const bool writable = !indexOnly && (status & FileStatus::IsWritable) != 0;
    index_.addAreaNumber(areaNumber);
    indexStart_ = index_.entryCount();
    fault_ = {};
    if (!writable) return indexOnly ? AreaStatus::Ok : AreaStatus::ReadOnly;

    // The three names lie in one folder: looked up together, which reads the folder
    // once where a name must be found in another case. A place looked up before a wait
    // for another process's hold is looked up again.
    const std::string dmpPath = withExtension(listPath, ".DMP");
    const std::string idxPath = withExtension(listPath, ".IDX");
    const ReplaceOptions options = areaFileOptions(kAreaFileOpenRetries);
    const std::array<std::string_view, 3> paths{datPath, dmpPath, idxPath};
    std::array<platform::BesidePlace, 3> places;
    platform::placeBesideTogether(paths, platform::BesideRules{options.form, options.followLink},
                                  places);

    // A .DAT that is read-only or held beyond its retries leaves the area unwritten
    // (WP); the .DMP and .IDX are held the same way, and any refusal of theirs is a
    // failure of the area.
    if (!dat_.begin(datPath, options, std::move(places[0]))) {
        if (dat_.refused()) return AreaStatus::WriteProtected;
        fault_ = dat_.fault();
        return AreaStatus::Error;
    }
    if (!dmp_.begin(dmpPath, options,
                    dat_.waited() ? platform::BesidePlace{} : std::move(places[1]))) {
        fault_ = dmp_.fault();
        dat_.abandon();
        return AreaStatus::Error;
    }
    if (!idx_.begin(
            idxPath, areaFileOptions(kIndexOpenRetries),
            dat_.waited() || dmp_.waited() ? platform::BesidePlace{} : std::move(places[2]))) {
        fault_ = idx_.fault();
        dmp_.abandon();
        dat_.abandon();
        return AreaStatus::Error;
    }
    constexpr std::array<char, kDmpHeaderSize> header{};
    dmp_.write(header.data(), header.size());

    writing_ = true;
    listPath_ = listPath;
    dmpOffset_ = kDmpHeaderSize;
    return AreaStatus::Ok;
}

std::size_t AreaOutput::putText(char* at, std::string_view text) const {
    const auto stored = static_cast<std::uint16_t>(text.size() + 1);
    at[0] = static_cast<char>(stored & 0xFF);
    at[1] = static_cast<char>(stored >> 8);
    char* const bytes = at + 2;
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    if (uniqueLineDmp_) {
        // Line feeds become blanks, so the length stays the same.
        char* const end = bytes + text.size();
        for (char* lf = bytes; (lf = static_cast<char*>(std::memchr(lf, '\n', end - lf)));) {
            *lf++ = ' ';
        }
    }
    return text.size() + kDmpTextOverhead;
}

int AreaOutput::writeString(std::string_view text, std::uint32_t& offset) {
    if (text.size() > kMaxDmpTextLength) return -1;
    if (texts_.size() < text.size() + kDmpTextOverhead)
        texts_.resize(text.size() + kDmpTextOverhead);
    const std::size_t length = putText(texts_.data(), text);
    if (!dmp_.write(texts_.data(), length)) return -1;
    offset = dmpOffset_;
    dmpOffset_ += static_cast<std::uint32_t>(length);
    return 0;
}

int AreaOutput::addFile(const ResolvedFile& file, std::string_view areaText) {
    // Refusals come before anything is written: a record number must never wrap, and
    // no entry may carry the deletion mark as its area.
    if (recordCount_ >= kMaxAreaFiles || areaNumber_ == kNoAreaNumber) return -1;

    FileRecord record;
    record.name = indexName(file.name);
    if (writing_) {
        if (file.description.size() > kMaxDmpTextLength || areaText.size() > kMaxDmpTextLength ||
            (file.directory && file.directory->size() > kMaxDmpTextLength)) {
            return -1;
        }
        record.flags = file.flags;
        record.modified = file.modified;
        record.created = file.created;
        record.size = file.size;
        // The file's texts go to the .DMP in one write: description, directory, area text.
        const std::size_t room = file.description.size() +
                                 (file.directory ? file.directory->size() : 0) + areaText.size() +
                                 3 * kDmpTextOverhead;
        if (texts_.size() < room) texts_.resize(room);
        std::size_t length = 0;
        record.descriptionOffset = dmpOffset_;
        length += putText(texts_.data() + length, file.description);
        if (file.directory) {
            record.directoryOffset = dmpOffset_ + static_cast<std::uint32_t>(length);
            length += putText(texts_.data() + length, *file.directory);
        }
        record.areaTextOffset = dmpOffset_ + static_cast<std::uint32_t>(length);
        length += putText(texts_.data() + length, areaText);
        if (!dmp_.write(texts_.data(), length)) return -1;
        dmpOffset_ += static_cast<std::uint32_t>(length);
        const FileRecordBytes bytes = encodeFileRecord(record);
        if (!dat_.write(bytes.data(), bytes.size())) return -1;
    }

    index_.addStoredEntry(record.name, areaNumber_, static_cast<std::uint16_t>(recordCount_));
    ++recordCount_;
    return 0;
}

int AreaOutput::closeArea() {
    if (!writing_) return 0;
    writing_ = false;
    // Every file complete beside its old one before any of them moves.
    bool ok = index_.writeEntriesTo(indexStart_, idx_);
    for (FileReplacement* file : {&dmp_, &dat_, &idx_}) {
        if (ok && !file->prepare()) {
            fault_ = file->fault();
            ok = false;
        }
    }
    if (!ok && fault_.empty()) fault_ = idx_.fault();
    // The .IDX last: a kill between the moves leaves an area that a later run with
    // -n still takes for not compiled.
    for (FileReplacement* file : {&dmp_, &dat_, &idx_}) {
        if (!ok) break;
        if (!file->commit()) {
            fault_ = file->fault();
            ok = false;
        } else if (file != &idx_) {
            partlyMoved_ = true;
        }
    }
    if (ok) partlyMoved_ = false;
    if (ok) return 0;
    discardArea();
    return -1;
}

void AreaOutput::discardArea() {
    writing_ = false;
    dmp_.abandon();
    dat_.abandon();
    idx_.abandon();
    index_.keepOldEntries(areaNumber_, indexStart_);
}

}  // namespace tarnel
