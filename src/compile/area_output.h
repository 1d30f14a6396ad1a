// The compiled files of the area being compiled: the .DAT of 64-byte records, the
// .DMP of the texts they point to, and at the end the area's .IDX. One AreaOutput
// serves every area of a run in turn: openArea, addFile per file, closeArea.
//
// An area is replaced as a whole or not at all: its three files are held from
// openArea on and their new bytes made complete beside them before the first one
// moves; then they move in the order .DMP, .DAT, .IDX, so that an .IDX as new as its
// list always means a whole area. An area that fails keeps its three old files and,
// in the global indexes, its old entries (discardArea).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/area_status.h"
#include "compile/file_record.h"
#include "index/index_accumulator.h"
#include "support/dos_date.h"
#include "support/file_replacement.h"

namespace tarnel {

// A .DMP text is stored behind a 16-bit length L = text length + 1.
inline constexpr std::size_t kMaxDmpTextLength = 65534;

// The .DMP begins with this many zero bytes, so no text starts at offset 0.
inline constexpr std::uint32_t kDmpHeaderSize = 3;

// Record numbers are 16-bit: an area holds at most this many files (0 to 65534).
inline constexpr std::uint32_t kMaxAreaFiles = 65535;

// Retries of the .DAT and .DMP creation (one second apart, only while another
// process holds the file).
inline constexpr int kAreaFileOpenRetries = 15;

// One file of a list as its area's lookup mode found it: what goes into its record,
// its texts and its index entry.
struct ResolvedFile {
    std::string_view name{};                      // the bare name, without its folder
    std::optional<std::string_view> directory{};  // the folder the list gave it, if any
    std::uint16_t flags = 0;
    DosStamp modified{};
    DosStamp created{};
    std::uint32_t size = 0;
    std::string_view description{};
};

class AreaOutput {
  public:
    // The run's index takes every file added; with uniqueLineDmp the line feeds of
    // the .DMP texts are stored as blanks.
    AreaOutput(IndexAccumulator& index, bool uniqueLineDmp);
    AreaOutput(const AreaOutput&) = delete;
    AreaOutput& operator=(const AreaOutput&) = delete;

    // Starts an area whose list is at listPath; its files take the list's path with
    // the extension .DAT, .DMP and .IDX. Gives
    //   ListDirNotFound  the list's folder is not a directory, or the list path (or
    //                    the path of its .DAT) is longer than 143 characters: nothing
    //                    changed;
    //   Ok               files created, or indexOnly: the area is indexed without files;
    //   ReadOnly         the list's folder is not writable: indexed without files;
    //   WriteProtected   the .DAT is read-only or held by another process beyond its
    //                    retries: indexed without files;
    //   Error            the .DAT, .DMP or .IDX could not be held for another reason
    //                    (fault() says why); or the area number is 65535, which no
    //                    real area has: addFile refuses every file. Nothing is changed
    //                    on disk.
    // Every status but ListDirNotFound is followed by addFile per file and closeArea.
    AreaStatus openArea(std::uint16_t areaNumber, std::string_view listPath, bool indexOnly);

    // Appends one file: when the files are written, its texts to the .DMP (the
    // description, the directory when given, the area text) and its record to the
    // .DAT; in every case its index entry, numbered by its position in the area.
    // -1 when a write failed (the texts written so far stay in the .DMP), and with
    // nothing written when the area already holds 65535 files or a text is longer
    // than 65534 bytes; a refused file gets no index entry and no record number.
    int addFile(const ResolvedFile& file, std::string_view areaText);

    // Appends one text to the .DMP (a 16-bit length L = size + 1, the bytes, a NUL)
    // and gives the offset at which it starts. -1 when the write failed or the text
    // is longer than 65534 bytes (then nothing is written).
    int writeString(std::string_view text, std::uint32_t& offset);

    // Ends the area: completes the .DMP, the .DAT and the area's .IDX beside the old
    // ones and moves them over them in that order. 0, or non-zero when any of them
    // failed (fault() says why): then no file of the area has changed, and its new
    // index entries are taken back as by discardArea. 0 at once for an area whose
    // files are not written.
    int closeArea();

    // Drops the area in work: its files (if written) stay as they were, its index
    // entries of this run are taken back and the global indexes keep its old ones.
    void discardArea();

    // Why the last openArea or closeArea failed.
    const FileFault& fault() const { return fault_; }
    // True when a closeArea failed after some of the area's files had moved (a move
    // refused by the system after all three were complete): the area is mixed until
    // a later run compiles it again.
    bool partlyMoved() const { return partlyMoved_; }

    bool writing() const { return writing_; }
    std::uint16_t areaNumber() const { return areaNumber_; }
    // Files indexed so far in this area: the record number of the next file.
    std::uint32_t recordCount() const { return recordCount_; }

  private:
    // A stored text takes its length (2 bytes) and a NUL beside its bytes.
    static constexpr std::size_t kDmpTextOverhead = 3;

    // Puts one text as the .DMP stores it at `at` (room for it checked by the caller)
    // and gives the bytes it took.
    std::size_t putText(char* at, std::string_view text) const;

    IndexAccumulator& index_;
    bool uniqueLineDmp_;
    std::vector<char> texts_;  // one file's texts, gathered for one write; grows as needed

    std::uint16_t areaNumber_ = 0;
    bool writing_ = false;
    std::string listPath_;  // kept for the .IDX at close; set only when writing
    FileReplacement dat_;
    FileReplacement dmp_;
    FileReplacement idx_;
    FileFault fault_;
    bool partlyMoved_ = false;
    std::uint32_t recordCount_ = 0;
    std::uint32_t dmpOffset_ = 0;
    std::uint32_t indexStart_ = 0;  // the area's first position in the index
};

}  // namespace tarnel
