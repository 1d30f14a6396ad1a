// tarnel-publish: ALLFILES.TXT, NEWFILES.TXT and web pages from the compiled file
// base of a board.
#include <cstdlib>
#include <iostream>
#include <span>

#include "publish/publisher.h"

int main(int argc, char* argv[]) {
    using namespace tarnel::publish;
    std::optional<std::string_view> maximus;
    // MAXIMUS from the environment is handed to the parser together with the arguments.
    if (const char* value = std::getenv("MAXIMUS")) maximus = value;

    const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
    std::string error;
    const std::optional<PublishOptions> options =
        parseArguments(args.subspan(args.empty() ? 0 : 1), maximus, error);
    if (!options) {
        std::cerr << "tarnel-publish: " << error << '\n' << kUsage;
        return static_cast<int>(PublishExit::Usage);
    }
    if (options->help) {
        std::cout << kUsage;
        return 0;
    }
    // The result of publish becomes the exit status; its messages go to standard error.
    return static_cast<int>(publish(*options, CalendarDay::today(), std::cerr));
}
