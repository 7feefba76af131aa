#!/usr/bin/env python3
"""luprep's maximum matching and structural rank side by side with SciPy's
maximum_bipartite_matching and structural_rank, in one run, on the same patterns.

    structure_peer.py [--reps K] [--timeout S] [--csv FILE] FILE.mtx|DIR ...

Each pattern is read once (luprep.read_matrix_market) and handed to both as the same CSR array
(int32 indices, which SciPy's routines take). Each timing is the median of K calls. SciPy's
calls run in a forked child that is stopped after S seconds (some patterns take SciPy time
exponential in their depth); such a call is reported as "> S s". luprep's matching is checked
to have SciPy's size whenever SciPy finishes.
"""

import argparse
import multiprocessing as mp
import os
import statistics
import sys
import time

import numpy as np
import scipy
import scipy.sparse as sp
from scipy.sparse.csgraph import maximum_bipartite_matching, structural_rank

import luprep


def timed(call, reps):
    times, out = [], None
    for _ in range(reps):
        start = time.perf_counter()
        out = call()
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times), out


def _child(conn, which, A, reps):
    if which == "matching":
        ms, out = timed(lambda: maximum_bipartite_matching(A, perm_type="column"), reps)
        conn.send((ms, int((out >= 0).sum())))
    else:
        ms, out = timed(lambda: structural_rank(A), reps)
        conn.send((ms, int(out)))


def peer(which, A, reps, timeout):
    """(ms, size) of SciPy's call in a child process, or (None, None) after the timeout."""
    ctx = mp.get_context("fork")
    parent, child = ctx.Pipe(duplex=False)
    p = ctx.Process(target=_child, args=(child, which, A, reps))
    p.start()
    child.close()
    if parent.poll(timeout):
        result = parent.recv()
        p.join()
        return result
    p.kill()
    p.join()
    return None, None


def files_of(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith(".mtx"):
                    yield os.path.join(path, name)
        else:
            yield path


def show(ms, timeout):
    return "> %g s" % timeout if ms is None else "%.3f ms" % ms


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("inputs", nargs="+")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--csv")
    args = ap.parse_args()
    csv = open(args.csv, "w") if args.csv else None
    if csv:
        csv.write("name,rows,columns,entries,luprep_matching_ms,scipy_matching_ms,"
                  "luprep_rank_ms,scipy_rank_ms,rank\n")
    print("luprep %s, SciPy %s, NumPy %s" % (luprep.__version__, scipy.__version__,
                                              np.__version__))
    for path in files_of(args.inputs):
        name = os.path.basename(path)
        try:
            M = luprep.read_matrix_market(path)
        except (ValueError, OSError) as e:
            print("%s: skipped (%s)" % (name, e), file=sys.stderr)
            continue
        A = sp.csr_matrix((np.ones(len(M.indices)), M.indices.astype(np.int32),
                           M.indptr.astype(np.int32)), shape=M.shape)
        ours_ms, match = timed(lambda: luprep.maximum_matching(A), args.reps)
        rank_ms, rank = timed(lambda: luprep.structural_rank(A), args.reps)
        theirs_ms, their_size = peer("matching", A, args.reps, args.timeout)
        their_rank_ms, their_rank = peer("rank", A, args.reps, args.timeout)
        size = int((match >= 0).sum())
        for other in (their_size, their_rank):
            if other is not None and other != size:
                print("%s: sizes differ: luprep %d, SciPy %d" % (name, size, other))
                return 1
        ratio = "" if theirs_ms is None else " (%.1fx)" % (theirs_ms / ours_ms)
        rratio = "" if their_rank_ms is None else " (%.1fx)" % (their_rank_ms / rank_ms)
        print("%-28s %8d x %-8d %9d entries  matching: luprep %s, SciPy %s%s  rank: luprep %s, "
              "SciPy %s%s  rank %d" % (name, A.shape[0], A.shape[1], A.nnz, show(ours_ms, 0),
                                       show(theirs_ms, args.timeout), ratio, show(rank_ms, 0),
                                       show(their_rank_ms, args.timeout), rratio, rank))
        sys.stdout.flush()
        if csv:
            csv.write("%s,%d,%d,%d,%.6f,%s,%.6f,%s,%d\n" % (
                name, A.shape[0], A.shape[1], A.nnz, ours_ms,
                "" if theirs_ms is None else "%.6f" % theirs_ms, rank_ms,
                "" if their_rank_ms is None else "%.6f" % their_rank_ms, rank))
    return 0


if __name__ == "__main__":
    sys.exit(main())
