// One area of the compiled file base as the board offers it: the records of its
// .DAT with their texts from the .DMP, read through the compiler's own record
// decoding, so that what is published is what the board reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_area_reader.h"
#include "support/dos_date.h"

namespace tarnel::publish {

struct PublishedFile {
    std::string name;         // as stored: upper case, at most 12 characters
    std::uint32_t size = 0;   // bytes; 0 when offline
    bool offline = false;     // the board marks the file as not found on disk
    DosStamp modified;        // empty when there is no date
    std::string description;  // CP437 bytes as stored, lines joined by line feeds
};

struct PublishedArea {
    enum class State {
        Files,       // the compiled files were read (maybe no file in them)
        NoFiles,     // the area has no compiled files; `note` says why
        Unreadable,  // they exist but cannot be read or are damaged; `problem` says how
    };

    std::uint16_t number = 0;  // position in farea.dat
    std::string name;
    std::string text;  // the area text of farea.dat
    State state = State::Files;
    std::string note;
    std::string problem;
    std::vector<PublishedFile> files;
    std::uint64_t totalBytes = 0;  // of the files that are not offline
    DosStamp newest;               // the latest modification stamp, empty when none
};

// The DOS path of an area's .DAT as the compiler names it: the list's path (the
// explicit one, else FILES.BBS in the download folder) with its extension replaced.
// Empty when the path would not fit a path buffer.
std::string areaDataPath(const FileAreaRecord& record);

// Reads the area's compiled files (both opened denying writers, with retries while
// another process holds them) into `area`, after its number, name and text.
void readArea(const FileAreaRecord& record, std::uint16_t number, PublishedArea& area);

// The same from the bytes of a .DAT and a .DMP, for the tests. False (and
// area.problem set) when they do not hold a sound file base.
bool decodeArea(std::string_view dat, std::string_view dmp, PublishedArea& area);

// Orders stamps by date, then time.
inline bool stampBefore(DosStamp a, DosStamp b) {
    return a.date != b.date ? a.date < b.date : a.time < b.time;
}

}  // namespace tarnel::publish
