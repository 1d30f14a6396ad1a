#!/usr/bin/env bash
# Cross-builds TARNEL for 64-bit Windows in build-win/ with Debian's MinGW-w64 (the
# programs, and the unit and end-to-end tests over GoogleTest built from its Debian
# sources), makes build-win/tarnel-<version>-win64.zip, runs every test program once
# under Wine, and checks that tarnel.exe writes the same bytes as the Linux build in
# build/ (the example board and generated boards).
# Usage: scripts/build-windows.sh [--no-check]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/install-packages.sh

check=1
if [ "${1:-}" = --no-check ]; then
    check=0
fi

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -f /usr/x86_64-w64-mingw32/include/windows.h ] || need+=(mingw-w64-x86-64-dev)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v zip >/dev/null || need+=(zip)
command -v groff >/dev/null || need+=(groff-base)
command -v col >/dev/null || need+=(bsdextrautils)
install_packages "${need[@]}"

build=$root/build-win
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The test programs reach the sources and the built programs through Wine's drive Z.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTARNEL_BUILD_TESTS=ON -DTARNEL_TEST_HOST_ROOT=Z: \
    -DTARNEL_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build"

version=$(sed -n 's/^project(tarnel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
programs=(tarnel tarnel-inspect tarnel-board tarnel-gen)

# ---------------------------------------------------------------------------
# The zip: the programs, the manual pages as text and the README, with DOS line ends.
stage=$build/zip/tarnel-$version-win64
rm -rf "$build/zip"
mkdir -p "$stage/doc"
for program in "${programs[@]}"; do
    x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$build/$program.exe"
done
for page in docs/*.1; do
    name=$(basename "$page" .1)
    [ -f "$stage/$name.exe" ] || continue
    groff -t -man -Tascii -P -c "$page" 2>/dev/null | col -bx | sed 's/$/\r/' >"$stage/doc/$name.txt"
done
sed 's/$/\r/' README.md >"$stage/README.txt"
zipfile=$build/tarnel-$version-win64.zip
rm -f "$zipfile"
(cd "$build/zip" && zip -q -X -r "$zipfile" "tarnel-$version-win64")
echo "build-windows.sh: $zipfile"

[ "$check" = 1 ] || exit 0

# ---------------------------------------------------------------------------
# The same bytes from tarnel.exe under Wine as from the Linux build.
if [ ! -x build/tarnel ] || [ ! -x build/tarnel-board ] || [ ! -x build/tarnel-gen ]; then
    scripts/setup.sh build
fi
export WINEPREFIX=$build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"
# One wineserver for every run of the check; otherwise each start costs seconds.
/usr/lib/wine/wineserver -p 2>/dev/null || true  # one may be running already
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$wine" cmd /c exit 0 >/dev/null 2>&1 || true  # makes the prefix once

# ---------------------------------------------------------------------------
# The unit and end-to-end tests, each program run once (a Wine start per test case
# would cost seconds each). Skipped tests name their reason in the log.
failures=0
logs=$build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
mapfile -t test_programs < <(cd "$build" && find . -name '*_tests.exe' | sort)
for program in "${test_programs[@]}"; do
    name=$(basename "$program" .exe)
    status=0
    (cd "$build" && timeout 600 "$wine" "$program" >"$logs/$name.log" 2>&1) || status=$?
    summary=$(tr -d '\r' <"$logs/$name.log" | grep -E '^\[  (PASSED|SKIPPED|FAILED) +\] [0-9]+ tests?' |
        tr '\n' ' ')
    echo "build-windows.sh: $name under Wine: ${summary:-no summary} (exit code $status)"
    if [ "$status" != 0 ]; then
        tr -d '\r' <"$logs/$name.log" | grep -E '^\[  FAILED  \]' >&2 || true
        failures=$((failures + 1))
    fi
done
# Each skipped test with its reason (the line gtest prints before it).
cat "$logs"/*.log | tr -d '\r' |
    awk '/^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print $4 ": " previous } { previous = $0 }' |
    sort >"$logs/skipped.txt"
echo "build-windows.sh: $(wc -l <"$logs/skipped.txt") test(s) skipped under Wine, listed in $logs/skipped.txt"

scratch=$build/check
rm -rf "$scratch"
mkdir -p "$scratch"

# The Windows form of a host folder: Wine's drive Z is the host root.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# Files that another process holds during the next comparison: "DOSPATH SECONDS"
# each, held with all sharing denied by tarnel-hold of the same build as tarnel.
holds=()

# run_side SIDE DIR ARGS...: one build's run in DIR, with the holders of `holds`.
run_side() {
    local side=$1 dir=$2
    shift 2
    local tarnel hold drive_c drive_d
    if [ "$side" = linux ]; then
        tarnel=("$root/build/tarnel") hold=("$root/build/tarnel-hold")
        drive_c=$dir/drive-c drive_d=$dir/drive-d
    else
        tarnel=("$wine" "$build/tarnel.exe") hold=("$wine" "$build/tarnel-hold.exe")
        drive_c=$(windows_path "$dir/drive-c") drive_d=$(windows_path "$dir/drive-d")
    fi
    cd "$dir/drive-c"
    export TARNEL_DRIVE_C=$drive_c
    [ -d "$dir/drive-d" ] && export TARNEL_DRIVE_D=$drive_d
    export MAXIMUS=$(cat "$dir/maximus")
    local pids=() i=0 held
    for spec in "${holds[@]}"; do
        # The answer file exists before the holder starts, so that it can be read
        # at once.
        : >"$dir.hold$i"
        "${hold[@]}" ${spec} >>"$dir.hold$i" 2>&1 &
        pids+=($!)
        # Wait until it holds the file (Wine starts a program in a second or two):
        # its first whole line.
        held=
        for _ in $(seq 1 300); do
            if [ "$(wc -l <"$dir.hold$i")" -gt 0 ]; then
                held=$(head -n 1 "$dir.hold$i" | tr -d '\r')
                break
            fi
            sleep 0.1
        done
        if [ "$held" != held ]; then
            echo "build-windows.sh: $side: tarnel-hold $spec: ${held:-no answer}" >&2
            return 99
        fi
        i=$((i + 1))
    done
    local status=0
    "${tarnel[@]}" "$@" >"$dir.out" 2>"$dir.err" || status=$?
    for pid in "${pids[@]}"; do
        wait "$pid" || true
    done
    return "$status"
}

# compare NAME DIR [tarnel arguments...]: DIR holds a board (drive-c, maybe drive-d)
# and its .PRM path in DIR/maximus; it is copied twice, compiled by each build at the
# same time, and everything written, the report and the exit code are compared.
compare() {
    local name=$1 dir=$2
    shift 2
    local linux=$scratch/$name-linux windows=$scratch/$name-windows
    cp -a "$dir" "$linux"
    cp -a "$dir" "$windows"
    local status_linux=0 status_windows=0 pid_linux pid_windows
    (run_side linux "$linux" "$@") &
    pid_linux=$!
    (run_side windows "$windows" "$@") &
    pid_windows=$!
    wait "$pid_linux" || status_linux=$?
    wait "$pid_windows" || status_windows=$?
    local ok=1
    if [ "$status_linux" != "$status_windows" ]; then
        echo "build-windows.sh: $name: exit code $status_windows under Wine, $status_linux on Linux" >&2
        ok=0
    fi
    if ! cmp -s <(tr -d '\r' <"$windows.out") "$linux.out"; then
        echo "build-windows.sh: $name: the reports differ (beyond line ends):" >&2
        diff <(tr -d '\r' <"$windows.out") "$linux.out" >&2 || true
        ok=0
    fi
    # Where only sharing is at stake, standard error says the same in the same words.
    if [ "${#holds[@]}" != 0 ] && ! cmp -s <(tr -d '\r' <"$windows.err") "$linux.err"; then
        echo "build-windows.sh: $name: standard error differs:" >&2
        diff <(tr -d '\r' <"$windows.err") "$linux.err" >&2 || true
        ok=0
    fi
    if ! grep -q $'\r$' "$windows.out"; then
        echo "build-windows.sh: $name: the report under Wine has no CR LF line ends" >&2
        ok=0
    fi
    if ! diff -r "$linux" "$windows" >&2; then
        echo "build-windows.sh: $name: the files written differ" >&2
        ok=0
    fi
    if [ "$ok" = 1 ]; then
        echo "build-windows.sh: $name: the same bytes under Wine and on Linux (exit code $status_linux)"
    else
        failures=$((failures + 1))
    fi
}

# Fixed file dates in a fixed zone, for both builds.
export TZ=UTC0

# The example board, as scripts/example.sh sets it up (without the read-only CD,
# whose folder a copy could not be made beside).
board=$scratch/example
mkdir -p "$board"
cp -R example/drive-c example/drive-d "$board/"
find "$board" -type f -exec touch -d '2024-03-01 12:00:00' {} +
build/tarnel-board example/board.txt "$board/drive-c/MAX/MAX.PRM" "$board/drive-c/MAX/FAREA.DAT" >/dev/null
printf '%s' 'C:\MAX\MAX' >"$board/maximus"
compare example "$board" -a
rm -rf "$board"

# Generated boards: lists with sizes and dates, disk lookups, missing files, files
# in folders of their own; files dated in summer and in winter of a zone with summer
# time given by TZ as a POSIX rule, and once without TZ (the system's zone: Wine
# takes the host's).
generated() {
    local name=$1 seed=$2 date=$3
    board=$scratch/$name
    build/tarnel-gen "$board/drive-c" --areas 6 --files 40 --mix list:1,disk:1 --missing 10 \
        --own-dir 10 --continuation 40 --seed "$seed" >/dev/null
    find "$board/drive-c" -type f -exec touch -d "$date" {} +
    printf '%s' 'C:\MAX\MAX.PRM' >"$board/maximus"
    rm -f "$board/drive-c/tarnel.env"
    compare "$name" "$board" -a
    rm -rf "$board"
}
export TZ='CET-1CEST,M3.5.0,M10.5.0/3'
generated generated-summer 1 '2023-07-15 08:30:00'
generated generated-winter 2 '2021-01-10 23:30:00'
# Rules that no zone of Windows or Wine has: only the reading of TZ itself gives them.
export TZ='XXX-2YYY-3,59/25,300/0:30:15'
generated generated-own-rules 4 '2020-02-28 23:15:00'
unset TZ
generated generated-system-zone 3 '2022-10-30 02:30:00'

# Sharing across processes: a list held past its 20 retries, an area's .DAT held past
# its 15, a list let go of after three seconds (retried, then read), and a .DAT read
# by another program while it is replaced. Both builds
# run at once, so the waits cost the time of one.
export TZ=UTC0
board=$scratch/shared
build/tarnel-gen "$board/drive-c" --areas 3 --files 10 --seed 4 >/dev/null
printf '%s' 'C:\MAX\MAX.PRM' >"$board/maximus"
rm -f "$board/drive-c/tarnel.env"
# Compiled once, so that the area files are there to be held.
(cd "$board/drive-c" && TARNEL_DRIVE_C=$board/drive-c MAXIMUS='C:\MAX\MAX.PRM' \
    "$root/build/tarnel" -a >/dev/null)
holds=('C:\FILES\A00000\FILES.BBS 30')
compare list-held-past-retries "$board" -a
holds=('C:\FILES\A00001\FILES.DAT 25')
compare dat-held-past-retries "$board" -a
holds=('C:\FILES\A00002\FILES.BBS 3')
compare held-then-let-go "$board" -a
# A reader that does not share deletion: Windows refuses the move over the .DAT it
# reads until it lets go; the move is retried. (On Linux nothing waits.)
# A list that changed: its area's files and the global indexes are replaced under
# the program's own hold on them.
printf 'ADDED.ZIP New in the list, so that the area files are replaced\r\n' \
    >>"$board/drive-c/FILES/A00000/FILES.BBS"
holds=()
compare recompiled "$board" -a
printf 'ADDED2.ZIP Once more\r\n' >>"$board/drive-c/FILES/A00000/FILES.BBS"
holds=('--reader C:\FILES\A00000\FILES.DAT 3')
compare read-while-replaced "$board" -a
holds=()
rm -rf "$board"

if [ "$failures" != 0 ]; then
    echo "build-windows.sh: $failures check(s) failed" >&2
    exit 1
fi
