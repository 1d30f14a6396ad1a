// The options of tarnel-gen: what board to build, read from its command line.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tarnel::gen {

extern const char* const kHelp;

struct Options {
    std::filesystem::path folder;
    std::uint32_t areas = 10;
    std::uint32_t files = 100;
    std::uint32_t weightList = 1;
    std::uint32_t weightDisk = 0;
    std::uint32_t weightNone = 0;
    std::uint32_t descMin = 20;
    std::uint32_t descMax = 60;
    std::uint32_t continuation = 30;
    bool sparse = false;
    std::uint32_t missing = 0;
    std::uint32_t ownDir = 0;
    std::uint64_t oldIndex = 0;
    std::uint64_t seed = 1;
};

// The options of a command line. std::invalid_argument for a wrong one; --help
// prints the help and ends the program.
Options parse(int argc, char** argv);

}  // namespace tarnel::gen
