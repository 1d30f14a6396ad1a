// The compiled files of the area being compiled: the .DAT of 64-byte records, the
// .DMP of the texts they point to, and at the end the area's .IDX. One AreaOutput
// serves every area of a run in turn: openArea, addFile per file, closeArea.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compile/file_record.h"
#include "index/index_accumulator.h"
#include "platform/dos_fs.h"
#include "support/dos_date.h"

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

class AreaOutput {
  public:
    // The run's index takes every file added; with uniqueLineDmp the line feeds of
    // the .DMP texts are stored as blanks.
    AreaOutput(IndexAccumulator& index, bool uniqueLineDmp);
    AreaOutput(const AreaOutput&) = delete;
    AreaOutput& operator=(const AreaOutput&) = delete;

    // Starts an area whose list is at listPath; its files take the list's path with
    // the extension .DAT, .DMP and .IDX. Gives
    //   -2  the list's folder is not a directory, or the list path (or the path of
    //       its .DAT) is longer than 143 characters: nothing changed;
    //    0  files created, or indexOnly: the area is indexed without files;
    //    2  the list's folder is not writable: indexed without files;
    //    3  the .DAT could not be created: indexed without files;
    //   -3  the .DMP could not be created or its header written (the files created
    //       stay as they are); or the area number is 65535, which no real area has:
    //       nothing is created and addFile refuses every file.
    // Every status but -2 is followed by addFile per file and closeArea.
    int openArea(std::uint16_t areaNumber, std::string_view listPath, bool indexOnly);

    // Appends one file: when the files are written, its texts to the .DMP (the
    // description, the directory when given, the area text) and its record to the
    // .DAT; in every case its index entry, numbered by its position in the area.
    // -1 when a write failed (the texts written so far stay in the .DMP), and with
    // nothing written when the area already holds 65535 files or a text is longer
    // than 65534 bytes; a refused file gets no index entry and no record number.
    int addFile(std::string_view name, std::uint16_t flags, DosStamp modified, DosStamp created,
                std::uint32_t size, std::string_view description,
                std::optional<std::string_view> directory, std::string_view areaText);

    // Appends one text to the .DMP (a 16-bit length L = size + 1, the bytes, a NUL)
    // and gives the offset at which it starts. -1 when the write failed or the text
    // is longer than 65534 bytes (then nothing is written).
    int writeString(std::string_view text, std::uint32_t& offset);

    // Ends the area: closes the .DMP and the .DAT and writes the area's .IDX (also
    // when a close failed). 0, or non-zero when a close or the .IDX failed; 0 at
    // once for an area whose files are not written.
    int closeArea();

    bool writing() const { return writing_; }
    std::uint16_t areaNumber() const { return areaNumber_; }
    // Files indexed so far in this area: the record number of the next file.
    std::uint32_t recordCount() const { return recordCount_; }

  private:
    IndexAccumulator& index_;
    bool uniqueLineDmp_;

    std::uint16_t areaNumber_ = 0;
    bool writing_ = false;
    std::string listPath_;  // kept for the .IDX at close; set only when writing
    platform::Stream dat_;
    platform::Stream dmp_;
    std::uint32_t recordCount_ = 0;
    std::uint32_t dmpOffset_ = 0;
    std::uint32_t indexStart_ = 0;  // the area's first position in the index
};

}  // namespace tarnel
