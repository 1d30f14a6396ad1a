/*
 * Reads a board description, an INI-style text with a [prm] section and any number of [area NAME]
 * sections, into a PrmSpec and a list of AreaSpecs, gathering every error and warning with file
 * name and line instead of stopping at the first. readBoardDescription hands the whole text to a
 * DescriptionReader; read splits it into trimmed lines for readLine, where headers set section_
 * and keys go to readPrmKey or readAreaKey according to it. finish runs once after the last line
 * for what needs the whole text: required keys and the size limits of the stored records.
 */
#include "board/board_description.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::board {
namespace {

// A record's string heap must fit the reader's buffer.
constexpr std::size_t kMaxAreaHeap = 16384;
// The .PRM reaches its strings through 16-bit heap offsets.
constexpr std::size_t kMaxPrmHeapOffset = 0xFFFF;

// A word allowed in a flags value and the bit it sets; flagWords matches lowercased words against
// these tables, so the words here must be in lower case.
struct FlagWord {
    std::string_view word;
    std::uint16_t bit;
};

constexpr FlagWord kPrmFlagWords[] = {
    {"disklookup", kPrmDiskLookupDefault},
};

constexpr FlagWord kAreaFlagWords[] = {
    {"disk", kAreaDiskLookup}, {"nolookup", kAreaNoLookup},       {"listdate", kAreaListSizeDate},
    {"cd", kAreaTypeCd},       {"nonewtest", kAreaNoNewListTest}, {"notcompiled", kAreaNotCompiled},
};

// Only ASCII A to Z are lowered; bytes of 0x80 and above stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only blanks and tabs are cut; read drops a carriage return before trimming.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Lists a table's words with ", " between them for error messages, e.g. "disk, nolookup, listdate,
// cd, nonewtest, notcompiled" for an area.
template <std::size_t N>
std::string wordList(const FlagWord (&words)[N]) {
    std::string list;
    for (const FlagWord& w : words) {
        if (!list.empty()) list += ", ";
        list += w.word;
    }
    return list;
}

// A description being read: the sections found so far and every fault met.
class DescriptionReader {
  public:
    explicit DescriptionReader(std::string fileName) : fileName_(std::move(fileName)) {}

    // Lines end at a line feed and lose one carriage return before it, so CR LF and LF files read
    // alike; a last line without a line feed is still read. Numbers count blank and comment lines
    // too, so they match an editor's.
    void read(std::string_view text) {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // an editor's BOM
        std::size_t number = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            readLine(++number, trim(line));
        }
        finish();
    }

    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    const PrmSpec& prm() const { return prm_; }
    const std::vector<AreaSpec>& areas() const { return areas_; }

  private:
    // Unknown: after a header that could not be read; its keys are passed over.
    enum class Section { None, Prm, Area, Unknown };

    // Where a section began and the keys it has been given, with their lines.
    struct SectionInfo {
        // 0 until a header is seen: line numbers start at 1, so finish takes prmInfo_.line == 0
        // for a missing [prm].
        std::size_t line = 0;
        // Each lowercased key with the first line it was given on.
        std::map<std::string, std::size_t> keys;
    };

    void error(std::size_t line, const std::string& message) {
        errors_.push_back(located(line, message));
    }
    // Warnings go to their own list, and only noteFolder raises one.
    void warning(std::size_t line, const std::string& message) {
        warnings_.push_back(located(line, message) + " (warning)");
    }
    std::string located(std::size_t line, const std::string& message) const {
        return line == 0 ? fileName_ + ": " + message
                         : fileName_ + ":" + std::to_string(line) + ": " + message;
    }

    // Called only in a [prm] or [area] section, where areas_ holds at least the current area.
    std::string sectionName() const {
        return section_ == Section::Prm ? "[prm]" : "[area " + areas_.back().name + "]";
    }

    void readLine(std::size_t number, std::string_view line) {
        // Only whole lines are comments: a '#' after a value stays part of the value.
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.front() == '[') {
            readHeader(number, line);
            return;
        }
        // The first '=' splits, so a value may itself hold '='.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            error(number, "expected 'key = value', a [section] header or a comment");
            return;
        }
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));
        if (key.empty()) {
            error(number, "a value without a key");
            return;
        }
        if (section_ == Section::None) {
            error(number, "'" + key + "' before the first section ([prm] or [area NAME])");
            return;
        }
        // Keys of an unreadable section are passed over silently, as its header already gave an
        // error.
        if (section_ == Section::Unknown) return;
        if (value.find('\0') != std::string_view::npos) {
            error(number, "'" + key + "' holds a NUL byte, which no stored text can hold");
            return;
        }
        SectionInfo& info = section_ == Section::Prm ? prmInfo_ : areaInfo_.back();
        // emplace keeps the first line of a key. A repeated known key is an error and sets
        // nothing; a repeated unknown key falls through and is named unknown again.
        const auto [known, added] = info.keys.emplace(key, number);
        if (!added && isKey(key)) {
            error(number, "'" + key + "' given twice in " + sectionName() + " (first on line " +
                              std::to_string(known->second) + ")");
            return;
        }
        if (section_ == Section::Prm) {
            readPrmKey(number, key, value);
        } else {
            readAreaKey(number, key, value);
        }
    }

    bool isKey(const std::string& key) const {
        static constexpr std::string_view kPrmKeys[] = {"index", "farea", "flags"};
        static constexpr std::string_view kAreaKeys[] = {"download", "upload", "list",
                                                         "text",     "flags",  "dateformat"};
        if (section_ == Section::Prm) return std::ranges::find(kPrmKeys, key) != std::end(kPrmKeys);
        return std::ranges::find(kAreaKeys, key) != std::end(kAreaKeys);
    }

    // section_ becomes Unknown first, so any early return below leaves the keys that follow passed
    // over.
    void readHeader(std::size_t number, std::string_view line) {
        section_ = Section::Unknown;
        // The last ']' closes the header, so "[area A]B]" names area A]B.
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos) {
            error(number, "section header without its closing ']'");
            return;
        }
        if (!trim(line.substr(close + 1)).empty()) {
            error(number, "text after the closing ']' of a section header");
            return;
        }
        const std::string_view inside = trim(line.substr(1, close - 1));
        const std::size_t gap = inside.find_first_of(" \t");
        // The keyword is matched in any case; the area name keeps its own.
        const std::string keyword = lower(inside.substr(0, gap));
        const std::string_view rest =
            gap == std::string_view::npos ? std::string_view() : trim(inside.substr(gap));

        // A [prm] header with anything after the keyword is no [prm] and falls to the
        // unknown-section error.
        if (keyword == "prm" && rest.empty()) {
            if (prmInfo_.line != 0) {
                // Its keys are still read, so that a key of both sections is named too.
                error(number, "a second [prm] section (the first is on line " +
                                  std::to_string(prmInfo_.line) + ")");
            } else {
                prmInfo_.line = number;
            }
            section_ = Section::Prm;
            return;
        }
        if (keyword == "area") {
            // A nameless area is still added, so its keys are checked and areas_ stays in step
            // with areaInfo_, which finish pairs by index.
            if (rest.empty()) error(number, "[area] without a name: write [area NAME]");
            section_ = Section::Area;
            areas_.push_back(AreaSpec{});
            areas_.back().name = std::string(rest);
            areaInfo_.push_back(SectionInfo{number, {}});
            return;
        }
        error(number,
              "unknown section [" + std::string(inside) + "]: expected [prm] or [area NAME]");
    }

    // Folders are joined to file names without a separator, so one without its
    // own ('\\' or '/') gives names such as C:\MAXMaxFiles.Idx: legal, but rarely meant.
    void noteFolder(std::size_t number, std::string_view key, std::string_view value,
                    std::string_view example) {
        // An empty value gives no warning; e.g. download = D:\FILES warns with D:\FILESFILES.BBS.
        if (!value.empty() && !value.ends_with('\\') && !value.ends_with('/')) {
            warning(number, "'" + std::string(key) +
                                "' does not end in a separator; file names are appended to it "
                                "directly (" +
                                std::string(value) + std::string(example) + ")");
        }
    }

    void readPrmKey(std::size_t number, const std::string& key, std::string_view value) {
        // A key already given in any [prm] section never reaches here, so each field is set at
        // most once.
        if (key == "index") {
            prm_.indexDir = value;
            noteFolder(number, key, value, "MaxFiles.Idx");
        } else if (key == "farea") {
            prm_.fileAreaData = value;
        } else if (key == "flags") {
            prm_.prmFlags = flagWords(number, value, kPrmFlagWords, "[prm]");
        } else {
            error(number, "unknown key '" + key + "' in [prm]; known keys: index, farea, flags");
        }
    }

    void readAreaKey(std::size_t number, const std::string& key, std::string_view value) {
        AreaSpec& area = areas_.back();
        if (key == "download") {
            area.download = value;
            noteFolder(number, key, value, "FILES.BBS");
        } else if (key == "upload") {
            area.upload = value;
        } else if (key == "list") {
            area.list = value;
        } else if (key == "text") {
            area.areaText = value;
        } else if (key == "flags") {
            area.flags = flagWords(number, value, kAreaFlagWords, sectionName());
        } else if (key == "dateformat") {
            // Exactly one digit from 0 to 3: "03" or "4" is an error, and dateFormat keeps the
            // value it had.
            if (value.size() == 1 && value[0] >= '0' && value[0] <= '3') {
                area.dateFormat = static_cast<std::uint16_t>(value[0] - '0');
            } else {
                error(number, "dateformat '" + std::string(value) + "' in " + sectionName() +
                                  ": expected 0 (mm-dd-yy), 1 (dd-mm-yy), 2 (yy-mm-dd) or 3 "
                                  "(yymmdd)");
            }
        } else {
            error(number, "unknown key '" + key + "' in " + sectionName() +
                              "; known keys: download, upload, list, text, flags, dateformat");
        }
    }

    // Words may be split by any mix of blanks, tabs and commas: "disk, CD,listdate" gives
    // kAreaDiskLookup | kAreaTypeCd | kAreaListSizeDate. An unknown word is reported in its own
    // case and the known ones still count; an empty value gives 0.
    template <std::size_t N>
    std::uint16_t flagWords(std::size_t number, std::string_view value, const FlagWord (&known)[N],
                            const std::string& where) {
        std::uint16_t bits = 0;
        std::size_t at = 0;
        while (at < value.size()) {
            const std::size_t start = value.find_first_not_of(" \t,", at);
            if (start == std::string_view::npos) break;
            std::size_t end = value.find_first_of(" \t,", start);
            if (end == std::string_view::npos) end = value.size();
            const std::string word = lower(value.substr(start, end - start));
            const auto match = std::ranges::find(known, word, &FlagWord::word);
            if (match == std::end(known)) {
                error(number, "unknown flag word '" +
                                  std::string(value.substr(start, end - start)) + "' in " + where +
                                  "; known words: " + wordList(known));
            } else {
                bits |= match->bit;
            }
            at = end;
        }
        return bits;
    }

    // What can only be judged once the whole description is read.
    void finish() {
        if (prmInfo_.line == 0) {
            error(0, "no [prm] section: the .PRM needs at least 'index' and 'farea'");
        } else {
            // Only index and farea are required; flags may be left out.
            for (const char* key : {"index", "farea"}) {
                if (!prmInfo_.keys.contains(key))
                    error(prmInfo_.line, "[prm] has no '" + std::string(key) + "'");
            }
            // An index of 65535 characters or more is refused, as size + 1 must stay within
            // 0xFFFF; at cannot miss here, since an index that long was given by the 'index' key.
            if (prm_.indexDir.size() + 1 > kMaxPrmHeapOffset) {
                error(prmInfo_.keys.at("index"), "'index' is too long for the .PRM (" +
                                                     std::to_string(prm_.indexDir.size()) +
                                                     " characters)");
            }
        }
        for (std::size_t i = 0; i < areas_.size(); ++i) {
            const AreaSpec& area = areas_[i];
            const SectionInfo& info = areaInfo_[i];
            const std::string name = "[area " + area.name + "]";
            // Only download is required of an area.
            if (!info.keys.contains("download")) error(info.line, name + " has no 'download'");
            // Each of the five texts is stored with its terminator.
            const std::size_t heap = area.name.size() + area.download.size() + area.upload.size() +
                                     area.list.size() + area.areaText.size() + 5;
            if (heap > kMaxAreaHeap) {
                error(info.line, name + ": its texts take " + std::to_string(heap) +
                                     " bytes, more than the " + std::to_string(kMaxAreaHeap) +
                                     " an area record holds");
            }
        }
    }

    std::string fileName_;
    Section section_ = Section::None;
    PrmSpec prm_;
    SectionInfo prmInfo_;
    std::vector<AreaSpec> areas_;
    std::vector<SectionInfo> areaInfo_;
    std::vector<std::string> errors_;
    std::vector<std::string> warnings_;
};

}  // namespace

// The specs come back even when errors were found, holding what the readable lines set, so errors,
// not the specs, tell whether the description was whole.
BoardDescription readBoardDescription(const std::string& fileName, std::string_view text) {
    DescriptionReader reader(fileName);
    reader.read(text);
    return BoardDescription{reader.prm(), reader.areas(), reader.errors(), reader.warnings()};
}

}  // namespace tarnel::board
