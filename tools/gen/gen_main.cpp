// tarnel-gen: builds a synthetic board of any size in a folder, for measuring tarnel
// (gen_board.h says what it writes, gen_options.h how it is asked).
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "gen/gen_board.h"
#include "gen/gen_options.h"

int main(int argc, char** argv) {
    try {
        tarnel::gen::generate(tarnel::gen::parse(argc, argv));
        return 0;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tarnel-gen: %s\n\n%s", e.what(), tarnel::gen::kHelp);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnel-gen: %s\n", e.what());
        return 2;
    }
}
