/*
 * Builds the HTML file-base pages from the published areas: one page per area with a table of its
 * files, and index.html assembled by IndexPage area by area and emitted by finish(). Every piece
 * of CP437 text from the base is stripped of codes, converted to UTF-8 and then HTML-escaped.
 * PageNames hands out distinct page file names. On the index, a compact name index, in which each
 * name is stored as the length it shares with the name before plus the rest, is searched by the
 * inline script. Each search hit links to a row id "rN", which the area page gives its N-th file.
 */
#include "publish/web_pages.h"

#include <algorithm>
#include <cstdio>

namespace tarnel::publish {
namespace {

// On screens up to 40em wide the tables turn into stacked blocks, each cell labelled from its
// data-l attribute and hidden when empty. tr:target highlights the row a search hit jumps to via
// "#rN".
constexpr std::string_view kStyle = R"(<style>
:root{color-scheme:light dark;--line:#8884;--dim:#777;--hi:#fd4a}
body{font:16px/1.45 system-ui,sans-serif;margin:0 auto;padding:1em;max-width:72em}
h1{font-size:1.5em;margin:.2em 0}
p.sub{margin:.2em 0;color:var(--dim)}
a{color:inherit}
table{border-collapse:collapse;width:100%;margin-top:1em}
th,td{text-align:left;vertical-align:top;padding:.35em .5em;border-bottom:1px solid var(--line)}
th{position:sticky;top:0;background:Canvas}
td.n,th.n{text-align:right;white-space:nowrap}
td.f{font-family:ui-monospace,monospace;white-space:nowrap}
td.d{white-space:pre-wrap;font-family:ui-monospace,monospace;font-size:.9em}
tr:target{background:var(--hi)}
.off{color:var(--dim)}
.note{color:var(--dim);font-style:italic}
form{display:flex;gap:.5em;flex-wrap:wrap;margin:1em 0}
input{font:inherit;flex:1 1 14em;padding:.4em}
button{font:inherit;padding:.4em 1em}
#results ol{padding-left:1.5em}
@media (max-width:40em){
 thead{display:none}
 table,tbody,tr,td{display:block;width:auto}
 tr{border-bottom:1px solid var(--line);padding:.4em 0}
 td{border:0;padding:.1em 0}
 td.n{text-align:left}
 td[data-l]{display:inline-block;margin-right:1.2em}
 td[data-l]::before{content:attr(data-l) ": ";color:var(--dim)}
 td[data-l]:empty{display:none}
 td.f,table.areas td:first-child{font-weight:600}
}
</style>
)";

// The search: reads ?q= (or #q=), finds names in the name index (one line per
// area: page, tab, area name, then the names, each as one character giving how
// many leading characters it shares with the name before it and the rest).
constexpr std::string_view kScript = R"(<script>
(function(){
var f=document.getElementById('search'),i=document.getElementById('q'),out=document.getElementById('results');
function pattern(q){
 q=q.trim().toUpperCase();if(!q)return null;
 if(/[*?]/.test(q)){var r=q.replace(/[.+^${}()|[\]\\]/g,'\\$&').replace(/\*/g,'.*').replace(/\?/g,'.');return new RegExp('^'+r+'$');}
 return {test:function(n){return n.indexOf(q)>=0;}};
}
function find(q){
 var p=pattern(q);if(!p)return;
 var lines=document.getElementById('names').textContent.split('\n'),hits=[],total=0;
 for(var a=0;a<lines.length;a++){
  var t=lines[a].split('\t');if(t.length<3)continue;
  var prev='';
  for(var k=2;k<t.length;k++){
   var s=t[k],n=prev.slice(0,parseInt(s.charAt(0),36))+s.slice(1);prev=n;
   if(p.test(n)){total++;if(hits.length<200)hits.push([n,t[0],t[1],k-2]);}
  }
 }
 out.textContent='';
 var h=document.createElement('h2');
 h.textContent=total+(total==1?' file':' files')+' named like \u201c'+q+'\u201d'+(total>hits.length?' (the first '+hits.length+' shown)':'');
 out.appendChild(h);
 var ol=document.createElement('ol');
 hits.forEach(function(x){
  var li=document.createElement('li'),l=document.createElement('a');
  l.href=x[1]+'#r'+x[3];l.textContent=x[0];li.appendChild(l);
  li.appendChild(document.createTextNode(' in '+x[2]));ol.appendChild(li);
 });
 out.appendChild(ol);out.hidden=false;
}
var q=new URLSearchParams(location.search).get('q')||new URLSearchParams(location.hash.slice(1)).get('q');
if(q){i.value=q;find(q);}
f.addEventListener('submit',function(e){e.preventDefault();history.replaceState(null,'','?q='+encodeURIComponent(i.value));find(i.value);});
})();
</script>
)";

// Opens every page with the generator mark, so that the page counts as one of this program's own.
// The title is inserted unescaped and must already be HTML. The body is left open, and the caller
// closes body and html.
std::string head(std::string_view title) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += kGeneratorMark;
    out += "\n<title>";
    out += title;
    out += "</title>\n";
    out += kStyle;
    out += "</head>\n<body>\n";
    return out;
}

// A CP437 text from the base, as page text: codes left out, UTF-8, escaped.
void appendText(std::string& out, std::string_view cp437, Cp437ToUtf8& convert) {
    // Codes are stripped from the CP437 bytes before conversion, and escaping comes last, so any
    // '<' or '&' in the result is escaped.
    appendHtmlEscaped(out, convert(stripCodes(cp437)));
}

// A zero date word means the file has no date, which gives an empty cell.
std::string dateText(DosStamp stamp) {
    return stamp.date != 0 ? CalendarDay::fromStamp(stamp).iso() : std::string();
}

// Exact byte count as a tooltip, short form as the visible text: 6 bytes gives title "6 bytes" and
// text "6 B".
void appendSize(std::string& out, std::uint64_t bytes) {
    out += "<span title=\"";
    out += groupedNumber(bytes);
    out += " bytes\">";
    out += readableSize(bytes);
    out += "</span>";
}

std::string countText(std::uint64_t files) {
    return groupedNumber(files) + (files == 1 ? " file" : " files");
}

// Characters (ASCII only, so that the page's script counts them the same) that a
// name shares at its start with the name before it, at most 35.
std::size_t sharedPrefix(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    // The script reads the count back as one base-36 digit (0-9, a-z), so 35 is the largest count
    // that can be written. It counts UTF-16 units while this code counts UTF-8 bytes, and the two
    // agree only over ASCII.
    while (n < a.size() && n < b.size() && n < 35 && a[n] == b[n] &&
           static_cast<unsigned char>(a[n]) < 0x80) {
        ++n;
    }
    return n;
}

}  // namespace

// Divides by 1024 until the value is below 1024 or TiB is reached, then prints one decimal below
// 10 and none from 10 up. 5000 / 1024 = 4.88 gives "4.9 KiB", and 20480 gives exactly 20, printed
// as "20 KiB". Sizes past 1024 TiB stay in TiB.
std::string readableSize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    // Even the largest 64-bit value is about 16.8 million TiB, which fits in 32 characters with
    // "%.0f".
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

// Upper-case ASCII is lowered; lower-case letters, digits, '_' and '-' are kept; every other byte,
// including each non-ASCII one, becomes '-'. The name counts as usable once any character is kept.
// The area number is added after a '-' on a clash, or directly when nothing is usable: a name of
// two non-ASCII bytes in area 4 gives "area---4".
std::string PageNames::pageFor(std::string_view areaName, std::uint16_t areaNumber) {
    std::string stem;
    bool usable = false;
    for (const char c : areaName) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (c >= 'A' && c <= 'Z') {
            stem += static_cast<char>(c - 'A' + 'a');
            usable = true;
        } else if (keep) {
            stem += c;
            usable = true;
        } else {
            stem += '-';
        }
    }
    std::string page = std::string(kAreaPagePrefix) + stem;
    if (!usable || std::find(given_.begin(), given_.end(), page) != given_.end()) {
        page += (usable ? "-" : "") + std::to_string(areaNumber);
    }
    // An area named like another's numbered page ("A-3" beside a second "A" of area 3).
    while (std::find(given_.begin(), given_.end(), page) != given_.end()) page += "-";
    // given_ stores names without ".html", and every name handed out is recorded, so later calls
    // never return it again.
    given_.push_back(page);
    return page + std::string(kAreaPageSuffix);
}

// Builds the whole page in one string. The area name is converted once and used for both the title
// and the heading.
std::string areaPage(const PublishedArea& area, std::string_view title, Cp437ToUtf8& convert) {
    std::string name;
    appendText(name, area.name, convert);
    std::string out = head(name);
    out += "<p><a href=\"index.html\">";
    out += title;
    out += "</a></p>\n<h1>";
    out += name;
    out += "</h1>\n";
    if (!area.text.empty()) {
        out += "<p class=\"sub\">";
        appendText(out, area.text, convert);
        out += "</p>\n";
    }
    // The count includes offline files, and the size is the area's totalBytes as given.
    out += "<p>" + countText(area.files.size()) + ", ";
    appendSize(out, area.totalBytes);
    // No date here: a page changes only when its area does.
    out += "</p>\n";
    out +=
        "<table class=\"files\">\n<thead><tr><th>Name</th><th class=\"n\">Size</th>"
        "<th>Date</th><th>Description</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < area.files.size(); ++i) {
        const PublishedFile& file = area.files[i];
        // The row id is the file's position in area.files. IndexPage::addArea writes the names in
        // that same order, and a search hit's "#rN" relies on that.
        out += "<tr id=\"r" + std::to_string(i) + "\"";
        if (file.offline) out += " class=\"off\"";
        out += "><td class=\"f\">";
        appendText(out, file.name, convert);
        out += "</td><td class=\"n\" data-l=\"Size\">";
        if (file.offline) {
            out += "offline";
        } else {
            appendSize(out, file.size);
        }
        out += "</td><td data-l=\"Date\">" + dateText(file.modified) + "</td><td class=\"d\">";
        appendText(out, file.description, convert);
        out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</body>\n</html>\n";
    return out;
}

// convert_ is a reference, so the converter must outlive this IndexPage.
IndexPage::IndexPage(std::string title, CalendarDay today, Cp437ToUtf8& convert)
    : title_(std::move(title)), today_(today), convert_(convert) {}

// Counts every area, but only areas in the Files state add to the file and byte totals and get a
// name-index line. For any other state the row shows a note and leaves the three number cells
// empty.
void IndexPage::addArea(const PublishedArea& area, std::string_view page) {
    ++areas_;
    std::string name;
    appendText(name, area.name, convert_);
    rows_ += "<tr><td>";
    if (!page.empty()) {
        rows_ += "<a href=\"";
        rows_ += page;
        rows_ += "\">" + name + "</a>";
    } else {
        rows_ += name;
    }
    rows_ += "</td><td>";
    appendText(rows_, area.text, convert_);
    if (area.state != PublishedArea::State::Files) {
        rows_ += area.text.empty() ? "" : "<br>";
        rows_ += "<span class=\"note\">";
        // The area's own note is escaped as it is, without the CP437 conversion the other texts go
        // through.
        appendHtmlEscaped(rows_, area.state == PublishedArea::State::NoFiles
                                     ? area.note
                                     : "The list of this area cannot be read.");
        rows_ += "</span></td><td></td><td></td><td></td></tr>\n";
        return;
    }
    rows_ += "</td><td class=\"n\" data-l=\"Files\">" + groupedNumber(area.files.size()) +
             "</td><td class=\"n\" data-l=\"Size\">";
    appendSize(rows_, area.totalBytes);
    rows_ += "</td><td data-l=\"Newest\">" + dateText(area.newest) + "</td></tr>\n";
    files_ += area.files.size();
    bytes_ += area.totalBytes;

    // Search hits link to the area's page, so an area without files or without a page gets no
    // index line.
    if (area.files.empty() || page.empty()) return;
    // The line begins with the page file name, a tab, then the area name, matching the page and
    // area fields the script reads.
    names_ += page.substr(0, page.size() - kAreaPageSuffix.size());
    names_ += kAreaPageSuffix;
    names_ += '\t';
    appendHtmlEscaped(names_, convert_(stripCodes(area.name)));
    std::string previous;
    std::string current;
    for (const PublishedFile& file : area.files) {
        current = convert_(stripCodes(file.name));
        const std::size_t shared = sharedPrefix(previous, current);
        names_ += '\t';
        // Example: after "FILE0001.ZIP", "FILE0002.ZIP" shares the 7 characters "FILE000" and is
        // written as "72.ZIP".
        names_ += "0123456789abcdefghijklmnopqrstuvwxyz"[shared];
        appendHtmlEscaped(names_, std::string_view(current).substr(shared));
        // The swap leaves this name in previous; current is overwritten on the next pass.
        std::swap(previous, current);
    }
    names_ += '\n';
}

// Can be called more than once, since it only reads the collected rows and totals. The script goes
// last, after the form, the results section and the names block it looks up by id, so all of them
// already exist when it runs.
std::string IndexPage::finish() const {
    std::string out = head(title_);
    out += "<h1>" + title_ + "</h1>\n<p class=\"sub\">" + countText(files_) + ", ";
    appendSize(out, bytes_);
    out += " in " + groupedNumber(areas_) + (areas_ == 1 ? " area" : " areas") +
           " &middot; as of " + today_.iso() + "</p>\n";
    out +=
        "<form id=\"search\" action=\"index.html\" method=\"get\" role=\"search\">\n"
        "<input id=\"q\" name=\"q\" type=\"search\" placeholder=\"Find a file by name, e.g. "
        "CHESS or *.ZIP\" aria-label=\"File name\" autocomplete=\"off\">\n"
        "<button>Find</button>\n</form>\n"
        "<noscript><p class=\"note\">The search needs script; every file is listed on the "
        "page of its area.</p></noscript>\n"
        "<section id=\"results\" hidden></section>\n";
    out +=
        "<table class=\"areas\">\n<thead><tr><th>Area</th><th>Description</th>"
        "<th class=\"n\">Files</th><th class=\"n\">Size</th><th>Newest</th></tr></thead>\n"
        "<tbody>\n";
    out += rows_;
    // The script reads the block's textContent, which undoes the HTML escaping of the names.
    out += "</tbody>\n</table>\n<pre id=\"names\" hidden>\n";
    out += names_;
    out += "</pre>\n";
    out += kScript;
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace tarnel::publish
