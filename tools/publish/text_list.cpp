/*
 * Formats the plain-text lists: a TextList writes its title and date line when made, one section
 * per area through addArea and a total through finish, each line ended by CR LF and handed to the
 * sink. ListWindow decides which files a list takes. formatEntry lays out one file as name, size
 * and date columns followed by its wrapped description. CalendarDay converts between DOS date
 * stamps, day numbers counted from 1970-01-01 and ISO text.
 */
#include "publish/text_list.h"

#include <chrono>
#include <ctime>

#include "publish/display_text.h"

namespace tarnel::publish {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kDescriptionWidth = kListWidth - kDescriptionColumn;

// The text cut into pieces of at most `width` columns, at the last blank inside the
// width where there is one; blanks at a break are dropped.
std::vector<std::string_view> wrap(std::string_view text, std::size_t width) {
    // Trailing blanks are trimmed first; the cut is at the last blank at or before `width`, else a
    // hard cut. At width 10, "aaaa bbbbbbbb" gives "aaaa" and "bbbbbbbb"; at width 5,
    // "abcdefghijkl" gives "abcde", "fghij" and "kl". Empty text gives one empty piece.
    std::vector<std::string_view> pieces;
    while (true) {
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        if (text.size() <= width) {
            pieces.push_back(text);
            return pieces;
        }
        std::size_t cut = text.rfind(' ', width);
        std::size_t next = cut;
        if (cut == std::string_view::npos || cut == 0) {
            cut = width;
            next = width;
        }
        std::string_view piece = text.substr(0, cut);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        pieces.push_back(piece);
        text.remove_prefix(next);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        if (text.empty()) return pieces;
    }
}

std::string padRight(std::string_view text, std::size_t width) {
    // Longer text is cut to the width.
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::string padLeft(std::string_view text, std::size_t width) {
    // Longer text is kept whole, pushing the columns after it to the right.
    std::string out(text.size() < width ? width - text.size() : 0, ' ');
    out += text;
    return out;
}

}  // namespace

long CalendarDay::dayNumber() const {
    using namespace std::chrono;
    // Days since 1970-01-01 through sys_days: 1970-01-02 gives 1.
    return sys_days{
        year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}}
        .time_since_epoch()
        .count();
}

CalendarDay CalendarDay::fromDayNumber(long days) {
    using namespace std::chrono;
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    return CalendarDay{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day())};
}

CalendarDay CalendarDay::fromStamp(DosStamp stamp) {
    // DOS date bits: the year from 1980 in bits 9 to 15, the month in bits 5 to 8, the day in bits
    // 0 to 4; nothing is checked.
    return CalendarDay{1980 + (stamp.date >> 9), (stamp.date >> 5) & 0x0Fu, stamp.date & 0x1Fu};
}

CalendarDay CalendarDay::today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return CalendarDay{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday)};
}

std::string CalendarDay::iso() const {
    char text[16];
    // Room for "YYYY-MM-DD" and its terminator.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, day);
    return text;
}

// With days 0 every file is taken, undated ones too; otherwise only dated files from the last
// `days` days up to today. With 7 days and today T, days T-6 to T pass and later dates do not.
bool ListWindow::takes(const PublishedFile& file) const {
    if (days == 0) return true;
    if (file.modified.date == 0) return false;
    const long day = CalendarDay::fromStamp(file.modified).dayNumber();
    const long last = today.dayNumber();
    return day <= last && day > last - static_cast<long>(days);
}

std::string groupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma before each group of three digits counted from the right: 1234567 gives
        // "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string formatEntry(const PublishedFile& file) {
    // The size column shows "offline" right-aligned for offline files, and the date column stays
    // blank when there is no date.
    std::string head = padRight(stripCodes(file.name), kSizeColumn - 1) + ' ';
    head += padLeft(file.offline ? "offline" : std::to_string(file.size),
                    kDateColumn - kSizeColumn - 1);
    head += ' ';
    head += padRight(file.modified.date != 0 ? CalendarDay::fromStamp(file.modified).iso() : "",
                     kDescriptionColumn - kDateColumn - 1);
    head += ' ';

    std::vector<std::string_view> pieces;
    const std::string description = stripCodes(file.description);
    std::string_view rest = description;
    // Each line of the description is wrapped on its own, so its line feeds are kept as breaks.
    while (true) {
        const std::size_t end = rest.find('\n');
        for (std::string_view piece : wrap(rest.substr(0, end), kDescriptionWidth)) {
            pieces.push_back(piece);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // Blank lines at the end of a description add nothing.
    while (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();

    std::string out = head;
    out += pieces.front();
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += kCrLf;
    const std::string indent(kDescriptionColumn, ' ');
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // Blank lines inside a description are written as bare CR LF, without indent.
        if (!pieces[i].empty()) {
            out += indent;
            out += pieces[i];
        }
        out += kCrLf;
    }
    return out;
}

TextList::TextList(Sink sink, std::string_view title, ListWindow window)
    : sink_(std::move(sink)), window_(window) {
    const std::string heading = stripCodes(title);
    for (std::string_view piece : wrap(heading, kListWidth)) line(piece);
    if (window_.days == 0) {
        line("All files on " + window_.today.iso());
    } else {
        // The first day matches ListWindow::takes: with 1 day the range is today alone.
        const CalendarDay first =
            CalendarDay::fromDayNumber(window_.today.dayNumber() - window_.days + 1);
        line("New files from " + first.iso() + " to " + window_.today.iso());
    }
}

void TextList::line(std::string_view text) {
    sink_(text);
    sink_(kCrLf);
}

void TextList::addArea(const PublishedArea& area) {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    // Counts and bytes are taken over the window's files only; offline files hold size 0.
    for (const PublishedFile& file : area.files) {
        if (!window_.takes(file)) continue;
        ++count;
        bytes += file.size;
    }
    // NEWFILES.TXT leaves out areas with nothing new; ALLFILES.TXT shows every area, empty ones
    // too.
    if (window_.days != 0 && count == 0) return;

    line("");
    line(std::string(kListWidth - 1, '='));
    std::string heading = stripCodes(area.name);
    const std::string text = stripCodes(area.text);
    if (!text.empty()) heading += ": " + text;
    for (std::string_view piece : wrap(heading, kListWidth)) line(piece);
    if (area.state == PublishedArea::State::Files) {
        line(groupedNumber(count) + (count == 1 ? " file, " : " files, ") + groupedNumber(bytes) +
             " bytes");
    } else {
        line(area.state == PublishedArea::State::NoFiles ? area.note
                                                         : "The list of this area cannot be read.");
    }
    line(std::string(kListWidth - 1, '-'));
    for (const PublishedFile& file : area.files) {
        if (window_.takes(file)) sink_(formatEntry(file));
    }
    // Only areas actually written count towards the total.
    ++areas_;
    files_ += count;
    bytes_ += bytes;
}

void TextList::finish() {
    line("");
    line(std::string(kListWidth - 1, '='));
    line("Total: " + groupedNumber(files_) + (files_ == 1 ? " file, " : " files, ") +
         groupedNumber(bytes_) + " bytes in " + groupedNumber(areas_) +
         (areas_ == 1 ? " area" : " areas"));
}

}  // namespace tarnel::publish
