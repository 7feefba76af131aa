#!/usr/bin/env python3
"""The iterated equilibration as a vectorised NumPy loop, timed against luprep.equilibrate on
the same matrix in the same process.

    scaling_peer.py [--nnz N] [--steps K] [--threads T] [--reps R]

The NumPy loop is the definition of <luprep/scaling.h> written with whole-array operations:
each step forms the products |a_ij| c_j and |a_ij| r_i for all entries at once and reduces them
per row (np.maximum.reduceat / np.add.reduceat over the CSR order) and per column (the same
over a column-ordered copy taken once). Both sides are timed per step as the difference of runs
with K + 1 and 1 updates, so set-up is left out of both. The max-norm factors of the two must be
the same bits (a maximum is exact in any order, and the products and the update are the same
operations); the 1-norm's sums are added in other orders, so they are compared to 1e-12.
Lines: "peer NORM n nnz luprep_ms_per_step numpy_ms_per_step speedup agreement".
"""

import argparse
import sys
import time

import numpy as np
import scipy.sparse as sp

import luprep


def matrix(nnz, seed=1):
    """A square matrix with a full diagonal and about nnz entries (random pattern, values over
    four decades), in CSR with sorted rows."""
    n = max(nnz // 8, 2)
    rng = np.random.default_rng(seed)
    k = nnz - n
    rows = np.concatenate([np.arange(n), rng.integers(0, n, k)])
    cols = np.concatenate([np.arange(n), rng.integers(0, n, k)])
    vals = rng.uniform(1, 10, n + k) ** 4 * rng.choice([-1.0, 1.0], n + k)
    A = sp.csr_matrix((vals, (rows, cols)), shape=(n, n))
    A.sum_duplicates()
    return sp.csr_array(A)


class NumpyEquilibration:
    def __init__(self, A, one):
        self.one = one
        self.indptr, self.indices = A.indptr.astype(np.int64), A.indices.astype(np.int64)
        self.mag = np.abs(A.data)
        m = A.shape[0]
        self.rows = np.repeat(np.arange(m, dtype=np.int64), np.diff(self.indptr))
        order = np.lexsort((self.rows, self.indices))  # column-major, rows increasing
        self.corder = order
        self.ccols = self.indices[order]
        self.crows = self.rows[order]
        self.cmag = self.mag[order]
        self.colptr = np.zeros(A.shape[1] + 1, dtype=np.int64)
        np.cumsum(np.bincount(self.indices, minlength=A.shape[1]), out=self.colptr[1:])
        self.reduce = np.add.reduceat if one else np.maximum.reduceat

    def norms(self, r, c):
        R = np.zeros_like(r)
        C = np.zeros_like(c)
        live_r = np.diff(self.indptr) > 0
        live_c = np.diff(self.colptr) > 0
        R[live_r] = r[live_r] * self.reduce(self.mag * c[self.indices], self.indptr[:-1][live_r])
        C[live_c] = c[live_c] * self.reduce(self.cmag * r[self.crows], self.colptr[:-1][live_c])
        return R, C

    def run(self, steps, tol=0.0):
        r = np.ones(len(self.indptr) - 1)
        c = np.ones(len(self.colptr) - 1)
        for step in range(steps + 1):
            R, C = self.norms(r, c)
            dev = max(np.abs(1 - R[R > 0]).max(initial=0), np.abs(1 - C[C > 0]).max(initial=0))
            if dev <= tol or step == steps:
                return r, c, step, dev
            R[R == 0] = 1
            C[C == 0] = 1
            r, c = r / np.sqrt(R), c / np.sqrt(C)


def timed(f):
    start = time.perf_counter()
    out = f()
    return (time.perf_counter() - start) * 1e3, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nnz", type=int, default=10_000_000)
    ap.add_argument("--steps", type=int, default=5)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    A = matrix(args.nnz)
    import warnings
    warnings.simplefilter("ignore", luprep.NotConvergedWarning)
    ok = True
    for norm in ("max", "one"):
        peer = NumpyEquilibration(A, norm == "one")
        K = args.steps
        lib, npy = [], []
        for _ in range(args.reps):
            t1, _ = timed(lambda: luprep.equilibrate(A, norm, iterations=1, tol=1e-300,
                                                     num_threads=args.threads))
            tk, res = timed(lambda: luprep.equilibrate(A, norm, iterations=K + 1, tol=1e-300,
                                                       num_threads=args.threads))
            lib.append((tk - t1) / K)
            n1, _ = timed(lambda: peer.run(1, 1e-300))
            nk, (r, c, steps, dev) = timed(lambda: peer.run(K + 1, 1e-300))
            npy.append((nk - n1) / K)
        if norm == "max":
            agree = np.array_equal(r, res.row_scale) and np.array_equal(c, res.col_scale)
            agreement = "bits" if agree else "DIFFERENT"
        else:
            d = max(abs(r / res.row_scale - 1).max(), abs(c / res.col_scale - 1).max())
            agree = d <= 1e-12
            agreement = "%.1e" % d
        ok &= agree
        lm, nm = float(np.median(lib)), float(np.median(npy))
        print("peer %s n=%d nnz=%d luprep=%.2f ms/step numpy=%.2f ms/step speedup=%.1f agreement=%s"
              % (norm, A.shape[0], A.nnz, lm, nm, nm / lm, agreement), flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
