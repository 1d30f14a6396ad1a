// The text lists callers download and read offline (ALLFILES.TXT, NEWFILES.TXT):
// CP437 with CR LF line ends, no line longer than 79 columns.
//
//   Title
//   All files on 2026-12-12
//
//   =============================================================================
//   GAMES: Games for DOS
//   3 files, 12,345 bytes
//   -----------------------------------------------------------------------------
//   CHESS.TXT          4096 2024-03-01 Chess problems for long winter evenings,
//                                      wrapped under the description column.
//   MAZE.TXT        offline 2024-03-01 Notes on a maze generator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "publish/published_area.h"

namespace tarnel::publish {

inline constexpr std::size_t kListWidth = 79;
inline constexpr std::size_t kSizeColumn = 13;         // after the 12-column name and a blank
inline constexpr std::size_t kDateColumn = 24;         // after the 10-column size and a blank
inline constexpr std::size_t kDescriptionColumn = 35;  // after the 10-column date and a blank

// A calendar date, compared as a day count.
struct CalendarDay {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Days since 1970-01-01.
    long dayNumber() const;
    std::string iso() const;  // YYYY-MM-DD
    static CalendarDay fromDayNumber(long days);
    static CalendarDay fromStamp(DosStamp stamp);  // the stamp's date word
    static CalendarDay today();                    // local time
};

// Which files a list takes: all, or those dated in the `days` calendar days that
// end with `today` (today included).
struct ListWindow {
    unsigned days = 0;  // 0: every file
    CalendarDay today;
    bool takes(const PublishedFile& file) const;
};

// 1,234,567
std::string groupedNumber(std::uint64_t value);

// The lines of one entry, each ended by CR LF.
std::string formatEntry(const PublishedFile& file);

class TextList {
  public:
    using Sink = std::function<void(std::string_view)>;

    // `title` is CP437 already. Writes the heading.
    TextList(Sink sink, std::string_view title, ListWindow window);

    // Writes an area: every file the window takes. With a window, areas without
    // such a file are left out.
    void addArea(const PublishedArea& area);
    // Writes the totals.
    void finish();

  private:
    void line(std::string_view text);

    Sink sink_;
    ListWindow window_;
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t areas_ = 0;
};

}  // namespace tarnel::publish
