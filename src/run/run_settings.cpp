#include "run/run_settings.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "compile/area_status.h"

namespace tarnel {
namespace {

// The low 8 bits of the number at the start of a text, read as the standard decimal
// conversion to int reads it: leading white space, an optional sign, the digits up
// to the first non-digit, 0 without any. Kept modulo 256 as it goes, so that a
// number too large for an int still gives its low 8 bits.
char characterCode(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint8_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = static_cast<std::uint8_t>(value * 10 + (text[i] - '0'));
    }
    if (negative) value = static_cast<std::uint8_t>(0u - value);
    return static_cast<char>(value);
}

}  // namespace

void applyContinuation(std::string_view value, RunSettings& settings) {
    // sscanf needs a terminated text; the value is a whole argument, so it has none
    // inside.
    const std::string text(value);
    int column = 0;
    char character = 0;
    const int converted = std::sscanf(text.c_str(), "%2d%c", &column, &character);
    if (converted < 1) {  // EOF or 0: nothing converted
        settings.continuationColumn = -1;
        return;
    }
    settings.continuationColumn = column;
    if (converted < 2) return;
    if (character == '#') {
        const std::size_t hash = text.find('#');
        character = characterCode(std::string_view(text).substr(hash + 1));
    }
    settings.continuationChar = character;
}

std::optional<RunSettings> parseCommandLine(std::span<const char* const> args,
                                            std::optional<std::string_view> maximus,
                                            Console& console) {
    if (args.empty()) return std::nullopt;

    RunSettings settings;
    if (maximus) settings.prmPath = std::string(*maximus);

    std::size_t next = 0;
    for (; next < args.size() && args[next][0] == '-'; ++next) {
        const std::string_view arg = args[next];
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        const std::string_view value = arg.size() > 2 ? arg.substr(2) : std::string_view();
        switch (letter) {
            case 'a':
                settings.allAreas = true;
                break;
            case 'c':
                applyContinuation(value, settings);
                break;
            case 'd':
                settings.optionBits |= OptionBits::UniqueLineDmp;
                break;
            case 'f':
                settings.fileAreaDataOverride = std::string(value);
                break;
            case 'g':
                console.print("Compiling Global Index Only\n\n");
                settings.compileFlags |= CompileFlags::GlobalIndexOnly;
                break;
            case 'n':
                settings.compileFlags |= CompileFlags::NewListsOnly | CompileFlags::SelectAreas;
                break;
            case 'p':
                settings.prmPath = std::string(value);
                break;
            case 'q':
                settings.quiet = true;
                break;
            case 's':
                settings.compileFlags |= CompileFlags::SkipTypeCd | CompileFlags::SelectAreas;
                break;
            case 'u':
                settings.scanUpload = true;
                break;
            default:
                return std::nullopt;
        }
    }
    settings.areaArguments.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return settings;
}

std::optional<std::string> applyThreads(std::string_view value, RunSettings& settings) {
    unsigned threads = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        threads < 1 || threads > RunSettings::kMaxThreads) {
        return "TARNEL_THREADS: not a number from 1 to " +
               std::to_string(RunSettings::kMaxThreads) + " ('" + std::string(value) +
               "'); the default is used";
    }
    settings.threads = threads;
    return std::nullopt;
}

}  // namespace tarnel
