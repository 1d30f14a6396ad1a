// The reader of an area's FILES.BBS list: one file entry at a time, with its
// continuation lines joined into the description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_fs.h"

namespace tarnel {

// Bits of FileEntry::flags that the reader sets.
namespace EntryFlags {
inline constexpr std::uint16_t Listed = 0x0001;     // every entry
inline constexpr std::uint16_t FreeTime = 0x0010;   // a flag word holds the letter t
inline constexpr std::uint16_t FreeBytes = 0x0020;  // a flag word holds the letter b
}  // namespace EntryFlags

// listSize of an entry read from a list that carries no size-and-date pairs.
inline constexpr std::uint32_t kNoListSize = 0xFFFFFFFFu;

// Bytes of a list read at a time.
inline constexpr std::size_t kListReadBytes = std::size_t{64} << 10;

// One entry of a list. The reader reserves the strings' capacity on its first use
// of the entry and then only assigns within it, so an entry kept for a whole list
// costs no allocation per entry.
struct FileEntry {
    std::string name;         // first word of the line; may carry a drive or directory
    std::string description;  // rest of the line, continuation texts joined by '\n'
    std::uint16_t flags = 0;
    std::uint32_t listDate = 0;  // seconds since 1970 of the line's date; 0 without a pair
    std::uint32_t listSize = 0;  // the line's size; 0 without a pair; kNoListSize without pairs
};

// An entry as it is used: its texts are views, of a FileEntry or of entries kept
// elsewhere, valid while those stay as they are.
struct EntryView {
    std::string_view name;
    std::string_view description;
    std::uint16_t flags = 0;
    std::uint32_t listDate = 0;
    std::uint32_t listSize = 0;
};

inline EntryView viewOf(const FileEntry& entry) {
    return {entry.name, entry.description, entry.flags, entry.listDate, entry.listSize};
}

// Reads one FILES.BBS list in one pass, with one line of look-ahead.
class FilesBbsReader {
  public:
    // Size settings count bytes with the terminator, as buffers of that size would:
    // names keep nameSize - 1 characters, descriptions descriptionSize - 1, lines
    // lineSize - 1 (sizes below 1 count as 1, a line size below 2 as 2).
    //
    // listPath gets "Files.Bbs" appended when its name part is empty (an empty path,
    // or one ending in a backslash or a drive colon). A resulting path longer than 143
    // characters is refused: the list is then never opened.
    //
    // continuationChar ' ' selects the column rule, any other byte the character
    // rule; continuationColumn -1 means the list has no continuation lines. Two
    // settings have no use of their own and are kept from reading outside a line:
    // - a column below -1 under the column rule makes every line a continuation line
    //   whose text is the whole line, as column 0 does;
    // - a NUL character matches where the line ends, so a line of blanks and tabs
    //   only (at least one of them, unless the column is 0) is a continuation line
    //   with an empty text.
    //
    // dateFormat -1: the lines carry no size-and-date pair. Otherwise the pairs are
    // read with that date format when it is 0 to 3, with the default format else.
    FilesBbsReader(std::string_view listPath, int nameSize, int descriptionSize, int lineSize,
                   char continuationChar, int continuationColumn, std::int16_t dateFormat);
    ~FilesBbsReader() = default;
    FilesBbsReader(const FilesBbsReader&) = delete;
    FilesBbsReader& operator=(const FilesBbsReader&) = delete;

    // Fills `entry` with the next entry of the list. The call with firstCall set
    // opens the list (with up to 20 retries while another process holds it) and
    // starts from its beginning. Returns 0 for an entry, 1 at the end of the list
    // (a read error included), -1 when the list is not open. After a result other
    // than 0 the entry holds nothing of use.
    int nextEntry(FileEntry& entry, bool firstCall);

    // Retries of the open while another process holds the list (20 unless set).
    void setOpenRetries(int retries) { openRetries_ = retries; }

    // True when reading the open list failed (the end it met was not the list's).
    bool readFailed() const { return stream_.error(); }

    // The path the reader opens, "Files.Bbs" appended where needed.
    const std::string& listPath() const { return listPath_; }

  private:
    bool open();
    bool getLine();
    void parseEntryLine(FileEntry& entry);
    void readContinuationLines(FileEntry& entry);

    std::string listPath_;
    bool pathRefused_ = false;
    std::size_t nameLimit_;
    std::size_t descriptionLimit_;
    char continuationChar_;
    int continuationColumn_;
    std::int16_t dateFormat_;
    int openRetries_;

    platform::Stream stream_;
    std::vector<char> line_;      // the current line, NUL-terminated
    std::vector<char> nameWord_;  // the name as extractWord stores it
    bool pendingLine_ = false;    // line_ holds a line read ahead for the next call
    bool ended_ = false;          // the end of the list has been met
};

}  // namespace tarnel
