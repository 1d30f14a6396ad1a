#include "filelist/files_bbs_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "filelist/date_text.h"
#include "filelist/word.h"
#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {

namespace {

inline constexpr std::string_view kDefaultListName = "Files.Bbs";
inline constexpr int kOpenRetries = 20;
inline constexpr std::int16_t kNoPairs = -1;
inline constexpr int kNoContinuation = -1;

// Size, date and flag words keep 9 characters, as in a 10-byte buffer.
inline constexpr std::size_t kShortWordSize = 10;
using ShortWord = std::array<char, kShortWordSize>;

constexpr bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The size word as the standard unsigned decimal conversion reads it on a system
// whose unsigned long has 32 bits: white space, one sign, digits, a minus sign
// negating modulo 2^32, an overflow giving 4294967295. The word counts as a size
// when the conversion uses all of it and the result is not 4294967295; an empty
// word is the size 0.
std::optional<std::uint32_t> parseSizeWord(std::string_view word) {
    // Nearly every size is a few plain digits, which cannot reach 4294967295.
    if (!word.empty() && word.size() <= 9) {
        std::uint32_t value = 0;
        std::size_t i = 0;
        for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
            value = value * 10 + static_cast<unsigned>(word[i] - '0');
        }
        if (i == word.size()) return value;
    }
    std::size_t pos = 0;
    while (pos < word.size() && isScanSpace(word[pos])) ++pos;
    bool negative = false;
    if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) {
        negative = word[pos] == '-';
        ++pos;
    }
    const std::size_t firstDigit = pos;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; pos < word.size() && word[pos] >= '0' && word[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + static_cast<unsigned>(word[pos] - '0');
        if (magnitude > 0xFFFFFFFFu) {
            overflow = true;
            magnitude = 0xFFFFFFFFu;
        }
    }
    // Without digits nothing is converted and the end stays at the word's start.
    if (pos == firstDigit) return word.empty() ? std::optional<std::uint32_t>(0) : std::nullopt;
    if (pos != word.size()) return std::nullopt;
    std::uint32_t value = static_cast<std::uint32_t>(magnitude);
    if (!overflow && negative) value = 0u - value;
    if (overflow || value == 0xFFFFFFFFu) return std::nullopt;
    return value;
}

// Lines that are not entries: empty, beginning with a blank, a tab or a byte of 0x80
// and above, or with a minus sign and a blank or tab.
bool isEntryLine(const char* line) {
    const auto first = static_cast<unsigned char>(line[0]);
    if (first == '\0' || first == ' ' || first == '\t' || first >= 0x80) return false;
    if (first == '-' && (line[1] == ' ' || line[1] == '\t')) return false;
    return true;
}

constexpr std::size_t limitOf(int bufferSize) {
    return bufferSize > 1 ? static_cast<std::size_t>(bufferSize) - 1 : 0;
}

}  // namespace

FilesBbsReader::FilesBbsReader(std::string_view listPath, int nameSize, int descriptionSize,
                               int lineSize, char continuationChar, int continuationColumn,
                               std::int16_t dateFormat)
    : listPath_(listPath),
      nameLimit_(limitOf(nameSize)),
      descriptionLimit_(limitOf(descriptionSize)),
      continuationChar_(continuationChar),
      continuationColumn_(continuationColumn),
      dateFormat_(dateFormat),
      openRetries_(kOpenRetries),
      line_(static_cast<std::size_t>(std::max(lineSize, 2)), '\0'),
      nameWord_(nameLimit_ + 1, '\0') {
    if (namePart(listPath_) == listPath_.size()) listPath_ += kDefaultListName;
    pathRefused_ = listPath_.size() > kMaxPathLength;
}

bool FilesBbsReader::open() {
    pendingLine_ = false;
    ended_ = false;
    line_[0] = '\0';
    stream_ = platform::Stream();
    if (pathRefused_) return false;
    // A list is read whole, mostly in one or two reads.
    stream_ = openSharedStream(listPath_, StreamMode::ReadText, ShareMode::DenyNone, openRetries_,
                               kListReadBytes);
    return stream_.isOpen();
}

bool FilesBbsReader::getLine() {
    if (pendingLine_) {
        pendingLine_ = false;
        return true;
    }
    // Once met, the end stays: a Ctrl-Z at the start of a line ends the list even
    // when more bytes follow it.
    if (ended_) return false;
    if (!readLine(std::span<char>(line_), stream_)) {
        ended_ = true;
        return false;
    }
    return true;
}

int FilesBbsReader::nextEntry(FileEntry& entry, bool firstCall) {
    if (entry.name.capacity() < nameLimit_) entry.name.reserve(nameLimit_);
    if (entry.description.capacity() < descriptionLimit_) {
        entry.description.reserve(descriptionLimit_);
    }
    for (;;) {
        entry.flags = 0;
        entry.listDate = 0;
        entry.listSize = kNoListSize;
        if (firstCall) {
            firstCall = false;
            if (!open()) return -1;
        }
        if (!stream_.isOpen()) return -1;
        if (!getLine()) return 1;
        if (!isEntryLine(line_.data())) continue;

        parseEntryLine(entry);
        if (continuationColumn_ != kNoContinuation) readContinuationLines(entry);
        return 0;
    }
}

void FilesBbsReader::parseEntryLine(FileEntry& entry) {
    const char* cursor = line_.data();

    entry.name.assign(takeWord(cursor, std::span<char>(nameWord_)));

    if (dateFormat_ != kNoPairs) {
        const int format = dateFormat_ >= 0 && dateFormat_ <= 3 ? dateFormat_ : DateFormat::Default;
        const char* pairCursor = cursor;
        ShortWord a;
        ShortWord b;
        const std::string_view wordA = takeWord(pairCursor, a);
        const std::string_view wordB = takeWord(pairCursor, b);

        std::uint32_t date = parseDateText(wordA, format);
        std::optional<std::uint32_t> size;
        if (date != 0) {
            size = parseSizeWord(wordB);
        } else if ((date = parseDateText(wordB, format)) != 0) {
            size = parseSizeWord(wordA);
        }
        if (size) {
            entry.listDate = date;
            entry.listSize = *size;
            cursor = pairCursor;
        } else {
            entry.listDate = 0;
            entry.listSize = 0;
        }
    }

    std::uint16_t flags = EntryFlags::Listed;
    while (*cursor == '/') {
        ShortWord store;
        for (const char c : takeWord(cursor, store)) {
            if (c == 't' || c == 'T') flags |= EntryFlags::FreeTime;
            if (c == 'b' || c == 'B') flags |= EntryFlags::FreeBytes;
        }
    }
    entry.flags = flags;

    const std::size_t rest = std::strlen(cursor);
    entry.description.assign(cursor, std::min(rest, descriptionLimit_));
}

void FilesBbsReader::readContinuationLines(FileEntry& entry) {
    const bool columnRule = continuationChar_ == ' ';
    for (;;) {
        // At the end of the list the end stays recorded, and the next call returns 1.
        if (!getLine()) return;

        const char* line = line_.data();
        std::size_t blanks = 0;
        while (line[blanks] == ' ' || line[blanks] == '\t') ++blanks;

        const char* text = nullptr;
        if (columnRule) {
            const bool allBlank = line[blanks] == '\0';
            if (allBlank) {
                text = line + blanks;  // empty, however many blanks there are
            } else if (continuationColumn_ < 0) {
                text = line;  // below -1: every line continues, as with column 0
            } else if (blanks >= static_cast<std::size_t>(continuationColumn_)) {
                text = line + continuationColumn_;
            }
        } else if (line[blanks] == continuationChar_ && (blanks >= 1 || continuationColumn_ == 0)) {
            text = line + blanks;
            // A NUL character matched the line's end: there is nothing behind it.
            if (*text != '\0') {
                ++text;
                if (*text == ' ') ++text;
            }
        }
        if (text == nullptr) {
            pendingLine_ = true;
            return;
        }

        std::string& description = entry.description;
        if (description.size() + 1 >= descriptionLimit_) continue;  // full: consume only
        if (!description.empty()) description.push_back('\n');
        const std::size_t room = descriptionLimit_ - description.size();
        description.append(text, std::min(std::strlen(text), room));
    }
}

}  // namespace tarnel
