#!/usr/bin/env bash
# The long form of the kill test: runs of tarnel killed at random moments on a board
# whose lists change, each kill landing while the run holds the busy lock, then
# "tarnel -n"; every file must be whole (old or new) after each kill, and the base
# identical to a clean "tarnel -a" after the next run. Prints the figures.
#
#   scripts/kill-test.sh [KILLS] [BUILD_DIR]     (defaults: 120, build)
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-120}
build=${2:-build}
if [ ! -x "$build/tests/e2e_tests" ]; then
    echo "kill-test.sh: $build/tests/e2e_tests not built (cmake --build $build --target e2e_tests)" >&2
    exit 1
fi
TARNEL_KILLS=$kills "$build/tests/e2e_tests" \
    --gtest_filter='KillAndRead.KilledRunsLeaveWholeFilesAndTheNextRunRepairs' --gtest_brief=1
