#!/usr/bin/env bash
# Checks the C++ sources against .clang-format with clang-format 14, the version of
# Debian 12 (other versions format some constructs differently); --fix rewrites
# them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$formatter" >/dev/null; then
    echo "check-format.sh: $formatter missing (apt-get install clang-format-14)" >&2
    exit 1
fi
mapfile -t files < <(git ls-files -- src tools tests bench fuzz | grep -E '\.(h|cpp)$')
if [ "${1:-}" = --fix ]; then
    "$formatter" -i "${files[@]}"
else
    "$formatter" --dry-run --Werror "${files[@]}"
fi
