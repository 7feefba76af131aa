#!/usr/bin/python3
"""The SciPy peer of pivot_bench, on exactly the matrices pivot_bench measured.

pivot_bench --export DIR writes every matrix as NumPy arrays (DIR/<name>.indptr.npy,
.indices.npy, .data.npy), the matching it found (.perm.npy) and DIR/results.csv. For each matrix
this script builds the same cost matrix as static pivoting, cost = log(row max) - log|a| (a stored
zero costs DBL_MAX / 5), adds 1 to every cost (min_weight_full_bipartite_matching treats a zero
weight as a missing edge) and times

  construct  the cost construction in NumPy plus the CSR matrix it is passed in,
  match      scipy.sparse.csgraph.min_weight_full_bipartite_matching on it,

(median of --reps runs; construct + match is what a SciPy user must run to get a matching, which
still has no scaling), and, for every matrix with a Matrix Market file, scipy.io.mmread on that
file. Each matrix runs in a child process that is stopped after --timeout seconds per call. It
also checks that SciPy's matching has the same total cost as the one static pivoting found.

Run with Debian's python3 (python3-scipy): /usr/bin/python3 bench/peer_scipy.py --export DIR
"""

import argparse
import csv
import math
import multiprocessing
import os
import statistics
import sys
import time

import numpy as np
import scipy
import scipy.io
import scipy.sparse
from scipy.sparse.csgraph import min_weight_full_bipartite_matching

STORED_ZERO_COST = sys.float_info.max / 5


def load_arrays(prefix):
    indptr = np.load(prefix + ".indptr.npy")
    indices = np.load(prefix + ".indices.npy")
    data = np.load(prefix + ".data.npy")
    return indptr, indices, data


def cost_matrix(indptr, indices, data, n):
    """The costs of static pivoting plus one, as a CSR matrix with the same pattern."""
    magnitude = np.abs(data)
    row_max = np.maximum.reduceat(magnitude, indptr[:-1])  # every row is non-empty
    with np.errstate(divide="ignore"):
        cost = np.repeat(np.log(row_max), np.diff(indptr)) - np.log(magnitude)
    cost[magnitude == 0] = STORED_ZERO_COST
    cost += 1.0
    return scipy.sparse.csr_matrix((cost, indices, indptr), shape=(n, n))


def matching_cost(costs, rows, cols):
    """Sum over the matched entries of (cost + 1) - 1, looked up in the CSR matrix."""
    picked = np.asarray(costs[rows, cols]).ravel()
    return float(np.sum(picked - 1.0))


def match_arrays(indptr, indices, data, n, reps, result, perm=None):
    """Child process: times the cost construction and the matching of the compressed-row arrays,
    reports through the dict `result`; with perm (static pivoting's matching, row -> column) also
    the total cost of both matchings."""
    construct, match = [], []
    for rep in range(reps):
        t0 = time.perf_counter()
        costs = cost_matrix(indptr, indices, data, n)
        t1 = time.perf_counter()
        try:
            rows, cols = min_weight_full_bipartite_matching(costs)
        except ValueError as e:  # no full matching: structurally singular
            result["status"] = "no full matching (%s)" % e
            return
        t2 = time.perf_counter()
        construct.append((t1 - t0) * 1e3)
        match.append((t2 - t1) * 1e3)
        result["construct_ms"] = statistics.median(construct)
        result["match_ms"] = statistics.median(match)
        result["reps"] = rep + 1
        result["status"] = "ok"
        if rep == 0:
            result["peer_cost"] = matching_cost(costs, rows, cols)
            if perm is not None and np.all(perm >= 0):
                result["our_cost"] = matching_cost(costs, np.arange(n), perm)
        if t2 - t0 > 10:  # long runs: one is enough
            break


def time_matching(prefix, n, reps, result):
    """Child process: match_arrays on the arrays pivot_bench exported under prefix."""
    indptr, indices, data = load_arrays(prefix)
    perm_path = prefix + ".perm.npy"
    perm = np.load(perm_path) if os.path.exists(perm_path) else None
    match_arrays(indptr, indices, data, n, reps, result, perm)


def time_mmread(path, reps, result):
    """Child process: times scipy.io.mmread on the file."""
    times = []
    for rep in range(reps):
        t0 = time.perf_counter()
        m = scipy.io.mmread(path)
        t1 = time.perf_counter()
        times.append((t1 - t0) * 1e3)
        result["mmread_ms"] = statistics.median(times)
        result["mmread_nnz"] = int(m.nnz)
        result["status"] = "ok"
        if t1 - t0 > 10:
            break


def run_child(target, args, timeout):
    """Runs target(*args, result) in a child process and returns the result dict. The first call
    gets `timeout` seconds (plus loading); a child still busy then is stopped with status
    'timeout'. Further calls get as long as the first took, each; a child stopped during them
    keeps the figures of the calls that finished."""
    with multiprocessing.Manager() as manager:
        result = manager.dict()
        child = multiprocessing.Process(target=target, args=args + (result,))
        start = time.monotonic()
        child.start()
        while child.is_alive() and "status" not in result:
            if time.monotonic() - start > timeout:
                child.terminate()
                child.join()
                return {"status": "timeout (> %g s)" % timeout}
            child.join(0.05)
        first = time.monotonic() - start
        child.join(2 * first * 10 + 30)  # at most 10 further calls, each as long as the first
        if child.is_alive():
            child.terminate()
            child.join()
        out = dict(result)
        if child.exitcode not in (0, None, -15) and "status" not in out:
            out["status"] = "failed (exit %d)" % child.exitcode
        return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--export", required=True, help="folder written by pivot_bench --export")
    parser.add_argument("--matrices", help="the folder pivot_bench --matrices read (its .mtx "
                        "files are timed with scipy.io.mmread too)")
    parser.add_argument("--reps", type=int, default=3, help="runs per matrix (median)")
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds one call may take before it is stopped")
    parser.add_argument("--out", help="CSV to write (default EXPORT/peer.csv)")
    parser.add_argument("--no-mmread", action="store_true", help="skip scipy.io.mmread")
    parser.add_argument("--mmread-only", action="store_true",
                        help="time scipy.io.mmread only (no matching), for re-running the "
                        "reader figures alone")
    args = parser.parse_args()

    with open(os.path.join(args.export, "results.csv"), newline="") as f:
        ours = list(csv.DictReader(f))
    out_path = args.out or os.path.join(args.export, "peer.csv")
    fields = ["name", "n", "nnz", "reps", "construct_ms", "match_ms", "total_ms", "status",
              "our_cost", "peer_cost", "cost_rel_diff", "mtx_path", "mtx_bytes", "mmread_ms",
              "mmread_mb_s", "mmread_status"]
    print("# scipy %s, numpy %s, python %s" % (scipy.__version__, np.__version__,
                                               sys.version.split()[0]))
    print("%-28s %10s %12s %12s %12s %14s  %s" % ("matrix", "nnz", "construct_ms", "match_ms",
                                                  "mmread_ms", "cost_rel_diff", "status"))
    failures = 0
    with open(out_path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=fields)
        writer.writeheader()
        for row in ours:
            n = int(row["n"])
            # results.csv names files within their folder: the export folder, or --matrices for
            # the real matrices' own .mtx files.
            arrays = os.path.join(args.export, row["arrays"])
            mtx_folder = args.export if row["kind"] == "generated" else args.matrices
            mtx_path = os.path.join(mtx_folder, row["mtx_path"]) if mtx_folder else ""
            r = ({"status": "not run"} if args.mmread_only else
                 run_child(time_matching, (arrays, n, args.reps), args.timeout))
            rec = {"name": row["name"], "n": n, "nnz": row["nnz"], "status": r.get("status"),
                   "reps": r.get("reps", 0), "mtx_path": row["mtx_path"]}
            if "match_ms" in r:
                rec["construct_ms"] = "%.3f" % r["construct_ms"]
                rec["match_ms"] = "%.3f" % r["match_ms"]
                rec["total_ms"] = "%.3f" % (r["construct_ms"] + r["match_ms"])
                if r["match_ms"] > args.timeout * 1e3:
                    rec["status"] = "timeout (> %g s)" % args.timeout
            if "our_cost" in r and "peer_cost" in r:
                scale = max(1.0, abs(r["peer_cost"]))
                diff = abs(r["our_cost"] - r["peer_cost"]) / scale
                rec["our_cost"] = repr(r["our_cost"])
                rec["peer_cost"] = repr(r["peer_cost"])
                rec["cost_rel_diff"] = "%.3g" % diff
                if diff > 1e-9 and r["peer_cost"] < 1e300:  # a stored zero swamps the sum
                    failures += 1
                    rec["status"] = "COST DIFFERS"
            if row["mtx_path"] and mtx_path and not args.no_mmread:
                m = run_child(time_mmread, (mtx_path, args.reps), args.timeout)
                rec["mmread_status"] = m.get("status")
                size = os.path.getsize(mtx_path)
                rec["mtx_bytes"] = size
                if "mmread_ms" in m:
                    rec["mmread_ms"] = "%.3f" % m["mmread_ms"]
                    rec["mmread_mb_s"] = "%.2f" % (size / 1e6 / (m["mmread_ms"] / 1e3))
            writer.writerow(rec)
            f.flush()
            print("%-28s %10s %12s %12s %12s %14s  %s" % (
                rec["name"], rec["nnz"], rec.get("construct_ms", "-"), rec.get("match_ms", "-"),
                rec.get("mmread_ms", "-"), rec.get("cost_rel_diff", "-"), rec["status"]),
                flush=True)
    if failures:
        print("%d matrices: SciPy's optimum differs from ours" % failures, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    sys.exit(main())
