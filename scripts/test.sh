#!/usr/bin/env bash
# Sets up, builds and runs every test: once as the program is shipped (build/),
# once more under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/,
# without the benchmarks, which the tests do not run).
#
# --quick, for the loop of editing and testing: no packages installed, one build in
# build/ (configured first if it is not yet) and one run of the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --quick ]; then
    [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja >/dev/null
    cmake --build build
    exec ctest --test-dir build --output-on-failure -j "$(nproc)"
elif [ $# -gt 0 ]; then
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
fi
scripts/setup.sh build
# The publishing test renders pages in a real browser. Chromium is big, so only the
# test path installs it; without it (not root, no network) that test skips itself.
if ! command -v chromium >/dev/null; then
    . scripts/install-packages.sh
    if [ "$(id -u)" = 0 ]; then
        install_packages chromium || echo "test.sh: chromium not installed; the browser test skips" >&2
    else
        echo "test.sh: chromium missing (sudo apt-get install -y chromium); the browser test skips" >&2
    fi
fi
# The sources' format, with the clang-format version check-format.sh names.
. scripts/install-packages.sh
command -v clang-format-14 >/dev/null || install_packages clang-format-14
scripts/check-format.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh build-asan -DTARNEL_SANITIZE=ON -DTARNEL_BUILD_BENCHMARKS=OFF
# Every report ends the program that made it (the build does not recover from
# undefined behaviour), so that its test fails; the stack shows where.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
