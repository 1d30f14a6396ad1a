#!/usr/bin/env bash
# Measures tarnel on synthetic boards against the I/O floor of the same work.
#
# Usage: scripts/bench.sh [--quick] [--runs N] [--keep] [--replace-only] [--slow-only]
#   --quick   smaller boards (a tenth of the sizes; some ten seconds)
#   --runs N  timed runs of each command (default 5; 3 for the largest boards)
#   --keep    keep the boards in scratch/bench afterwards (and reuse them next time)
#   --replace-only  only case 6: first compile, unchanged and changed recompiles
#   --slow-only     only cases 7 and 8: the cold disk board and the warm list board
# Environment: BUILD_DIR (default build-bench), TARNEL (a tarnel binary to measure
# instead of the one built here), BEFORE (an earlier tarnel binary, timed beside it
# in cases 5, 7 and 8).
#
# Boards are built by tarnel-gen in scratch/bench. Each case times tarnel and its floor
# side by side with hyperfine (medians of the runs), peak memory comes from
# /usr/bin/time -v, and instructions per indexed file from valgrind's callgrind. The
# machine should be otherwise idle; on a shared one, repeat and compare medians.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-packages.sh
root=$(pwd)

quick=0
runs=5
keep=0
replaceOnly=0
slowOnly=0
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1 ;;
        --runs) runs=$2; shift ;;
        --keep) keep=1 ;;
        --replace-only) replaceOnly=1 ;;
        --slow-only) slowOnly=1 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench.sh: unknown argument $1" >&2; exit 1 ;;
    esac
    shift
done
bigRuns=$(( runs < 3 ? runs : 3 ))

# ---------------------------------------------------------------------------
# Tools: the build, hyperfine, /usr/bin/time and valgrind (Debian packages).
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v valgrind >/dev/null || need+=(valgrind)
install_packages "${need[@]}"

build=${BUILD_DIR:-build-bench}
echo "Building (Release) in $build ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARNEL_BUILD_TESTS=OFF -DTARNEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target tarnel tarnel-gen >/dev/null
tarnel=${TARNEL:-$root/$build/tarnel}
gen=$root/$build/tarnel-gen

scratch=$root/scratch/bench
mkdir -p "$scratch"
if [ $keep = 0 ]; then trap 'rm -rf "$scratch"' EXIT; fi
results=$root/scratch/bench-results.txt
: > "$results"

# ---------------------------------------------------------------------------
# Helpers

# Sizes: a tenth with --quick.
size() { if [ $quick = 1 ]; then echo $(( $1 / 10 )); else echo "$1"; fi; }

# gen NAME ARGS...: builds scratch/bench/NAME unless it is there with the same arguments.
gen() {
    local name=$1; shift
    local dir=$scratch/$name
    if [ -f "$dir/.args" ] && [ "$(cat "$dir/.args")" = "$*" ]; then return; fi
    rm -rf "$dir"
    "$gen" "$dir" "$@" >/dev/null
    echo "$*" > "$dir/.args"
}

# use NAME: the board's drive mapping and MAXIMUS for the commands that follow.
use() {
    # shellcheck disable=SC1090
    . "$scratch/$1/tarnel.env"
}

# Median seconds of the commands of a hyperfine CSV, in order, one per line (names
# hold no comma).
medians() { awk -F, 'NR > 1 { print $4 }' "$1"; }

# Bytes of every file tarnel wrote on a board: the areas' .DAT, .DMP and .IDX and the
# two global index files.
outputBytes() {
    find "$scratch/$1" -type f \( -name '*.DAT' -o -name '*.DMP' -o -name '*.IDX' \
        -o -name 'MaxFiles.Idx' -o -name 'UniFiles.Idx' \) ! -name 'FAREA.DAT' \
        -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'
}

fmt() { awk -v x="$1" 'BEGIN { printf "%.3f", x }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
verdict() { if le "$1" "$2"; then echo "met"; else echo "MISSED"; fi; }

row() { printf '%s\n' "$*" | tee -a "$results"; }

hf() { hyperfine --style basic --time-unit second "$@"; }

# ---------------------------------------------------------------------------
# 6. Replacement: every output file is written beside its old one and moved over it,
#    or left alone when its bytes did not change. A first compile (no old files), a
#    recompile where nothing changed, and one where every list changed (two versions
#    of the lists, swapped before each run).
replaceCase() {
    local areas6
    areas6=$(size 2000)
    echo
    echo "== 6. Replacement: $areas6 areas x 20 files"
    gen replace --areas "$areas6" --files 20 --desc 16:48 --continuation 20 --mix list:1
    use replace
    local board=$scratch/replace
    if [ ! -d "$board/lists-b" ]; then
        mkdir -p "$board/lists-a" "$board/lists-b"
        (cd "$board/FILES" && find . -name FILES.BBS -exec cp --parents {} "$board/lists-a/" \;)
        cp -r "$board/lists-a/." "$board/lists-b/"
        find "$board/lists-b" -name FILES.BBS -exec sed -i 's/\r$/!\r/' {} +
    fi
    local clearOut="find $board/FILES $board/MAX/IDX -type f ! -name FILES.BBS -delete"
    local swap="if [ -e $board/.b ]; then rm $board/.b; cp -r $board/lists-a/. $board/FILES/; else touch $board/.b; cp -r $board/lists-b/. $board/FILES/; fi"
    "$tarnel" -a >/dev/null
    hf --warmup 1 --runs "$runs" --export-csv "$scratch/replace.csv" \
        -p "$clearOut" -n "first compile" "$tarnel -a" \
        -p "true" -n "unchanged recompile" "$tarnel -a" \
        -p "$swap" -n "every list changed" "$tarnel -a"
    read -r t6a t6b t6c < <(medians "$scratch/replace.csv" | paste -sd' ')
    local files=$((areas6 * 3 + 2))
    local perFile
    perFile=$(awk -v c="$t6c" -v u="$t6b" -v n="$files" 'BEGIN { printf "%.1f", (c - u) / n * 1e6 }')
    row "| 6. Replacement, $areas6 areas: first / unchanged / every list changed | $(fmt "$t6a") / $(fmt "$t6b") / $(fmt "$t6c") s | | $perFile us a replaced file (changed - unchanged, $files files) | unchanged <= before |"
}

# ---------------------------------------------------------------------------
# Byte identity: every case of 7 and 8 compares what tarnel wrote and printed with
# a reference run on one thread (TARNEL_THREADS=1: no prefetch).

# The files tarnel wrote on a board, relative to it, sorted.
outputFiles() {
    (cd "$scratch/$1" && find . -type f \( -name '*.DAT' -o -name '*.DMP' -o -name '*.IDX' \
        -o -name 'MaxFiles.Idx' -o -name 'UniFiles.Idx' \) ! -name 'FAREA.DAT' | sort)
}

# clearOutputs NAME: removes every file tarnel wrote, as before a first compile.
clearOutputs() { outputFiles "$1" | (cd "$scratch/$1" && xargs -r rm -f); }

# referenceRun NAME [ARGS...]: a run on one thread from no outputs; its report and
# files are kept in scratch/bench/NAME.ref.
referenceRun() {
    local name=$1; shift
    local ref=$scratch/$name.ref
    clearOutputs "$name"
    TARNEL_THREADS=1 "$tarnel" "$@" > "$ref.out" || true
    rm -rf "$ref"
    mkdir -p "$ref"
    outputFiles "$name" | (cd "$scratch/$name" && xargs -r cp --parents -t "$ref")
}

# sameAsReference NAME REPORT: "identical" when REPORT and every output file of the
# board equal the reference run's byte for byte, else "DIFFERENT" (and why on stderr).
sameAsReference() {
    local name=$1 report=$2 ref=$scratch/$1.ref
    if ! cmp -s "$report" "$ref.out"; then echo "report differs" >&2; echo DIFFERENT; return; fi
    if [ "$(outputFiles "$name")" != "$(cd "$ref" && find . -type f | sort)" ]; then
        echo "other files written" >&2; echo DIFFERENT; return
    fi
    local f
    while read -r f; do
        if ! cmp -s "$scratch/$name/$f" "$ref/$f"; then echo "$f differs" >&2; echo DIFFERENT; return; fi
    done < <(outputFiles "$name")
    echo identical
}

canDrop=0
if [ -w /proc/sys/vm/drop_caches ]; then canDrop=1; fi
dropCaches() { sync; echo 3 > /proc/sys/vm/drop_caches; }
before=${BEFORE:-}

# ---------------------------------------------------------------------------
# 7. Cold disk board: disk-lookup areas recompiled with the page cache dropped
#    before every run of tarnel and of its floors. The parallel floor: 8 find
#    processes over the download folders with cat of the lists and old output files
#    beside them; the serial floor: one find and the cat after it.
coldCase() {
    local areas7
    areas7=$(size 200)
    echo
    echo "== 7. Cold disk board: $areas7 areas x 1000 real files, caches dropped"
    gen disk --areas "$areas7" --files 1000 --desc 16:48 --continuation 20 --mix disk:1
    use disk
    local board=$scratch/disk
    referenceRun disk -a
    if [ $canDrop = 0 ]; then
        echo "7. skipped: the page cache cannot be dropped here (/proc/sys/vm/drop_caches needs root)"
        row "| 7. Cold disk board | skipped: caches cannot be dropped without root | | | |"
        return
    fi
    (cd "$board" && ls -d FILES/*/) > "$scratch/disk.folders"
    { (cd "$board" && ls FILES/*/FILES.BBS && outputFiles disk); } > "$scratch/disk.files"
    local perJob=$(( (areas7 + 7) / 8 ))
    cat > "$scratch/cold-floor.sh" <<FLOOR
cd "$board"
xargs cat < "$scratch/disk.files" > /dev/null &
xargs -P 8 -n $perJob sh -c 'find "\$@" -type f -printf "%s %T@\n" > /dev/null' sh < "$scratch/disk.folders"
wait
FLOOR
    cat > "$scratch/cold-serial.sh" <<FLOOR
cd "$board"
xargs -n 100000 sh -c 'find "\$@" -type f -printf "%s %T@\n" > /dev/null' sh < "$scratch/disk.folders"
xargs cat < "$scratch/disk.files" > /dev/null
FLOOR
    # The earlier binary last, so that the medians before it keep their places.
    local cmds=(-n "tarnel" "$tarnel -a" -n "tarnel one thread" "env TARNEL_THREADS=1 $tarnel -a"
        -n "floor: 8 find in parallel + cat" "sh $scratch/cold-floor.sh"
        -n "serial find + cat" "sh $scratch/cold-serial.sh")
    [ -n "$before" ] && cmds+=(-n "tarnel before" "$before -a")
    hf --runs "$runs" --export-csv "$scratch/cold.csv" -p "sync; echo 3 > /proc/sys/vm/drop_caches" \
        "${cmds[@]}"
    local t7 t7one f7 s7 t7before
    read -r t7 t7one f7 s7 t7before < <(medians "$scratch/cold.csv" | paste -sd' ')
    dropCaches
    "$tarnel" -a > "$scratch/disk.run.out" || true
    local same7
    same7=$(sameAsReference disk "$scratch/disk.run.out")
    local r7
    r7=$(ratio "$t7" "$f7")
    row "| 7. Cold disk board, $((areas7 * 1000)) files, caches dropped before every run | $(fmt "$t7") s (one thread $(fmt "$t7one")${t7before:+; before $(fmt "$t7before")}) | $(fmt "$f7") s (8 find + cat in parallel; serial $(fmt "$s7")) | ${r7}x | <= 1.2x: $(verdict "$r7" 1.2); output $same7 |"
}

# ---------------------------------------------------------------------------
# 8. Warm list board: a first compile (no old outputs) against cat of the lists and
#    tar -x of the same output files into an empty folder; and a recompile where
#    nothing changed, against the first compile.
warmCase() {
    local areas8
    areas8=$(size 400)
    echo
    echo "== 8. Warm list board: $areas8 areas x 500 files, first compile and unchanged recompile"
    gen warm --areas "$areas8" --files 500 --desc 16:48 --continuation 20 --mix list:1
    use warm
    local board=$scratch/warm
    referenceRun warm -a
    outputFiles warm > "$scratch/warm.outputs"
    (cd "$board" && tar -cf "$scratch/warm.tar" -T "$scratch/warm.outputs")
    (cd "$board" && ls FILES/*/FILES.BBS) > "$scratch/warm.lists"
    local floorDir=$scratch/warm-floor
    local clear="sync; cd $board && xargs rm -f < $scratch/warm.outputs"
    # The earlier binary last, so that the medians before it keep their places.
    local cmds=(-p "$clear" -n "first compile" "$tarnel -a"
        -p "$clear" -n "first compile one thread" "env TARNEL_THREADS=1 $tarnel -a"
        -p "sync; rm -rf $floorDir; mkdir $floorDir" -n "floor: cat + tar -x"
        "cd $board && xargs cat < $scratch/warm.lists > /dev/null && tar -xf $scratch/warm.tar -C $floorDir"
        -p "sync" -n "unchanged recompile" "$tarnel -a")
    [ -n "$before" ] && cmds+=(-p "$clear" -n "first compile before" "$before -a"
        -p "sync" -n "unchanged recompile before" "$before -a")
    # A run takes a tenth of a second: four times the runs, or one slow run moves the
    # median.
    hf --warmup 1 --runs "$((runs * 4))" --export-csv "$scratch/warm.csv" "${cmds[@]}"
    local t8 t8one f8 u8 t8before u8before
    read -r t8 t8one f8 u8 t8before u8before < <(medians "$scratch/warm.csv" | paste -sd' ')
    clearOutputs warm
    "$tarnel" -a > "$scratch/warm.run.out" || true
    local same8 same8u
    same8=$(sameAsReference warm "$scratch/warm.run.out")
    "$tarnel" -a > "$scratch/warm.run.out" || true
    same8u=$(sameAsReference warm "$scratch/warm.run.out")
    rm -rf "$floorDir"
    local r8 r8u
    r8=$(ratio "$t8" "$f8")
    r8u=$(ratio "$u8" "$t8")
    row "| 8. Warm list board, $((areas8 * 500)) entries, first compile | $(fmt "$t8") s (one thread $(fmt "$t8one")${t8before:+; before $(fmt "$t8before")}) | $(fmt "$f8") s (cat + tar -x) | ${r8}x | <= 1.2x: $(verdict "$r8" 1.2); output $same8 |"
    row "| 8. The same, recompiled with nothing changed | $(fmt "$u8") s${u8before:+ (before $(fmt "$u8before"))} | first compile $(fmt "$t8") s | ${r8u}x | <= 0.5x: $(verdict "$r8u" 0.5); output $same8u |"
}

# ---------------------------------------------------------------------------
# 5. Instructions per indexed file, counted by callgrind on one thread (and for
#    BEFORE).
instructionsPerFile() {
    # On the loop's thread alone: the work itself, whatever the threads overlap.
    TARNEL_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$scratch/callgrind.out" "$1" -a \
        >/dev/null 2>"$scratch/callgrind.log"
    local ir
    ir=$(awk '/^summary:/ { print $2 }' "$scratch/callgrind.out")
    awk -v i="$ir" -v n="$2" 'BEGIN { printf "%.0f", i / n }'
}
callgrindCase() {
    local areas5
    areas5=$(size 100)
    echo
    echo "== 5. Instructions per indexed file (callgrind, $((areas5 * 1000)) entries)"
    gen calls --areas "$areas5" --files 1000 --desc 16:48 --continuation 20 --mix list:1
    use calls
    "$tarnel" -a >/dev/null
    local perFile perBefore=""
    perFile=$(instructionsPerFile "$tarnel" $((areas5 * 1000)))
    [ -n "$before" ] && perBefore=$(instructionsPerFile "$before" $((areas5 * 1000)))
    row "| 5. Instructions per indexed file | $perFile${perBefore:+ (before $perBefore)} | | | |"
}

if [ $slowOnly = 1 ]; then
    row "| Case | tarnel | floor | ratio | target |"
    row "|---|---|---|---|---|"
    coldCase
    warmCase
    callgrindCase
    echo "Table saved in $results"
    exit 0
fi

if [ $replaceOnly = 1 ]; then
    replaceCase
    echo "Table saved in $results"
    exit 0
fi

# ---------------------------------------------------------------------------
# 1. Lists: list-size-and-date areas, against reading the lists and writing as many
#    bytes as tarnel writes.
areas1=$(size 1000)
echo
echo "== 1. Lists: $areas1 areas x 1000 files, sizes and dates from the lists"
gen lists --areas "$areas1" --files 1000 --desc 16:48 --continuation 20 --mix list:1
use lists
"$tarnel" -a >/dev/null
bytes=$(outputBytes lists)
listBytes=$(cat "$scratch"/lists/FILES/*/FILES.BBS | wc -c)
hf --warmup 1 --runs "$runs" --export-csv "$scratch/lists.csv" \
    -n tarnel "$tarnel -a" \
    -n floor "cat $scratch/lists/FILES/*/FILES.BBS > /dev/null; head -c $bytes /dev/zero > $scratch/lists/floor.out"
read -r t1 f1 < <(medians "$scratch/lists.csv" | paste -sd' ')
r1=$(ratio "$t1" "$f1")

# ---------------------------------------------------------------------------
# 2. Disk: disk-lookup areas with real (empty) files, against find printing every
#    file's size and time, plus reading the lists.
areas2=$(size 200)
echo
echo "== 2. Disk: $areas2 areas x 1000 real files, looked up in the download folders"
gen disk --areas "$areas2" --files 1000 --desc 16:48 --continuation 20 --mix disk:1
use disk
"$tarnel" -a >/dev/null
hf --warmup 1 --runs "$runs" --export-csv "$scratch/disk.csv" \
    -n tarnel "$tarnel -a" \
    -n floor "find $scratch/disk/FILES/ -type f -printf '%s %T@\n' > /dev/null; cat $scratch/disk/FILES/*/FILES.BBS > /dev/null"
read -r t2 f2 < <(medians "$scratch/disk.csv" | paste -sd' ')
r2=$(ratio "$t2" "$f2")

# The same with a fifth of the files named with their own path (some in lower case),
# each looked up on disk by itself.
echo
echo "== 2b. Disk, a fifth of the names with their own path"
gen owndir --areas "$areas2" --files 1000 --desc 16:48 --continuation 20 --mix disk:1 --own-dir 20
use owndir
"$tarnel" -a >/dev/null
# A recompile, as between two runs on a board: the first run created the compiled
# files, and tarnel trusts what it read of a folder only once the folder's last change
# is two seconds old.
sleep 3
hf --warmup 1 --runs "$runs" --export-csv "$scratch/owndir.csv" \
    -n tarnel "$tarnel -a" \
    -n floor "find $scratch/owndir/FILES/ -type f -printf '%s %T@\n' > /dev/null; cat $scratch/owndir/FILES/*/FILES.BBS > /dev/null"
read -r t2b f2b < <(medians "$scratch/owndir.csv" | paste -sd' ')
r2b=$(ratio "$t2b" "$f2b")

# ---------------------------------------------------------------------------
# 3. Growth: time per entry and peak memory from 250,000 to 4,000,000 entries.
echo
echo "== 3. Growth"
growth=()
for n in 250 1000 4000; do
    a=$(size "$n")
    name=lists
    [ "$a" != "$areas1" ] && name=growth$a
    gen "$name" --areas "$a" --files 1000 --desc 16:48 --continuation 20 --mix list:1
    use "$name"
    r=$runs
    [ "$n" = 4000 ] && r=$bigRuns
    hf --warmup 1 --runs "$r" --export-csv "$scratch/growth$a.csv" -n "tarnel $((a * 1000)) entries" "$tarnel -a"
    growth+=("$(medians "$scratch/growth$a.csv")")
    if [ "$n" = 4000 ]; then
        /usr/bin/time -v -o "$scratch/growth.time" "$tarnel" -a >/dev/null
        rssKb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/growth.time")
        entries4=$((a * 1000))
    fi
    [ "$name" = lists ] || { [ $keep = 1 ] || rm -rf "${scratch:?}/$name"; }
done
small=$(size 250000)
perSmall=$(awk -v t="${growth[0]}" -v n="$small" 'BEGIN { print t / n }')
perLarge=$(awk -v t="${growth[2]}" -v n="$entries4" 'BEGIN { print t / n }')
r3=$(ratio "$perLarge" "$perSmall")
rssBytes=$((rssKb * 1024))
rssLimit=$((24 * entries4 + 32 * 1024 * 1024))
rssPerEntry=$(awk -v b="$rssBytes" -v n="$entries4" 'BEGIN { printf "%.1f", (b - 32 * 1048576) / n }')

# ---------------------------------------------------------------------------
# 4. Merge: a selective run over a board whose MaxFiles.Idx holds 1,000,000 entries.
#    The global-index step is the run with the old index less the same run without
#    one: that run compiles the same areas, then finds nothing to merge into, writes
#    no global index and fails (exit code 9), leaving the busy marker on purpose so
#    that the next run compiles every area. Every run here starts without the marker,
#    so that each compiles only its selection.
areas4=$(size 1000)
old=$((areas4 * 1000))
echo
echo "== 4. Merge: selective runs over a board with an old MaxFiles.Idx of $old entries"
gen merge --areas "$areas4" --files 1000 --desc 16:48 --continuation 20 --mix list:1 \
    --old-index "$old"
use merge
idx=$scratch/merge/MAX/IDX
# Kept once, right after the board is built: every run below rewrites the index.
[ -f "$scratch/merge/old.idx" ] || cp "$idx/MaxFiles.Idx" "$scratch/merge/old.idx"
if [ $quick = 1 ]; then
    one="AREA00007"; many="AREA000*"; manyAreas=10
else
    one="AREA00007"; many="AREA000* AREA001* AREA002* AREA003* AREA004*"; manyAreas=500
fi
noMarker="rm -f $idx/FileBase.BSY"
withOld="$noMarker; cp $scratch/merge/old.idx $idx/MaxFiles.Idx"
withoutOld="$noMarker; rm -f $idx/MaxFiles.Idx"
# A run without the old index must fail at the merge and at nothing before it.
eval "$withoutOld"
set +e
"$tarnel" $one > "$scratch/merge.out" 2> "$scratch/merge.err"
mergeStatus=$?
set -e
if [ $mergeStatus != 9 ] || ! grep -q "cannot merge" "$scratch/merge.err" ||
    grep -q "did not finish" "$scratch/merge.err"; then
    echo "bench.sh: the run without an old index ended otherwise than expected (exit $mergeStatus):" >&2
    cat "$scratch/merge.err" >&2
    exit 1
fi
hf --warmup 1 --runs "$runs" -i --export-csv "$scratch/merge.csv" \
    -p "$withOld" -n "1 area with old index" "$tarnel $one" \
    -p "$withoutOld" -n "1 area without old index" "$tarnel $one" \
    -p "$withOld" -n "$manyAreas areas with old index" "$tarnel $many" \
    -p "$withoutOld" -n "$manyAreas areas without old index" "$tarnel $many"
eval "$noMarker"
read -r m1 m1n mN mNn < <(medians "$scratch/merge.csv" | paste -sd' ')
step1=$(awk -v a="$m1" -v b="$m1n" 'BEGIN { print a - b }')
stepN=$(awk -v a="$mN" -v b="$mNn" 'BEGIN { print a - b }')
r4=$(ratio "$stepN" "$step1")
# What the step handles: the old entries plus the selected areas' own files.
linear=$(ratio $((old + manyAreas * 1000)) $((old + 1000)))
linearLimit=$(awk -v l="$linear" 'BEGIN { print 2 * l }')

# ---------------------------------------------------------------------------
echo
echo "== Results (medians of $runs runs; $bigRuns for the largest board)"
row "| Case | tarnel | floor | ratio | target |"
row "|---|---|---|---|---|"
row "| 1. Lists, $((areas1 * 1000)) entries, $((listBytes / 1000000)) MB of lists, $((bytes / 1000000)) MB written | $(fmt "$t1") s | $(fmt "$f1") s (cat + head -c) | ${r1}x | <= 3x: $(verdict "$r1" 3) |"
row "| 2. Disk, $((areas2 * 1000)) real files | $(fmt "$t2") s | $(fmt "$f2") s (find -printf + cat) | ${r2}x | <= 2x: $(verdict "$r2" 2) |"
row "| 2b. Disk, a fifth named with their own path | $(fmt "$t2b") s | $(fmt "$f2b") s (find -printf + cat) | ${r2b}x | <= 2x: $(verdict "$r2b" 2) |"
row "| 3. Growth, $small / $((small * 4)) / $entries4 entries | $(fmt "${growth[0]}") / $(fmt "${growth[1]}") / $(fmt "${growth[2]}") s | | time per entry x${r3} | <= 1.2x: $(verdict "$r3" 1.2) |"
row "| 3. Peak memory at $entries4 entries | $((rssBytes / 1048576)) MiB = 32 MiB + ${rssPerEntry} B/entry | limit $((rssLimit / 1048576)) MiB | | 24 B/entry + 32 MiB: $(verdict "$rssBytes" "$rssLimit") |"
row "| 4. Merge into $old old entries: global-index step, 1 / $manyAreas areas | $(fmt "$step1") / $(fmt "$stepN") s | runs $(fmt "$m1") / $(fmt "$mN") s | x${r4} (old + selected files: x${linear}) | <= 2 x ${linear}: $(verdict "$r4" "$linearLimit") |"
callgrindCase
replaceCase
coldCase
warmCase
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "Table saved in $results"
