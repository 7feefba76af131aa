"""Shared pieces of the Python tests: seeded matrix generators and the C API's own results."""

import os
import subprocess

import numpy as np
import pytest
import scipy.sparse as sp


def random_csr(n, per_row, seed, decades=0.0, ties=False, shuffle=True, singular_rows=0):
    """An n x n csr_array (int64 indices, float64 data) with `per_row` entries per row plus the
    diagonal. Magnitudes spread over `decades` decades, or drawn from {1, 2} with `ties` (equal
    costs everywhere, so that the storage order decides). With `shuffle` each row's entries
    are stored in a random order. `singular_rows` rows get their entries in the first two
    columns only, which makes the matrix structurally singular from three such rows on."""
    rng = np.random.default_rng(seed)
    rows, cols = [], []
    for i in range(n):
        if i < singular_rows:
            c = np.arange(min(2, n))
        else:
            c = np.unique(np.append(rng.integers(0, n, per_row), i))
        if shuffle:
            rng.shuffle(c)
        rows.append(np.full(len(c), i))
        cols.append(c)
    row, col = np.concatenate(rows), np.concatenate(cols)
    if ties:
        values = rng.choice([1.0, 2.0], len(row)) * rng.choice([-1.0, 1.0], len(row))
    else:
        values = 10.0 ** (rng.uniform(-decades / 2, decades / 2, len(row))) * rng.choice(
            [-1.0, 1.0], len(row)) if decades else rng.uniform(-1.0, 1.0, len(row))
    indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(np.bincount(row, minlength=n), out=indptr[1:])
    A = sp.csr_array((n, n))
    A.indptr, A.indices, A.data = indptr, col.astype(np.int64), values.astype(np.float64)
    return A


def bits(x):
    """The array's bytes as unsigned integers, for bit-for-bit comparison (NaN, -0.0 too)."""
    x = np.ascontiguousarray(x)
    return x.view(np.uint64 if x.itemsize == 8 else np.uint32)


def _field(result, name):
    return result[name] if isinstance(result, dict) else getattr(result, name)


def assert_same_result(r, ref):
    """The four arrays of two results (PivotingResult or dict) are identical to the bit."""
    for name in ("perm", "iperm", "row_scale", "col_scale"):
        a, b = _field(r, name), _field(ref, name)
        assert a.dtype == b.dtype, name
        np.testing.assert_array_equal(bits(a), bits(b), err_msg=name)


C_PIVOT = os.environ.get("LUPREP_C_PIVOT")


def _read_outputs(out):
    res = {name: np.fromfile(out + "." + name, dtype=np.int64) for name in ("perm", "iperm")}
    for name in ("row_scale", "col_scale"):
        res[name] = np.fromfile(out + "." + name, dtype=np.float64)
    with open(out + ".matched") as f:
        res["matched"] = int(f.read())
    return res


@pytest.fixture
def c_api(tmp_path):
    """c_api(indptr, indices, data) or c_api(path_of_mtx): luprep_pivot's outputs as computed by
    a C program on the same stored arrays (dict of perm, iperm, row_scale, col_scale, matched;
    with a file also indptr, indices, data as the library's reader stored them)."""
    if not C_PIVOT:
        pytest.skip("LUPREP_C_PIVOT (the C API helper built by CMake) is not set")
    counter = [0]

    def run(*arrays):
        counter[0] += 1
        out = str(tmp_path / ("out%d" % counter[0]))
        if len(arrays) == 1:
            subprocess.run([C_PIVOT, "mtx", str(arrays[0]), out], check=True)
            res = _read_outputs(out)
            res["indptr"] = np.fromfile(out + ".indptr", dtype=np.int64)
            res["indices"] = np.fromfile(out + ".indices", dtype=np.int64)
            res["data"] = np.fromfile(out + ".data", dtype=np.float64)
            return res
        prefix = str(tmp_path / ("in%d" % counter[0]))
        for suffix, array, dtype in zip(("indptr", "indices", "data"), arrays,
                                        (np.int64, np.int64, np.float64)):
            np.ascontiguousarray(array, dtype=dtype).tofile(prefix + "." + suffix)
        subprocess.run([C_PIVOT, "raw", prefix, out], check=True)
        return _read_outputs(out)

    return run
