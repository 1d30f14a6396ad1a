#!/usr/bin/env bash
# Sets up, builds and runs every test: once as the program is shipped (build/),
# once more under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/,
# without the benchmarks, which the tests do not run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh build-asan -DTARNEL_SANITIZE=ON -DTARNEL_BUILD_BENCHMARKS=OFF
# Every report ends the program that made it (the build does not recover from
# undefined behaviour), so that its test fails; the stack shows where.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
