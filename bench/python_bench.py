#!/usr/bin/python3
"""The Python package against SciPy, on the same matrices in one run.

For each matrix (generated families, plus every .mtx file of --matrices DIR) it times

  luprep      luprep.static_pivoting on a csr_array as SciPy builds it (int32 indices, so the
              conversion to int64 is included) and on one with int64 indices (no copy);
  C call      the library call alone inside it (PivotingStats.elapsed_ms), hence the binding's
              overhead = (Python call - C call) / C call, per call, median over the runs;
  SciPy       the cost construction a SciPy user must write (cost = log(row max) - log|a|, plus
              one because a zero weight is a missing edge: bench/peer_scipy.py's cost_matrix)
              plus scipy.sparse.csgraph.min_weight_full_bipartite_matching, which still gives
              no scaling; in a child process stopped after --timeout seconds;
  reader      luprep.read_matrix_market against scipy.io.mmread on the same file (generated
              matrices are written to a temporary folder first).

Times are medians of --reps runs (wall clock). Run with Debian's python3 and the package
importable (installed, or PYTHONPATH=build/python):
  PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--matrices DIR] [--csv FILE]
"""

import argparse
import csv
import multiprocessing
import os
import statistics
import sys
import tempfile
import time

import numpy as np
import scipy
import scipy.io
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_scipy import match_arrays, run_child  # noqa: E402  (the SciPy peer's cost rule)

import luprep  # noqa: E402


# ---- generated matrices (int32 indices, as SciPy builds them) ----

def random_matrix(n, per_row, decades, seed):
    """Diagonal plus `per_row` random entries per row, magnitudes over `decades` decades."""
    rng = np.random.default_rng(seed)
    row = np.concatenate([np.arange(n), np.repeat(np.arange(n), per_row)])
    col = np.concatenate([np.arange(n), rng.integers(0, n, n * per_row)])
    values = 10.0 ** rng.uniform(-decades / 2, decades / 2, len(row))
    values *= rng.choice([-1.0, 1.0], len(row))
    return sp.csr_array((values, (row, col)), shape=(n, n))  # repeats summed, rows sorted


def stencil_matrix(side, decades, seed):
    """The five diagonals 0, +-1, +-side of a side x side grid, random magnitudes."""
    n = side * side
    rng = np.random.default_rng(seed)
    offsets = [0, 1, -1, side, -side]
    diagonals = [10.0 ** rng.uniform(-decades / 2, decades / 2, n - abs(k)) for k in offsets]
    return sp.csr_array(sp.diags(diagonals, offsets, shape=(n, n), format="csr"))


GENERATED = [
    ("random 6/row, 10 decades, n=2e4", lambda: random_matrix(20_000, 6, 10, 1)),
    ("random 6/row, 10 decades, n=2e5", lambda: random_matrix(200_000, 6, 10, 2)),
    ("random 3/row, 40 decades, n=1e5", lambda: random_matrix(100_000, 3, 40, 3)),
    ("5 diagonals (grid), 6 decades, n=1e6", lambda: stencil_matrix(1000, 6, 4)),
]


# ---- timing ----

def median_ms(call, reps):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        out = call()
        times.append((time.perf_counter() - t0) * 1e3)
    return statistics.median(times), out


def with_int64(A):
    B = sp.csr_array(A.shape)
    B.indptr, B.indices, B.data = (A.indptr.astype(np.int64), A.indices.astype(np.int64),
                                   A.data.astype(np.float64))
    return B


def time_pivoting(A, reps, timeout, threads):
    """The luprep and SciPy figures of one matrix (a dict)."""
    n = A.shape[0]
    A64 = with_int64(A)
    rec = {"n": n, "nnz": A.nnz}
    def call(M):
        """(wall ms of the Python call, ms of the library call inside it, result)"""
        t0 = time.perf_counter()
        r = luprep.static_pivoting(M, num_threads=threads)
        return (time.perf_counter() - t0) * 1e3, r.stats.elapsed_ms, r

    for label, M in (("int32", A), ("int64", A64)):
        runs = [call(M) for _ in range(reps)]
        rec["luprep_%s_ms" % label] = statistics.median(t for t, _, _ in runs)
        rec["c_%s_ms" % label] = statistics.median(c for _, c, _ in runs)
        # paired: each call's own overhead over its own library call, then the median
        rec["overhead_%s" % label] = statistics.median((t - c) / c for t, c, _ in runs)
        r = runs[0][2]
    rec["c_call_ms"] = rec["c_int32_ms"]
    rec["matched"] = r.matched
    if r.structurally_singular:
        rec["scipy_status"] = "not run (structurally singular)"
        return rec
    peer = run_child(match_arrays, (A64.indptr, A64.indices, A64.data, n, reps), timeout)
    rec["scipy_status"] = peer.get("status")
    if "match_ms" in peer:
        rec["scipy_construct_ms"] = peer["construct_ms"]
        rec["scipy_match_ms"] = peer["match_ms"]
        rec["scipy_total_ms"] = peer["construct_ms"] + peer["match_ms"]
        rec["speedup"] = rec["scipy_total_ms"] / rec["luprep_int32_ms"]
    return rec


def time_reading(path, reps):
    rec = {"mtx_mb": os.path.getsize(path) / 1e6}
    rec["read_ms"], A = median_ms(lambda: luprep.read_matrix_market(path), reps)
    rec["mmread_ms"], B = median_ms(lambda: scipy.io.mmread(path), max(1, min(reps, 3)))
    same = (A != sp.csr_array(B)).nnz == 0
    rec["read_speedup"] = rec["mmread_ms"] / rec["read_ms"]
    rec["read_same"] = "yes" if same else "NO"
    return rec


def write_mtx(path, A):
    rows = np.repeat(np.arange(A.shape[0]), np.diff(A.indptr))
    with open(path, "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n")
        f.write("%d %d %d\n" % (A.shape[0], A.shape[1], A.nnz))
        np.savetxt(f, np.column_stack([rows + 1, A.indices + 1, A.data]),
                   fmt=["%d", "%d", "%.17g"])


# ---- report ----

FIELDS = ["name", "n", "nnz", "c_call_ms", "luprep_int32_ms", "overhead_int32",
          "luprep_int64_ms", "overhead_int64", "scipy_construct_ms", "scipy_match_ms",
          "scipy_total_ms", "speedup", "scipy_status", "mtx_mb", "read_ms", "mmread_ms",
          "read_speedup", "read_same", "matched"]


def fmt(value, form="%.2f"):
    if value is None:
        return "-"
    return form % value if isinstance(value, float) else str(value)


def print_row(rec):
    print("| %s | %s | %s | %s | %s (%s) | %s (%s) | %s | %s | %s | %s | %s |" % (
        rec["name"], rec["n"], rec["nnz"], fmt(rec.get("c_call_ms")),
        fmt(rec.get("luprep_int32_ms")), fmt(100 * rec.get("overhead_int32", 0), "%+.1f%%"),
        fmt(rec.get("luprep_int64_ms")), fmt(100 * rec.get("overhead_int64", 0), "%+.1f%%"),
        fmt(rec.get("scipy_total_ms")) if "scipy_total_ms" in rec else rec.get("scipy_status"),
        fmt(rec.get("speedup"), "%.1fx"), fmt(rec.get("read_ms")), fmt(rec.get("mmread_ms")),
        fmt(rec.get("read_speedup"), "%.1fx")), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--matrices", help="also every .mtx file of this folder")
    parser.add_argument("--reps", type=int, default=5, help="runs per measurement (median)")
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds SciPy's matching may take before it is stopped")
    parser.add_argument("--min-nnz", type=int, default=0,
                        help="skip files of --matrices with fewer entries")
    parser.add_argument("--threads", type=int, default=1,
                        help="luprep's num_threads (1: as SciPy, which runs on one thread)")
    parser.add_argument("--no-generated", action="store_true")
    parser.add_argument("--csv", help="write the figures to this CSV file")
    args = parser.parse_args()

    print("luprep %s (num_threads=%d), Python %s, NumPy %s, SciPy %s, %d cores" % (
        luprep.__version__, args.threads, sys.version.split()[0], np.__version__,
        scipy.__version__, os.cpu_count()))
    print()
    print("| matrix | n | nnz | C call ms | Python, int32 CSR ms (overhead) | "
          "Python, int64 CSR ms (overhead) | SciPy cost + matching ms | SciPy / luprep | "
          "read_matrix_market ms | scipy.io.mmread ms | mmread / read |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    records = []
    with tempfile.TemporaryDirectory() as scratch:
        jobs = [] if args.no_generated else [(name, make, None) for name, make in GENERATED]
        if args.matrices:
            for f in sorted(os.listdir(args.matrices)):
                if f.endswith(".mtx"):
                    jobs.append((f[:-4], None, os.path.join(args.matrices, f)))
        for name, make, path in jobs:
            if path is None:
                A = make()
                path = os.path.join(scratch, "m.mtx")
                write_mtx(path, A)
            else:
                A = luprep.read_matrix_market(path)
                if A.nnz < args.min_nnz:
                    continue
            rec = {"name": name}
            try:
                rec.update(time_pivoting(A, args.reps, args.timeout, args.threads))
            except (luprep.MatrixError, ValueError) as e:
                rec.update({"n": A.shape[0], "nnz": A.nnz, "scipy_status": "refused: %s" % e})
            rec.update(time_reading(path, args.reps))
            records.append(rec)
            print_row(rec)
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=FIELDS, extrasaction="ignore")
            writer.writeheader()
            writer.writerows(records)
    return 0


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    sys.exit(main())
