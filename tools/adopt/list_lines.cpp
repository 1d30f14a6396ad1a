#include "adopt/list_lines.h"

#include <cstdio>

#include "support/dos_date.h"

namespace tarnel::adopt {

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

void cutTrailingBlanks(std::string& text) {
    const std::size_t end = text.find_last_not_of(" \t");
    text.resize(end == std::string::npos ? 0 : end + 1);
}

// A text cut to at most `room` characters, without the blanks the cut leaves at
// its end (the reader would keep them, but trailing blanks go).
std::string fitted(std::string_view text, std::size_t room) {
    std::string out(text.substr(0, room));
    cutTrailingBlanks(out);
    return out;
}

}  // namespace

std::optional<std::string> listNameWord(std::string_view name) {
    if (name.empty() || name.size() > kMaxListName) return std::nullopt;
    bool quote = false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (isControl(byte) || c == '\\' || c == ':') return std::nullopt;
        if (c == ' ' || c == '"') quote = true;
    }
    // A line that begins with these is no entry line; a quote in front makes it one.
    const auto first = static_cast<unsigned char>(name.front());
    if (first >= 0x80 || (name.front() == '-' && name.size() > 1 && name[1] == ' ')) quote = true;
    if (!quote) return std::string(name);
    std::string word = "\"";
    for (const char c : name) {
        if (c == '"') word += '"';
        word += c;
    }
    word += '"';
    return word;
}

std::vector<std::string> descriptionLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        if (!last && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string line(raw);
        for (char& c : line) {
            if (c != '\t' && isControl(static_cast<unsigned char>(c))) c = ' ';
        }
        cutTrailingBlanks(line);
        lines.push_back(std::move(line));
        if (last) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::size_t leading = 0;
    while (leading < lines.size() && lines[leading].empty()) ++leading;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(leading));
    return lines;
}

std::optional<std::string> sizeDateWords(std::uint64_t size, std::uint32_t seconds,
                                         int dateFormat) {
    // The reader takes 4294967295 for a size that does not parse.
    if (size >= 0xFFFFFFFFu) return std::nullopt;
    const DosStamp stamp = secondsToStamp(seconds);
    const unsigned year = 1980u + (stamp.date >> 9);
    const unsigned month = (stamp.date >> 5) & 0x0F;
    const unsigned day = stamp.date & 0x1F;
    if (stamp.empty() || year > 2079) return std::nullopt;  // two-digit years end there
    const unsigned yy = year % 100;
    char date[16];
    switch (dateFormat) {
        case 1:
            std::snprintf(date, sizeof date, "%02u-%02u-%02u", day, month, yy);
            break;
        case 2:
            std::snprintf(date, sizeof date, "%02u-%02u-%02u", yy, month, day);
            break;
        case 3:
            std::snprintf(date, sizeof date, "%02u%02u%02u", yy, month, day);
            break;
        default:
            std::snprintf(date, sizeof date, "%02u-%02u-%02u", month, day, yy);
            break;
    }
    return std::to_string(size) + " " + date;
}

std::vector<std::string> entryLines(std::string_view nameWord, std::string_view sizeDate,
                                    const std::vector<std::string>& description,
                                    ContinuationStyle style) {
    std::string first(nameWord);
    if (!sizeDate.empty()) {
        first += ' ';
        first += sizeDate;
    }
    // Settings the reader gives no meaning of its own are written as their nearest
    // sensible form: a NUL character as no continuation lines, a column below -1 as 0.
    const bool multiLine = style.column != -1 && style.character != '\0';
    const int column = style.column < 0 ? 0 : style.column;

    std::vector<std::string> lines;
    if (!multiLine) {
        std::string joined;
        for (const std::string& line : description) {
            if (line.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += line;
        }
        const std::size_t start = joined.find_first_not_of(" \t");
        if (start != std::string::npos && joined[start] != '/') {
            const std::size_t room = kMaxListLine - first.size() - 1;
            const std::string text = fitted(std::string_view(joined).substr(start), room);
            if (!text.empty()) first += ' ' + text;
        }
        lines.push_back(std::move(first));
        return lines;
    }

    std::string prefix;
    if (style.character == ' ') {
        prefix.assign(static_cast<std::size_t>(column), ' ');
    } else {
        prefix.assign(column == 0 ? 0 : static_cast<std::size_t>(column), ' ');
        prefix += style.character;
    }

    std::size_t used = 0;  // characters of the description the reader will hold
    std::size_t next = 0;
    if (!description.empty()) {
        const std::string& line = description.front();
        const std::size_t start = line.find_first_not_of(" \t");
        // The reader skips the blanks before the description and takes a word that
        // begins with a slash for flags: such a first line goes below instead.
        if (start != std::string::npos && line[start] != '/') {
            const std::string text =
                fitted(std::string_view(line).substr(start), kMaxListLine - first.size() - 1);
            first += ' ' + text;
            used = text.size();
            next = 1;
        }
    }
    lines.push_back(std::move(first));

    for (; next < description.size(); ++next) {
        // Past 2046 characters the reader adds nothing, not even the line feed.
        if (used >= kMaxDescription - 1) break;
        if (used > 0) ++used;  // the line feed that joins the line to what is there
        std::string line = prefix;
        const std::size_t room = std::min(kMaxListLine - line.size() - 1, kMaxDescription - used);
        const std::string text = fitted(description[next], room);
        if (!text.empty()) {
            if (style.character != ' ') line += ' ';
            line += text;
            used += text.size();
        } else if (style.character == ' ') {
            line.clear();  // an empty line continues under the column rule
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace tarnel::adopt
