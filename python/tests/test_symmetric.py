"""luprep.symmetric_pivoting: one factor per index, the pivots, and the asymmetry error."""

import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import luprep
from conftest import bits, random_csr

ROUNDING = 1e-12


def symmetric(n, per_row, seed, decades, zero_diagonal=False, skew=False):
    """A + A^T (or A - A^T) with values over `decades` decades, int64/float64 CSR."""
    A = random_csr(n, per_row, seed=seed, decades=decades)
    if zero_diagonal:
        A.setdiag(0.0)
        A.eliminate_zeros()
    S = (A - A.T if skew else A + A.T).tocsr()
    S.eliminate_zeros()
    S.indptr, S.indices = S.indptr.astype(np.int64), S.indices.astype(np.int64)
    return sp.csr_array(S)


CASES = {
    "indefinite, 20 decades": lambda: symmetric(400, 4, 1, 20),
    "zero diagonal": lambda: symmetric(400, 3, 2, 8, zero_diagonal=True),
    "skew": lambda: symmetric(300, 3, 3, 6, skew=True),
}


@pytest.mark.parametrize("name", list(CASES))
def test_scale_bounds_every_entry_and_keeps_the_matching_bits(name):
    S = CASES[name]()
    n = S.shape[0]
    s, r = luprep.symmetric_pivoting(S), luprep.static_pivoting(S)
    p = s.pivoting  # static pivoting's own result, every array bit for bit
    for name_ in ("perm", "iperm"):
        np.testing.assert_array_equal(getattr(p, name_), getattr(r, name_))
    for name_ in ("row_scale", "col_scale"):
        np.testing.assert_array_equal(bits(getattr(p, name_)), bits(getattr(r, name_)))
    assert (p.matched, p.structurally_singular) == (n, False)
    np.testing.assert_array_equal(bits(s.scale),
                                  bits(np.sqrt(r.row_scale) * np.sqrt(r.col_scale)))
    B = luprep.apply_symmetric(S, s)
    assert abs(B).max() <= 1 + ROUNDING
    mirror = -B.T if name == "skew" else B.T  # the same up to the order of two roundings
    np.testing.assert_allclose(B.toarray(), mirror.toarray(), rtol=1e-15, atol=0)
    dense = abs(B.toarray())
    rows = np.arange(n)
    np.testing.assert_allclose(dense[rows, p.perm], 1.0, rtol=ROUNDING)
    np.testing.assert_allclose(dense[p.perm, rows], 1.0, rtol=ROUNDING)


@pytest.mark.parametrize("name", list(CASES))
def test_pivots_cover_every_index_once_and_pairs_are_matched(name):
    s = luprep.symmetric_pivoting(CASES[name]())
    n = len(s.scale)
    np.testing.assert_array_equal(np.sort(s.pivots), np.arange(n))
    assert s.num_1x1 + 2 * s.num_2x2 == n
    for i, j in s.pairs:
        assert i < j and (s.pivoting.perm[i] == j or s.pivoting.perm[j] == i)
    assert (np.diff(s.pairs[:, 0]) > 0).all() and (np.diff(s.singles) > 0).all()
    if name != "indefinite, 20 decades":  # no diagonal: every pivot of a cycle is a pair
        assert s.num_2x2 > 0


def ring(n, diagonal):
    """The ring 0 - 1 - ... - n-1 - 0 of ones with the given stored diagonal entries."""
    A = np.zeros((n, n))
    for i in range(n):
        A[i, (i + 1) % n] = A[(i + 1) % n, i] = 1.0
    rows = np.array(sorted(diagonal), dtype=np.int64)
    A[rows, rows] = [diagonal[i] for i in sorted(diagonal)]
    return sp.csr_array(A)


def test_odd_cycles_keep_the_largest_diagonal_and_count_zero_ones():
    with pytest.warns(RuntimeWarning, match="1 of the 1x1 pivots sits on a zero diagonal"):
        s = luprep.symmetric_pivoting(ring(5, {}))
    assert (s.num_1x1, s.num_1x1_zero_diagonal) == (1, 1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = luprep.symmetric_pivoting(ring(5, {1: 0.01, 3: -0.02}))
    assert s.singles.tolist() == [3] and s.num_1x1_zero_diagonal == 0
    for i, j in s.pairs:
        assert s.pivoting.perm[i] == j or s.pivoting.perm[j] == i


def test_asymmetric_magnitudes_raise_matrix_error_naming_the_entry():
    A = np.array([[1.0, 2.0, 0.0], [2.0, 1.0, 5.0], [0.0, -4.0, 1.0]])
    with pytest.raises(luprep.MatrixError) as info:
        luprep.symmetric_pivoting(A)
    e = info.value
    assert (e.row, e.col, e.values) == (1, 2, (5.0, -4.0))
    assert str(e).endswith("(row 2, column 3, counted from 1): it holds 5.0 but row 3, "
                           "column 2 holds -4.0")


def test_a_missing_mirror_is_reported_with_nan():
    A = np.array([[1.0, 2.0], [0.0, 1.0]])
    with pytest.raises(luprep.MatrixError) as info:
        luprep.symmetric_pivoting(A)
    assert (info.value.row, info.value.col) == (0, 1) and np.isnan(info.value.values[1])
    assert str(info.value).endswith(": it holds 2.0 but row 2, column 1 is not stored")


def test_static_pivoting_errors_come_first():
    with pytest.raises(luprep.MatrixError, match="a row has no entries"):
        luprep.symmetric_pivoting(sp.csr_array(np.array([[1.0, 0.0], [0.0, 0.0]])),
                                  accept_empty_rows=False)
