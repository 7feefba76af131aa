"""The package's four arrays are bit-identical to what the C API returns for the same stored
order: generated matrices passed as CSR (with and without conversion), and Matrix Market files
read by luprep.read_matrix_market against the C reader.

With LUPREP_MATRICES set to a folder of .mtx files, every matrix there that static pivoting
accepts is checked too (a local check, not part of the suite's fixed inputs)."""

import os

import numpy as np
import pytest
import scipy.sparse as sp

import luprep
from conftest import assert_same_result, bits, random_csr


def with_explicit_zeros(A, seed):
    """A copy where a tenth of the off-diagonal entries are stored zeros."""
    B = A.copy()
    rng = np.random.default_rng(seed)
    rows = np.repeat(np.arange(A.shape[0]), np.diff(A.indptr))
    off = np.flatnonzero(rows != B.indices)
    B.data[rng.choice(off, len(off) // 10, replace=False)] = 0.0
    return B


GENERATED = {
    "uniform": lambda: random_csr(500, 5, seed=11),
    "12 decades": lambda: random_csr(800, 6, seed=12, decades=12),
    "250 decades": lambda: random_csr(400, 3, seed=13, decades=250),
    "ties": lambda: random_csr(600, 7, seed=14, ties=True),
    "singular": lambda: random_csr(300, 2, seed=15, decades=5, singular_rows=9),
    "explicit zeros": lambda: with_explicit_zeros(random_csr(500, 5, seed=16, decades=4), 1),
    "diagonal": lambda: random_csr(50, 0, seed=17, decades=3),
    "large": lambda: random_csr(20000, 8, seed=18, decades=16),
}


@pytest.mark.parametrize("name", list(GENERATED))
def test_generated_matrices_match_the_c_api(name, c_api):
    A = GENERATED[name]()
    ref = c_api(A.indptr, A.indices, A.data)
    r = luprep.static_pivoting(A)  # int64/float64: no conversion
    assert_same_result(r, ref)
    assert r.matched == ref["matched"]
    narrow = sp.csr_matrix(A.shape)  # int32 indices: converted, same order
    narrow.indptr, narrow.indices, narrow.data = (A.indptr.astype(np.int32),
                                                  A.indices.astype(np.int32), A.data)
    assert_same_result(luprep.static_pivoting(narrow), ref)


def write_mtx(path, A, symmetric=False):
    """A Matrix Market file of A's entries in stored order (lower triangle if symmetric)."""
    rows = np.repeat(np.arange(A.shape[0]), np.diff(A.indptr))
    with open(path, "w") as f:
        f.write("%%%%MatrixMarket matrix coordinate real %s\n" %
                ("symmetric" if symmetric else "general"))
        keep = rows >= A.indices if symmetric else np.ones(len(rows), bool)
        f.write("%d %d %d\n" % (A.shape[0], A.shape[1], keep.sum()))
        for i, j, v in zip(rows[keep], A.indices[keep], A.data[keep]):
            f.write("%d %d %r\n" % (i + 1, j + 1, float(v)))


@pytest.mark.parametrize("name", ["12 decades", "ties", "singular", "explicit zeros"])
@pytest.mark.parametrize("symmetric", [False, True], ids=["general", "symmetric"])
def test_files_read_and_pivoted_match_the_c_reader_and_c_api(name, symmetric, c_api, tmp_path):
    path = tmp_path / "m.mtx"
    write_mtx(path, GENERATED[name](), symmetric)
    ref = c_api(path)
    A = luprep.read_matrix_market(path)
    for attr in ("indptr", "indices", "data"):
        np.testing.assert_array_equal(bits(getattr(A, attr)), bits(ref[attr]), err_msg=attr)
    assert_same_result(luprep.static_pivoting(A), ref)


def shared_matrices():
    folder = os.environ.get("LUPREP_MATRICES")
    if not folder or not os.path.isdir(folder):
        return [pytest.param("", marks=pytest.mark.skip(reason="LUPREP_MATRICES is not set"),
                             id="no folder")]
    return [pytest.param(os.path.join(folder, f), id=f) for f in sorted(os.listdir(folder))
            if f.endswith((".mtx", ".mtx.gz"))]


@pytest.mark.parametrize("path", shared_matrices())
def test_local_matrix_folder_matches_the_c_api(path, c_api):
    try:
        A = luprep.read_matrix_market(path)
        r = luprep.static_pivoting(A)
    except (luprep.MatrixError, luprep.MatrixMarketError) as e:
        pytest.skip("refused: %s" % e)
    assert_same_result(r, c_api(path))
