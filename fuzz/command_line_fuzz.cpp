// The command line: any arguments (the input split at its NUL bytes), parsed into
// the run settings, with -c values among them scanned as "%2d%c".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/area_status.h"
#include "fuzz_support.h"
#include "run/console.h"
#include "run/run_settings.h"

namespace {

using namespace tarnel;

// The parse writes this line to the console once for each -g switch; the check at the end expects
// exactly that many copies and nothing else.
constexpr std::string_view kGlobalOnlyLine = "Compiling Global Index Only\n\n";
// These are the compile flags that switches may set, so any other bit in the parsed settings is a
// finding.
constexpr std::uint16_t kSwitchFlags = CompileFlags::SelectAreas | CompileFlags::GlobalIndexOnly |
                                       CompileFlags::NewListsOnly | CompileFlags::SkipTypeCd;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    // The loop runs while pos <= size, so a trailing NUL yields a final empty word: "a\0" gives
    // "a" and "".
    for (std::size_t pos = 0; pos <= input.size();) {
        std::size_t end = input.find('\0', pos);
        if (end == std::string::npos) end = input.size();
        words.push_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    // Without this, an empty input would become one empty argument instead of none.
    if (input.empty()) words.clear();
    std::vector<const char*> args;
    // The pointers point into the strings in words, so words must stay unchanged while args is in
    // use.
    for (const std::string& word : words) args.push_back(word.c_str());

    StringConsole console;
    const std::optional<RunSettings> settings = parseCommandLine(args, "MAX", console);

    // The switches are the leading arguments that begin with '-'.
    std::size_t switches = 0;
    while (switches < words.size() && words[switches].starts_with('-')) ++switches;
    bool known = true;
    std::size_t globalOnly = 0;
    for (std::size_t i = 0; i < switches && known; ++i) {
        // A lone "-" gives no letter and counts as unknown.
        const char letter = words[i].size() > 1 ? words[i][1] : '\0';
        known =
            std::string_view("acdfgnpqsu").find(letter) != std::string_view::npos && letter != '\0';
        if (known && letter == 'g') ++globalOnly;
    }

    // Settings must come exactly when there is at least one argument and every leading switch uses
    // a known letter.
    FUZZ_CHECK(settings.has_value() == (!words.empty() && known));
    if (!settings) return 0;
    // "%2d" keeps at most two characters, a sign among them.
    FUZZ_CHECK(settings->continuationColumn >= -9 && settings->continuationColumn <= 99);
    FUZZ_CHECK((settings->compileFlags & ~kSwitchFlags) == 0);
    FUZZ_CHECK((settings->optionBits & ~OptionBits::UniqueLineDmp) == 0);
    // Each argument after the switches must be kept as an area argument, so "-g A B" gives two.
    FUZZ_CHECK(settings->areaArguments.size() == words.size() - switches);
    std::string expected;
    for (std::size_t i = 0; i < globalOnly; ++i) expected += kGlobalOnlyLine;
    FUZZ_CHECK(console.text() == expected);
    return 0;
}
