// The web pages of the file base: index.html with every area, a search box over a
// compact name index, and one page per area with the table of its files. Pages load
// nothing from elsewhere (inline style, one small inline script that only the
// search needs) and hold UTF-8 text from the lists' CP437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "publish/display_text.h"
#include "publish/published_area.h"
#include "publish/text_list.h"

namespace tarnel::publish {

// Every page this program writes carries this line; only such pages are ever
// removed from the output folder.
inline constexpr std::string_view kGeneratorMark =
    "<meta name=\"generator\" content=\"tarnel-publish\">";
inline constexpr std::string_view kAreaPagePrefix = "area-";
inline constexpr std::string_view kAreaPageSuffix = ".html";

// 12.3 KiB; below 1 KiB the bytes.
std::string readableSize(std::uint64_t bytes);

// Gives each area its page name: "area-" and the name in lower case letters, digits,
// '-' and '_' (other characters become '-'); a name already given (or one with
// nothing usable in it) gets the area number added.
class PageNames {
  public:
    std::string pageFor(std::string_view areaName, std::uint16_t areaNumber);

  private:
    std::vector<std::string> given_;
};

// The page of one area.
// `title` (of the whole board, HTML already) links back to index.html.
std::string areaPage(const PublishedArea& area, std::string_view title, Cp437ToUtf8& convert);

// index.html, built area by area: only the area's summary and its file names are
// kept, never the descriptions.
class IndexPage {
  public:
    // `title` is HTML already.
    IndexPage(std::string title, CalendarDay today, Cp437ToUtf8& convert);
    // `page` is empty for an area without a page of its own.
    void addArea(const PublishedArea& area, std::string_view page);
    std::string finish() const;

  private:
    std::string title_;
    CalendarDay today_;
    Cp437ToUtf8& convert_;
    std::string rows_;
    std::string names_;  // the name index, HTML-escaped
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t areas_ = 0;
};

}  // namespace tarnel::publish
