#!/bin/sh
# Regenerates every figure of docs/performance.md: the pivot_bench run on the generated families
# and the real matrices, the SciPy peer on the same matrices, the memory runs, then the tables
# and plots. Run from the project root after a default (Release) build:
#
#   cmake -S . -B build -G Ninja && ninja -C build pivot_bench
#   bench/run_benchmarks.sh [BUILD_DIR] [SCRATCH_DIR]
#
# SCRATCH_DIR (default /tmp/luprep-bench) receives the exported matrices, about 8 GB of .npy and
# .mtx files at the default sizes. Needs Debian's python3-scipy and python3-matplotlib.
set -eu
build=${1:-build}
scratch=${2:-/tmp/luprep-bench}
out=docs/perf
mkdir -p "$scratch" "$out"

"$build/bench/pivot_bench" --sizes large --budget 90 --export "$scratch" | tee "$out/pivot_bench.txt"
cp "$scratch/results.csv" "$out/pivot.csv"

/usr/bin/python3 bench/peer_scipy.py --export "$scratch" | tee "$out/peer.txt"
cp "$scratch/peer.csv" "$out/peer.csv"

"$build/bench/pivot_bench" --memory --sizes 1e6,1e7 --families a,c2,d --no-matrices \
    --budget 120 | tee "$out/memory.txt"

before=""
[ -f "$out/pivot_before.csv" ] && before="--before $out/pivot_before.csv"
# shellcheck disable=SC2086
/usr/bin/python3 bench/plot_report.py --pivot "$out/pivot.csv" --peer "$out/peer.csv" $before \
    --plots "$out" --doc docs/performance.md
