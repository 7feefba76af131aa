#!/usr/bin/env bash
# Builds the libFuzzer targets in their own build directory and fuzzes each for a bounded time,
# starting from a copy of its seed corpus (the committed corpus is never written). Fails when a
# target finds a crash, a sanitizer report, a leak, a timeout or an out-of-memory input.
#
# Usage: fuzz/run_fuzzers.sh [SECONDS_PER_TARGET [TARGET...]]
#   SECONDS_PER_TARGET  default 20; TARGET  default: every target
# Environment: LUPREP_FUZZ_BUILD_DIR (default build-fuzz in the source tree), JOBS (build jobs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_static_pivoting fuzz_matrix_market fuzz_cmdline)
build=${LUPREP_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-$(nproc)}

echo "--- building ${targets[*]} in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLUPREP_BUILD_FUZZ=ON \
    -DBUILD_TESTING=OFF -DLUPREP_BUILD_TOOLS=OFF -DLUPREP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

failed=()
for target in "${targets[@]}"; do
    work="$build/fuzz-run/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$here/corpus/$target/"* "$work/corpus/"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$work/artifacts/")
    [ -f "$here/$target.dict" ] && options+=(-dict="$here/$target.dict")

    echo "--- $target: ${seconds} s from $(ls "$work/corpus" | wc -l) seeds (log: $work/log.txt)"
    status=0
    ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1" \
        "$build/fuzz/$target" "${options[@]}" "$work/corpus" >"$work/log.txt" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' \
        "$work/log.txt" || true
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log.txt" || true
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
        echo "*** $target failed (exit status $status); the end of its log:"
        tail -n 40 "$work/log.txt"
        echo "*** saved inputs: $(ls "$work/artifacts" | sed "s|^|$work/artifacts/|" | tr '\n' ' ')"
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found problems in: ${failed[*]} (see fuzz/README.md to reproduce)"
    exit 1
fi
echo "--- fuzzing found nothing in ${targets[*]}"
