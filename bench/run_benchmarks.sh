#!/bin/sh
# Regenerates every figure of docs/performance.md: the pivot_bench runs (all threads and one
# thread) on the generated families and the real matrices, the SciPy peer on the same
# matrices, the memory runs, optionally the side-by-side run against another build, the reader
# against scipy.io.mmread, then the tables and plots. Run from the project root after a default
# (Release) build:
#
#   cmake -S . -B build -G Ninja && ninja -C build pivot_bench reader_bench
#   bench/run_benchmarks.sh [--reader-only] [BUILD_DIR] [SCRATCH_DIR]
#
# SCRATCH_DIR (default BUILD_DIR/bench-scratch) receives the exported matrices, about 3 GB of .npy and
# .mtx files at the sizes below. Needs Debian's python3-scipy and python3-matplotlib.
#
# --reader-only re-times only the reader and scipy.io.mmread, on the files a full run exported
# into SCRATCH_DIR and on the real matrices, and regenerates the tables (static pivoting's
# figures stay as they are in docs/perf/pivot.csv and peer.csv).
set -eu
reader_only=0
if [ "${1:-}" = "--reader-only" ]; then
    reader_only=1
    shift
fi
build=${1:-build}
scratch=${2:-$build/bench-scratch}
matrices=../shared/matrices
out=docs/perf
mkdir -p "$scratch" "$out"

if [ "$reader_only" = 0 ]; then
    "$build/bench/pivot_bench" --sizes 1e4,1e5,1e6,3e6 --budget 20 --export "$scratch" \
        --matrices "$matrices" \
        | tee "$out/pivot_bench.txt"
    cp "$scratch/results.csv" "$out/pivot.csv"
    cp "$scratch/notes.csv" "$out/notes.csv"

    /usr/bin/python3 bench/peer_scipy.py --export "$scratch" --matrices "$matrices" --no-mmread \
        | tee "$out/peer.txt"
    cp "$scratch/peer.csv" "$out/peer.csv"

    # The same matrices on one thread (the all-threads run above uses the library's default).
    "$build/bench/pivot_bench" --sizes 1e4,1e5,1e6,3e6 --budget 20 --threads 1 \
        --matrices "$matrices" --csv "$out/pivot_1thread.csv" | tee "$out/pivot_bench_1thread.txt"

    "$build/bench/pivot_bench" --memory --sizes 1e6,1e7 --families a,b,c2,d --no-matrices \
        --budget 30 | tee "$out/memory.txt"

    # Side by side with another build (BASELINE=path/to/its pivot_bench, e.g. main's).
    if [ -n "${BASELINE:-}" ]; then
        /usr/bin/python3 bench/compare_builds.py "$BASELINE" "$build/bench/pivot_bench" \
            --matrices "$matrices" --out "$out/side_by_side.csv" | tee "$out/side_by_side.txt"
    fi
fi

# ---- the reader: ours and scipy.io.mmread on the same files ----
dirs="$scratch"
[ -d "$matrices" ] && dirs="$scratch $matrices"
# shellcheck disable=SC2086
"$build/bench/reader_bench" --csv "$out/reader.csv" $dirs | tee "$out/reader.txt"
/usr/bin/python3 bench/peer_scipy.py --export "$scratch" --matrices "$matrices" --mmread-only \
    --reps 1 --timeout 30 \
    --out "$out/mmread.csv" | tee "$out/mmread.txt"

before=""
[ -f "$out/pivot_before.csv" ] && before="--before $out/pivot_before.csv"
[ -f "$out/side_by_side.csv" ] && before="$before --side-by-side $out/side_by_side.csv"
# shellcheck disable=SC2086
/usr/bin/python3 bench/plot_report.py --pivot "$out/pivot_1thread.csv" \
    --threaded "$out/pivot.csv" --peer "$out/peer.csv" $before \
    --reader "$out/reader.csv" --mmread "$out/mmread.csv" --notes "$out/notes.csv" \
    --plots "$out" --doc docs/performance.md
