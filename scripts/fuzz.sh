#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each of them for
# SECONDS (default 60), at most FUZZ_JOBS (default 2) at a time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target starts from its seeds in fuzz/corpus/<target>/ and the generated ones
# in build-fuzz/seeds/<target>/, and keeps what it learns in fuzz/corpus-<target>/
# (not committed). Findings land in build-fuzz/findings/; the script ends non-zero
# when there is one. Logs: build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-packages.sh

seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-2}
build=build-fuzz
all_targets=(prm_image file_area_reader files_bbs_reader word date_text path command_line
             archive_description)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

need=()
command -v clang++ >/dev/null || need+=(clang)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/archive.h ] || need+=(libarchive-dev)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-14-dev)
install_packages "${need[@]}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTARNEL_FUZZ=ON \
    -DTARNEL_BUILD_TESTS=OFF -DTARNEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target tarnel-fuzz-seeds $(printf '%s_fuzz ' "${targets[@]}")

# Real lists, when TARNEL_SHARED_LISTS names a folder of them, make more seeds.
lists=${TARNEL_SHARED_LISTS:-}
if [ -n "$lists" ] && [ -d "$lists" ]; then
    "$build/fuzz/tarnel-fuzz-seeds" "$build/seeds" "$lists"
else
    "$build/fuzz/tarnel-fuzz-seeds" "$build/seeds"
fi

mkdir -p "$build/findings" "$build/logs"
# A broken UBSan rule must stop the run as ASan does, so that libFuzzer keeps the input.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# The scratch files of the list and data readers are rewritten for every input.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

run_target() {
    local name=$1
    local corpus=fuzz/corpus-$name
    local seeds=()
    mkdir -p "$corpus"
    [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
    [ -d "$build/seeds/$name" ] && seeds+=("$build/seeds/$name")
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -timeout=10 -rss_limit_mb=1024 -artifact_prefix="$build/findings/$name-" \
        "$corpus" "${seeds[@]}" >"$build/logs/$name.log" 2>&1
}

status=0
running=0
pids=()
names=()
for name in "${targets[@]}"; do
    echo "fuzzing $name for ${seconds}s"
    run_target "$name" &
    pids+=($!)
    names+=("$name")
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || true
done

printf '\n%-18s %14s %10s %s\n' target executions corpus result
for name in "${targets[@]}"; do
    log=$build/logs/$name.log
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    units=$(ls "fuzz/corpus-$name" 2>/dev/null | wc -l)
    found=$(ls "$build/findings" 2>/dev/null | grep -c "^$name-" || true)
    result=clean
    if [ "$found" -gt 0 ] || grep -q -E '^==[0-9]+==ERROR|FUZZ_CHECK failed|runtime error' "$log"; then
        result="FINDING (see $log)"
        status=1
    fi
    printf '%-18s %14s %10s %s\n' "$name" "${runs:-?}" "$units" "$result"
done
exit $status
