// tarnel-adopt: adds the files of the download folders that no list names to the
// lists, with the descriptions they carry; or reports them and the listed files
// that are missing.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "adopt/adopt_options.h"
#include "adopt/adopt_run.h"

int main(int argc, char* argv[]) {
    using namespace tarnel;
    std::optional<std::string_view> maximus;
    if (const char* value = std::getenv("MAXIMUS")) maximus = value;

    const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
    std::string error;
    const std::optional<adopt::AdoptOptions> options =
        adopt::parseAdoptOptions(args.subspan(args.empty() ? 0 : 1), maximus, error);
    if (!options) {
        std::fprintf(stderr, "tarnel-adopt: %s\n%s", error.c_str(), adopt::kAdoptUsage);
        return exitStatus(ExitCode::Usage);
    }
    if (options->help) {
        std::fputs(adopt::kAdoptUsage, stdout);
        return exitStatus(ExitCode::Ok);
    }
    const ExitCode code = adopt::runAdopt(*options, stdout, stderr);
    if (std::fflush(stdout) != 0) return exitStatus(ExitCode::AreaErrors);
    return exitStatus(code);
}
