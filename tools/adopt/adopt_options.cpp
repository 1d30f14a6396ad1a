/*
 * Turns the arguments of tarnel-adopt into AdoptOptions in one pass from left to right: each
 * argument is a switch, a switch with its value, or an area pattern. The .PRM path starts from
 * MAXIMUS.
 */
#include "adopt/adopt_options.h"

namespace tarnel::adopt {

const char* const kAdoptUsage =
    "usage: tarnel-adopt [-p<file>] [-f<file>] [-c<column><char>] [--report] [--dry-run]\n"
    "                    [--default <text>] [<area> ...]\n";

std::optional<AdoptOptions> parseAdoptOptions(std::span<const char* const> args,
                                              std::optional<std::string_view> maximus,
                                              std::string& error) {
    AdoptOptions options;
    // A -p anywhere among the arguments replaces this path.
    if (maximus) options.board.prmPath = std::string(*maximus);
    bool switches = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-", any text not starting with '-' and every argument after "--" is an area
        // pattern.
        if (!switches || arg.size() < 2 || arg[0] != '-') {
            options.board.areaArguments.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            switches = false;
        } else if (arg == "--report") {
            options.report = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--default") {
            if (i + 1 == args.size()) {
                error = "--default needs a text";
                return std::nullopt;
            }
            // The next argument is the text even when it starts with '-', as in --default -none-.
            options.defaultDescription = std::string(args[++i]);
        } else if (arg.starts_with("--default=")) {
            // Skips the 10 characters of "--default="; "--default=" alone sets an empty text,
            // which still counts as given.
            options.defaultDescription = std::string(arg.substr(10));
        } else if (arg[1] == 'p') {
            // The value is glued to the letter, so -p alone sets an empty path.
            options.board.prmPath = std::string(arg.substr(2));
        } else if (arg[1] == 'f') {
            options.board.fileAreaDataOverride = std::string(arg.substr(2));
        } else if (arg[1] == 'c') {
            applyContinuation(arg.substr(2), options.board);
        } else {
            error = "unknown switch " + std::string(arg);
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace tarnel::adopt
