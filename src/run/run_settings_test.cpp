/*
 * Checks parseCommandLine, applyContinuation and applyThreads against tables of inputs. A parse
 * case gives the arguments, an optional MAXIMUS value, and either the expected RunSettings or
 * nothing for the usage path. It also gives the console text that parsing itself should print.
 * Expected settings are built by changing copies of the defaults, and the continuation and threads
 * cases each start from fresh RunSettings.
 */
#include "run/run_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "compile/area_status.h"

namespace tarnel {

// Defined in tarnel rather than in the unnamed namespace, because googletest finds PrintTo by
// argument-dependent lookup, which does not follow the unnamed namespace's using-directive. The
// character is printed as an int so that control codes stay readable, and std::dec restores
// decimal output after the hex flags.
void PrintTo(const RunSettings& s, std::ostream* os) {
    *os << "{prm=" << s.prmPath.value_or("<none>")
        << " farea=" << s.fileAreaDataOverride.value_or("<none>")
        << " column=" << s.continuationColumn << " char=" << int{s.continuationChar}
        << " options=" << s.optionBits << " flags=0x" << std::hex << s.compileFlags << std::dec
        << " all=" << s.allAreas << " upload=" << s.scanUpload << " quiet=" << s.quiet
        << " areas=[";
    for (const std::string& a : s.areaArguments) *os << '"' << a << "\" ";
    *os << "]}";
}

namespace {

constexpr const char* kGlobalLine = "Compiling Global Index Only\n\n";

struct ParseCase {
    std::vector<const char*> args;
    std::optional<std::string> maximus;
    std::optional<RunSettings> expected;  // nothing: usage text and exit code 1
    std::string printed;                  // what parsing itself prints
};

std::vector<ParseCase> parseCases() {
    const RunSettings defaults;
    // Copies the defaults, lets the lambda change the copy, and wraps the result as the expected
    // value.
    auto with = [&](auto change) {
        RunSettings s = defaults;
        change(s);
        return std::optional<RunSettings>(s);
    };
    return {
        // No arguments at all.
        {{}, std::nullopt, std::nullopt, ""},
        {{}, "C:\\MAX\\MAX", std::nullopt, ""},
        // Unknown letters, upper case among them, and a lone '-', wherever they come.
        {{"-x"}, std::nullopt, std::nullopt, ""},
        {{"-A"}, std::nullopt, std::nullopt, ""},
        {{"-Q"}, std::nullopt, std::nullopt, ""},
        {{"-e"}, std::nullopt, std::nullopt, ""},
        {{"-o"}, std::nullopt, std::nullopt, ""},
        {{"-r"}, std::nullopt, std::nullopt, ""},
        {{"-t"}, std::nullopt, std::nullopt, ""},
        {{"-"}, std::nullopt, std::nullopt, ""},
        {{"-q", "-a", "-x", "AREA"}, std::nullopt, std::nullopt, ""},
        // -g prints at once, once per occurrence, also when a bad switch follows.
        {{"-g", "-x"}, std::nullopt, std::nullopt, kGlobalLine},
        {{"-g", "-g", "-A"}, std::nullopt, std::nullopt, std::string(kGlobalLine) + kGlobalLine},
        {{"-g"},
         std::nullopt,
         with([](RunSettings& s) { s.compileFlags = CompileFlags::GlobalIndexOnly; }),
         kGlobalLine},
        // Parsing stops at the first argument without '-'.
        {{"AREA1", "-q"},
         std::nullopt,
         with([](RunSettings& s) {
             // After the first argument that does not begin with '-', a later "-q" is kept as an
             // area argument and not parsed.
             s.areaArguments = {"AREA1", "-q"};
         }),
         ""},
        {{"-a", "MUSIC", "-x", "-g"},
         std::nullopt,
         with([](RunSettings& s) {
             s.allAreas = true;
             s.areaArguments = {"MUSIC", "-x", "-g"};
         }),
         ""},
        {{"-q", "", "X"},
         std::nullopt,
         with([](RunSettings& s) {
             s.quiet = true;
             // An empty argument stops the switch loop, because its first character is the
             // terminating '\0' and not '-'.
             s.areaArguments = {"", "X"};
         }),
         ""},
        // Each switch, a value behind a switch that takes none being ignored.
        {{"-a"}, std::nullopt, with([](RunSettings& s) { s.allAreas = true; }), ""},
        {{"-dXYZ"},
         std::nullopt,
         with([](RunSettings& s) { s.optionBits = OptionBits::UniqueLineDmp; }),
         ""},
        {{"-n"}, std::nullopt, with([](RunSettings& s) { s.compileFlags = 0x11; }), ""},
        {{"-s"}, std::nullopt, with([](RunSettings& s) { s.compileFlags = 0x21; }), ""},
        {{"-n", "-s", "-g"},
         std::nullopt,
         with([](RunSettings& s) { s.compileFlags = 0x33; }),
         kGlobalLine},
        {{"-qd"}, std::nullopt, with([](RunSettings& s) { s.quiet = true; }), ""},
        {{"-u", "UPLOADS"},
         std::nullopt,
         with([](RunSettings& s) {
             s.scanUpload = true;
             s.areaArguments = {"UPLOADS"};
         }),
         ""},
        // The .PRM path: MAXIMUS, overridden by -p, the later -p winning; may be empty.
        {{"-a"},
         "C:\\MAX\\MAX",
         with([](RunSettings& s) {
             s.allAreas = true;
             // MAXIMUS alone supplies the .PRM path; a -p value, even an empty one, replaces it.
             s.prmPath = "C:\\MAX\\MAX";
         }),
         ""},
        {{"-pD:\\OTHER.PRM"},
         "C:\\MAX\\MAX",
         with([](RunSettings& s) { s.prmPath = "D:\\OTHER.PRM"; }),
         ""},
        {{"-pA", "-pB"}, std::nullopt, with([](RunSettings& s) { s.prmPath = "B"; }), ""},
        {{"-p"}, "C:\\MAX\\MAX", with([](RunSettings& s) { s.prmPath = ""; }), ""},
        {{"-fFAREA"},
         std::nullopt,
         with([](RunSettings& s) { s.fileAreaDataOverride = "FAREA"; }),
         ""},
        {{"-f"}, std::nullopt, with([](RunSettings& s) { s.fileAreaDataOverride = ""; }), ""},
        // -c: a later one keeps the character of an earlier one when it sets none.
        {{"-c29+", "-c34"},
         std::nullopt,
         with([](RunSettings& s) {
             s.continuationColumn = 34;
             // The second -c sets only a column, so the '+' of the first one stays.
             s.continuationChar = '+';
         }),
         ""},
        {{"-c29+", "-c"},
         std::nullopt,
         with([](RunSettings& s) {
             s.continuationColumn = -1;
             // A bare -c converts nothing, which turns multi-line off but keeps the earlier
             // character.
             s.continuationChar = '+';
         }),
         ""},
        {{"-c29+", "-c#124"},
         std::nullopt,
         with([](RunSettings& s) {
             s.continuationColumn = -1;
             // "%2d" fails on '#', so the column becomes -1 and the code after the '#' is never
             // read.
             s.continuationChar = '+';
         }),
         ""},
    };
}

TEST(ParseCommandLine, Table) {
    for (const ParseCase& c : parseCases()) {
        std::string trace;
        for (const char* a : c.args) trace += std::string("'") + a + "' ";
        SCOPED_TRACE(trace + "MAXIMUS=" + c.maximus.value_or("<unset>"));
        StringConsole console;
        std::optional<std::string_view> maximus;
        if (c.maximus) maximus = *c.maximus;
        // The vector of arguments converts to the span parameter, and MAXIMUS is passed as a
        // string_view only when the case sets it.
        const std::optional<RunSettings> got = parseCommandLine(c.args, maximus, console);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(console.text(), c.printed);
    }
}

struct ContinuationCase {
    const char* value;
    int column;
    char character;
};

// "123" gives column 12 and character '3', because %2d stops after two characters. In "-5+" the
// sign uses one of the two places. "3 x" gives a blank, because %c does not skip white space.
// After a '#', "124" gives 124, "300" gives 300 - 256 = 44 (','), and "-1" gives 0 - 1 modulo 256
// = 255. "1##5" gives 0, because the text after the first '#' starts with another '#', which is no
// digit.
TEST(ApplyContinuation, ScansTwoDigitsAndACharacter) {
    const ContinuationCase cases[] = {
        {"", -1, ' '},      // nothing converted: multi-line off
        {"#124", -1, ' '},  // no number first
        {"x5", -1, ' '},
        {"   ", -1, ' '},
        {"34", 34, ' '},  // number alone: the character stays
        {"7", 7, ' '},
        {"29+", 29, '+'},
        {"29#124", 29, '|'},
        {"123", 12, '3'},  // the width 2 cuts the number
        {" 9x", 9, 'x'},   // %d skips leading blanks
        {"3 x", 3, ' '},   // %c takes the blank
        {"-5+", -5, '+'},  // the sign counts in the width
        {"+7", 7, ' '},
        {"29#", 29, '\0'},  // no digits after '#'
        {"29#abc", 29, '\0'},
        {"29# 65", 29, 'A'},  // the decimal conversion skips blanks
        {"5#300", 5, ','},    // low 8 bits
        {"5#-1", 5, '\xFF'},
        {"5#+66", 5, 'B'},
        {"5#99999999999999999999", 5, '\xFF'},  // 99999999999999999999 % 256 == 255
        {"5#12x4", 5, '\x0C'},                  // digits up to the first non-digit
        {"1##5", 1, '\0'},                      // the number after the first '#'
    };
    for (const ContinuationCase& c : cases) {
        SCOPED_TRACE(std::string("-c") + c.value);
        RunSettings settings;
        applyContinuation(c.value, settings);
        EXPECT_EQ(settings.continuationColumn, c.column);
        EXPECT_EQ(int{settings.continuationChar}, int{c.character});
    }
}

// std::from_chars neither skips blanks nor takes a sign for an unsigned value, so " 4" and "-1"
// are refused. "99999999999" is refused whether it overflows unsigned or is merely above 16. "4x"
// fails because the parse ends before the last character.
TEST(ApplyThreads, TakesANumberFromOneToSixteen) {
    struct ThreadsCase {
        const char* value;
        unsigned threads;  // after the value; the default when it is refused
        bool refused;
    };
    const ThreadsCase cases[] = {
        {"1", 1, false},
        {"2", 2, false},
        {"16", 16, false},
        {"0", RunSettings::kDefaultThreads, true},
        {"17", RunSettings::kDefaultThreads, true},
        {"", RunSettings::kDefaultThreads, true},
        {"4x", RunSettings::kDefaultThreads, true},
        {" 4", RunSettings::kDefaultThreads, true},
        {"-1", RunSettings::kDefaultThreads, true},
        {"99999999999", RunSettings::kDefaultThreads, true},
    };
    for (const ThreadsCase& c : cases) {
        SCOPED_TRACE(std::string("TARNEL_THREADS=") + c.value);
        RunSettings settings;
        const std::optional<std::string> warning = applyThreads(c.value, settings);
        // A refused value leaves the fresh settings at kDefaultThreads, so the expected count
        // equals the default on every refused row.
        EXPECT_EQ(settings.threads, c.threads);
        EXPECT_EQ(warning.has_value(), c.refused);
        if (warning) {
            EXPECT_TRUE(warning->starts_with("TARNEL_THREADS: ")) << *warning;
        }
    }
}

}  // namespace
}  // namespace tarnel
