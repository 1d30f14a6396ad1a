#!/usr/bin/env bash
# The Debian package as a sysop gets it: cpack builds it from a build folder, dpkg -x
# unpacks it into a scratch root, and its programs run from there with a bare
# environment: tarnel-board writes a small board with Unix paths, tarnel compiles it
# and tarnel-inspect checks it.
#
# Usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION
# Exit status 77 (skipped) when the Debian tools are missing.
set -euo pipefail
source_dir=$1
build=$2
version=$3

for tool in cpack dpkg-deb dpkg-shlibdeps file; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (scripts/setup.sh installs dpkg-dev and file)"
        exit 77
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "package_test: $*" >&2
    exit 1
}

if ! (cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack failed"
fi
deb=$scratch/out/tarnel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "expected $deb; cpack made: $(ls "$scratch/out")"

# Dependencies found by dpkg-shlibdeps in the programs themselves.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
    [[ $depends == *"$library ("* ]] || fail "Depends lacks $library: $depends"
done

# Every program, every manual page of docs/, the README.
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
expected=(./usr/bin/tarnel ./usr/bin/tarnel-inspect ./usr/bin/tarnel-board ./usr/bin/tarnel-gen
    ./usr/share/doc/tarnel/README.md)
for page in "$source_dir"/docs/*.1; do
    expected+=("./usr/share/man/man1/$(basename "$page").gz")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done

root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
gzip -dc "$root/usr/share/man/man1/tarnel.1.gz" | grep -q '^\.TH TARNEL 1' ||
    fail "tarnel.1.gz is not the manual page"

board=$scratch/board
mkdir -p "$board/files/utils"
printf 'HELLO.TXT  A greeting\r\nGONE.ZIP   Not there\r\n' >"$board/files/utils/FILES.BBS"
printf 'hello\n' >"$board/files/utils/HELLO.TXT"
cat >"$scratch/board.txt" <<BOARD
[prm]
index = $board/max/
farea = $board/max/farea
flags = disklookup
[area UTILS]
download = $board/files/utils/
BOARD
env -i "$bin/tarnel-board" "$scratch/board.txt" "$board/max/max.prm" "$board/max/farea.dat" \
    >/dev/null || fail "tarnel-board failed"

status=0
out=$(env -i TZ=UTC0 "$bin/tarnel" -p"$board/max/max") || status=$?
[ "$status" = 0 ] || fail "tarnel ended with $status: $out"
grep -q '^TARNEL 1.10 DOS 32  Maximus file base compiler$' <<<"$out" || fail "no banner: $out"
grep -q '^Processing: UTILS  *Ok$' <<<"$out" || fail "UTILS not compiled: $out"
grep -q '^    1 area(s) Compiled OK\.$' <<<"$out" || fail "no summary: $out"

check=$(env -i "$bin/tarnel-inspect" check "$board/files/utils/FILES.BBS" \
    --maxfiles "$board/max/MaxFiles.Idx" --farea "$board/max/farea.dat") ||
    fail "tarnel-inspect check failed: $check"
[ "$check" = "$board/files/utils/FILES.DAT: 2 records, 2 index entries: ok
$board/max/MaxFiles.Idx: 2 entries of 1 areas: ok" ] || fail "tarnel-inspect: $check"
echo "ok: $(basename "$deb") installs and runs (Depends: $depends)"
