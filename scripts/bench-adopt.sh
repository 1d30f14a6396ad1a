#!/usr/bin/env bash
# Times tarnel-adopt adopting N orphans (default 10000) into one area of a synthetic
# board, a tenth of them ZIP archives that carry a FILE_ID.DIZ of three lines, then
# a second run that finds nothing, and tarnel compiling the result.
#
# Usage: scripts/bench-adopt.sh [N]
# Environment: BUILD_DIR (default build). The board is left in scratch/bench-adopt.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-packages.sh
n=${1:-10000}
build=${BUILD_DIR:-build}

need=()
command -v python3 >/dev/null || need+=(python3)
install_packages "${need[@]}"
cmake --build "$build" --target tarnel tarnel-gen tarnel-adopt >/dev/null

board=scratch/bench-adopt
rm -rf "$board"
"$build/tarnel-gen" "$board" --areas 1 --files 10 --mix none:1 >/dev/null
python3 - "$board/FILES/A00000" "$n" <<'PY'
import io, sys, zipfile
folder, n = sys.argv[1], int(sys.argv[2])
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("TOOL.EXE", b"MZ" + bytes(20000))
    z.writestr("FILE_ID.DIZ", b"\xc9\xcd\xbb A tool\r\n\xba v1.0 \xba\r\nthird line\r\n")
archive = buffer.getvalue()
for i in range(n):
    if i % 10 == 0:
        open(f"{folder}/N{i:06d}.ZIP", "wb").write(archive)
    else:
        open(f"{folder}/N{i:06d}.TXT", "wb").write(b"x" * (i % 100))
PY
. "$board/tarnel.env"

timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l | xargs printf '%.2f s'
}
command -v bc >/dev/null || install_packages bc
echo "adopt $n orphans:  $(timed "$build/tarnel-adopt" --default "No description.")"
echo "second run:        $(timed "$build/tarnel-adopt" --default "No description.")"
echo "tarnel -a:         $(timed "$build/tarnel" -a)"
echo "list lines:        $(wc -l <"$board/FILES/A00000/FILES.BBS")"
