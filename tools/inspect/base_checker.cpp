/*
 * Checks a compiled file base and reports the first fault found as a Problem, whose message names
 * the file, the entry or record, and what is wrong. checkArea loads an area's .DAT, .DMP and .IDX,
 * checks the header, each whole record and the cut-short tail in file order, then walks the index.
 * checkGlobalIndex reads farea.dat and a global index. It loads the .DAT of each area named, once
 * through a cache, and checks each entry against it. Each summary is filled only when no fault is
 * found.
 */
#include "inspect/base_checker.h"

#include <map>
#include <set>

#include "platform/dos_fs.h"
#include "support/path.h"

namespace tarnel::inspect {

using namespace format;

namespace {

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string entryLabel(const std::string& file, std::size_t index, const IndexEntry& e) {
    return file + ": entry " + std::to_string(index) + " (" + quoted(nameText(e.name)) + ", area " +
           std::to_string(e.area) + ", record " + std::to_string(e.record) + ")";
}

std::string recordLabel(const std::string& file, std::size_t index, const FileRecord& r) {
    return file + ": record " + std::to_string(index) + " (" + quoted(nameText(r.name)) + ")";
}

// What is wrong with an index entry that sorts before entry `index`, `previous`.
std::string outOfOrderAfter(std::size_t index, const IndexEntry& previous) {
    return ": out of order after entry " + std::to_string(index) + " (" +
           quoted(nameText(previous.name)) + ", area " + std::to_string(previous.area) + ")";
}

// Only bytes before the first zero count, and only ASCII a to z counts as lower case.
bool hasLowerCase(const Name& name) {
    for (std::uint8_t c : name) {
        if (c == 0) break;
        if (c >= 'a' && c <= 'z') return true;
    }
    return false;
}

}  // namespace

AreaFiles areaFiles(const std::filesystem::path& listOrDat) {
    // The .DMP and .IDX are found as siblings of the .DAT path rather than of the argument.
    std::filesystem::path dat = sibling(listOrDat, ".DAT");
    return {dat, sibling(dat, ".DMP"), sibling(dat, ".IDX")};
}

std::optional<Problem> checkRecord(Bytes dat, Bytes dmp, std::size_t index,
                                   const std::string& datName, const std::string& dmpName) {
    const FileRecord r = decodeRecord(dat, index);
    const std::string label = recordLabel(datName, index, r);
    // The checks run in the byte order of the record, and the first one that fails returns. A
    // record with several faults reports only the earliest.
    if (r.nameEnd != 0) {
        char text[64];
        std::snprintf(text, sizeof text, ": byte 12 is 0x%02X, not 0", r.nameEnd);
        return fault(label + text);
    }
    if (r.recordLength != kFileRecordSize) {
        return fault(label + ": byte 13 is " + std::to_string(r.recordLength) + ", not 64");
    }
    if (hasLowerCase(r.name)) return fault(label + ": the name is not upper-cased");
    struct Text {
        const char* what;
        std::uint32_t offset;
        bool mayBeZero;
    };
    for (const Text& t :
         {Text{"description", r.descriptionOffset, false},
          Text{"directory", r.directoryOffset, true}, Text{"area text", r.areaTextOffset, false}}) {
        // A zero directory offset is accepted without a lookup. The description and the area text
        // are always looked up, even at offset 0, and a lookup fault names the field and its
        // offset.
        if (t.offset == 0 && t.mayBeZero) continue;
        TextLookup lookup = dmpText(dmp, t.offset);
        if (!lookup.fault.empty()) {
            return fault(label + ": " + t.what + " offset " + std::to_string(t.offset) + " " +
                         lookup.fault + " of " + dmpName);
        }
    }
    return std::nullopt;
}

std::optional<Problem> checkDmpHeader(Bytes dmp, const std::string& dmpName) {
    if (dmp.size() < kDmpHeaderSize) {
        return fault(dmpName + ": " + std::to_string(dmp.size()) +
                     " bytes, shorter than its 3-byte header");
    }
    if (dmp[0] != 0 || dmp[1] != 0 || dmp[2] != 0) {
        return fault(dmpName + ": the 3 header bytes are not zero");
    }
    return std::nullopt;
}

std::optional<Problem> checkWhole(Bytes bytes, std::size_t unit, const std::string& file,
                                  const char* what) {
    // The partial unit's index is the count of whole units: 130 bytes in units of 64 leave 2,
    // reported as record 2 cut short, 2 of 64 bytes.
    if (std::size_t rest = bytes.size() % unit; rest != 0) {
        return fault(file + ": " + what + " " + std::to_string(bytes.size() / unit) +
                     " is cut short: " + std::to_string(rest) + " of " + std::to_string(unit) +
                     " bytes");
    }
    return std::nullopt;
}

std::optional<Problem> checkArea(const AreaFiles& files, AreaSummary& summary) {
    std::vector<std::uint8_t> dat, dmp, idx;
    if (auto p = loadFile(files.dat, dat)) return p;
    if (auto p = loadFile(files.dmp, dmp)) return p;
    if (auto p = loadFile(files.idx, idx)) return p;
    const std::string datName = files.dat.string();
    const std::string dmpName = files.dmp.string();
    const std::string idxName = files.idx.string();

    if (auto p = checkDmpHeader(dmp, dmpName)) return p;
    // Integer division drops a cut-short tail, so only whole records are checked here. The tail is
    // reported after them, which keeps faults in file order.
    const std::size_t records = dat.size() / kFileRecordSize;
    for (std::size_t r = 0; r < records; ++r) {
        if (auto p = checkRecord(dat, dmp, r, datName, dmpName)) return p;
    }
    if (auto p = checkWhole(dat, kFileRecordSize, datName, "record")) return p;

    const std::size_t entries = idx.size() / kIndexEntrySize;
    // For each record, the entry that first pointed at it; a second entry to the same record is a
    // fault.
    std::vector<std::optional<std::size_t>> indexedBy(records);
    IndexEntry first, previous;
    for (std::size_t e = 0; e < entries; ++e) {
        const IndexEntry entry = decodeEntry(idx, e);
        const std::string label = entryLabel(idxName, e, entry);
        if (entry.record >= records) {
            return fault(label + ": points past the end of " + datName + " (" +
                         std::to_string(records) + " records)");
        }
        const FileRecord record = decodeRecord(dat, entry.record);
        if (record.name != entry.name) {
            return fault(label + ": the name differs from " + quoted(nameText(record.name)) +
                         " in record " + std::to_string(entry.record) + " of " + datName);
        }
        if (indexedBy[entry.record]) {
            return fault(label + ": record " + std::to_string(entry.record) +
                         " is already indexed by entry " +
                         std::to_string(*indexedBy[entry.record]));
        }
        indexedBy[entry.record] = e;
        // Entry 0 sets the area that every later entry must share. It is compared with itself and
        // passes.
        if (e == 0) first = entry;
        if (entry.area != first.area) {
            return fault(label + ": the area number differs from " + std::to_string(first.area) +
                         " of entry 0");
        }
        // Equal neighbours pass; only a pair that compareEntries puts in the wrong order is a
        // fault.
        if (e > 0 && compareEntries(previous, entry) > 0) {
            return fault(label + outOfOrderAfter(e - 1, previous));
        }
        previous = entry;
    }
    if (auto p = checkWhole(idx, kIndexEntrySize, idxName, "entry")) return p;
    // With no duplicates and every record covered, an area that passes has exactly as many entries
    // as records.
    for (std::size_t r = 0; r < records; ++r) {
        if (!indexedBy[r]) {
            return fault(recordLabel(datName, r, decodeRecord(dat, r)) + ": has no entry in " +
                         idxName);
        }
    }
    summary = {records, entries};
    return std::nullopt;
}

std::optional<Problem> checkGlobalIndex(const std::filesystem::path& indexPath,
                                        const std::filesystem::path& fareaPath,
                                        GlobalSummary& summary) {
    const std::string fareaName = fareaPath.string();
    FileAreaData farea;
    if (auto p = loadFileAreaData(fareaPath, farea)) return p;
    std::vector<std::uint8_t> idx;
    if (auto p = loadFile(indexPath, idx)) return p;
    const std::string idxName = indexPath.string();

    struct AreaDat {
        std::string name;  // for messages: the host path and the DOS path
        std::vector<std::uint8_t> bytes;
    };
    // Each area's .DAT is read once and kept for later entries of that area. Pointers into a
    // std::map stay valid as more areas are added.
    std::map<std::uint16_t, AreaDat> dats;
    std::set<std::uint16_t> areasSeen;
    auto areaDat = [&](std::uint16_t number, const AreaRecord& area,
                       const AreaDat*& out) -> std::optional<Problem> {
        if (auto it = dats.find(number); it != dats.end()) {
            out = &it->second;
            return std::nullopt;
        }
        const std::string where = fareaName + ": area " + std::to_string(number);
        std::optional<std::string> list = area.heapString(area.listOffset);
        if (!list) return fault(where + ": the list path offset lies outside its heap");
        std::string dosPath = *list;
        // With an empty list path, the list is FILES.BBS joined directly onto the download path.
        // Either way, the extension then becomes .DAT.
        if (dosPath.empty()) {
            std::optional<std::string> download = area.heapString(area.downloadOffset);
            if (!download) return fault(where + ": the download path offset lies outside its heap");
            dosPath = *download + "FILES.BBS";
        }
        setExtension(dosPath, ".DAT");
        const std::string shownPath = printable(dosPath, true);
        std::optional<std::string> host = platform::hostPath(dosPath);
        if (!host) {
            std::string message =
                "cannot find " + shownPath + " (area " + std::to_string(number) + ")";
            // The drive is the character before a colon in the second place, and a lower-case
            // letter counts as upper case. Another character there, such as a digit, adds no hint
            // to the message.
            char drive = dosPath.size() >= 2 && dosPath[1] == ':' ? dosPath[0] : '\0';
            if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
            if (drive >= 'A' && drive <= 'Z') {
                message += ": drive " + std::string(1, drive) +
                           ": is not mapped (set TARNEL_DRIVE_" + std::string(1, drive) + ")";
            } else if (drive == '\0') {
                // A Unix path, or a DOS path without its drive: on the current drive.
                message +=
                    ": no current drive (the working directory lies in no mapped drive's "
                    "folder; leave drive C unmapped for Unix paths)";
            }
            return unreadable(message);
        }
        // A Unix path on the unmapped drive C is its own host path: shown once.
        const bool sameAsHost = *host == dosPath;
        AreaDat dat{sameAsHost ? shownPath : printable(*host) + " (" + shownPath + ")", {}};
        const std::string context =
            (sameAsHost ? "" : shownPath + ", ") + "area " + std::to_string(number);
        if (auto p = loadFile(*host, dat.bytes, context)) return p;
        out = &dats.emplace(number, std::move(dat)).first->second;
        return std::nullopt;
    };

    const std::size_t entries = idx.size() / kIndexEntrySize;
    IndexEntry previous;
    for (std::size_t e = 0; e < entries; ++e) {
        const IndexEntry entry = decodeEntry(idx, e);
        const std::string label = entryLabel(idxName, e, entry);
        // Area 65535 gets its own message, before any farea.dat lookup.
        if (entry.area == kDeletedArea) {
            return fault(label + ": the area number 65535 marks a deleted entry");
        }
        // When farea.dat could not be read to its end, the message gives the reason reading
        // stopped instead of the record count.
        if (entry.area >= farea.areas.size()) {
            return fault(label + ": " + fareaName + " holds no record " +
                         std::to_string(entry.area) + " (" +
                         (farea.damage.empty()
                              ? "it holds " + std::to_string(farea.areas.size()) + " records"
                              : "reading stopped: " + farea.damage) +
                         ")");
        }
        const AreaRecord& area = farea.areas[entry.area];
        if (area.notAnArea()) {
            char text[48];
            std::snprintf(text, sizeof text, " is not a file area (flags 0x%04X)", area.flags);
            return fault(label + ": record " + std::to_string(entry.area) + " of " + fareaName +
                         text);
        }
        areasSeen.insert(entry.area);
        std::optional<std::string> ownList = area.heapString(area.listOffset);
        // An area with the kAreaTypeCd flag and a list path that is present but empty has no .DAT
        // to look in. Its entries are still counted and order-checked. A list offset outside the
        // heap is not index-only, so areaDat reports it.
        const bool indexOnly = (area.flags & kAreaTypeCd) != 0 && ownList && ownList->empty();
        if (!indexOnly) {
            const AreaDat* dat = nullptr;
            if (auto p = areaDat(entry.area, area, dat)) return p;
            const std::size_t records = dat->bytes.size() / kFileRecordSize;
            if (entry.record >= records) {
                return fault(label + ": points past the end of " + dat->name + " (" +
                             std::to_string(records) + " records)");
            }
            const FileRecord record = decodeRecord(dat->bytes, entry.record);
            if (record.name != entry.name) {
                return fault(label + ": the name differs from " + quoted(nameText(record.name)) +
                             " in record " + std::to_string(entry.record) + " of " + dat->name);
            }
        }
        // Unlike checkArea, this check does not look for duplicate entries, mixed areas or records
        // without an entry. It checks only bounds, names and order.
        if (e > 0 && compareEntries(previous, entry) > 0) {
            return fault(label + outOfOrderAfter(e - 1, previous));
        }
        previous = entry;
    }
    if (auto p = checkWhole(idx, kIndexEntrySize, idxName, "entry")) return p;
    summary = {entries, areasSeen.size()};
    return std::nullopt;
}

}  // namespace tarnel::inspect
