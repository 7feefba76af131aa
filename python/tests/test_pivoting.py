"""The result object, its bounds through apply(), structurally singular matrices."""

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.csgraph import structural_rank

import luprep
from conftest import assert_same_result, random_csr

ROUNDING = 1e-12  # relative: factors come from exp() of duals that span many decades

NONSINGULAR = [
    ("uniform", dict(n=400, per_row=5, seed=1)),
    ("30 decades", dict(n=400, per_row=5, seed=2, decades=30)),
    ("200 decades", dict(n=300, per_row=3, seed=3, decades=200)),
    ("ties", dict(n=400, per_row=6, seed=4, ties=True)),
]


@pytest.mark.parametrize("name, kw", NONSINGULAR, ids=[c[0] for c in NONSINGULAR])
def test_apply_puts_unit_entries_on_the_diagonal_and_bounds_the_rest(name, kw):
    A = random_csr(**kw)
    r = luprep.static_pivoting(A)
    assert r.perm.dtype == r.iperm.dtype == np.int64
    assert r.row_scale.dtype == r.col_scale.dtype == np.float64
    assert not r.structurally_singular and r.matched == A.shape[0]
    np.testing.assert_array_equal(r.iperm[r.perm], np.arange(A.shape[0]))
    B = luprep.apply(A, r)
    assert isinstance(B, sp.csr_array) and B.indices.dtype == np.int64
    np.testing.assert_allclose(abs(B.diagonal()), 1.0, rtol=ROUNDING, atol=0)
    assert abs(B).max() <= 1 + ROUNDING
    # the diagonal holds exactly the scaled matched entries, row iperm[k]'s at k
    rows = np.arange(A.shape[0])
    matched = A.toarray()[rows, r.perm] * r.row_scale * r.col_scale[r.perm]
    np.testing.assert_array_equal(B.diagonal(), matched[r.iperm])


def test_apply_keeps_signs_and_complex_phases():
    A = random_csr(100, 4, seed=5, decades=6)
    phases = np.exp(1j * np.linspace(0, 6, A.nnz))
    C = sp.csr_array((A.data * phases, A.indices, A.indptr), shape=A.shape)
    r = luprep.static_pivoting(C)
    assert_same_result(r, luprep.static_pivoting(abs(C)))
    B = luprep.apply(C, r)
    assert B.dtype == np.complex128
    np.testing.assert_allclose(abs(B.diagonal()), 1.0, rtol=ROUNDING)
    rs = luprep.static_pivoting(A)
    Bs = luprep.apply(A, rs)
    assert (np.sign(Bs.toarray()) == np.sign(A.toarray()[rs.iperm])).all()


def test_apply_refuses_a_result_of_another_order():
    r = luprep.static_pivoting(np.eye(3))
    with pytest.raises(ValueError, match="order"):
        luprep.apply(np.eye(4), r)


def test_a_structurally_singular_matrix_gets_a_largest_matching():
    A = random_csr(200, 4, seed=6, decades=10, singular_rows=5)  # 5 rows share 2 columns
    r = luprep.static_pivoting(A)
    assert r.structurally_singular
    rank = structural_rank(sp.csr_matrix((A.data, A.indices.astype(np.int32),
                                          A.indptr.astype(np.int32)), shape=A.shape))
    assert r.matched == rank <= 197
    unmatched = np.flatnonzero(r.perm < 0)
    assert len(unmatched) == 200 - rank
    np.testing.assert_array_equal(np.sort(r.iperm), np.arange(200))  # still a permutation
    matched = np.flatnonzero(r.perm >= 0)
    np.testing.assert_array_equal(r.iperm[r.perm[matched]], matched)
    assert r.stats.failed_searches == 200 - rank
    # no bound is promised without a complete matching; the factors are usable numbers
    for scale in (r.row_scale, r.col_scale):
        assert np.isfinite(scale).all() and (scale > 0).all()


def test_stored_zeros_that_block_the_matching_are_not_structural_singularity():
    # Every diagonal position stored, eight of them as explicit zeros, and a chain of ones
    # below the diagonal: the pattern has a complete matching (the diagonal), but none that
    # avoids the stored zeros, so one row is left unmatched.
    n = 9
    rows, cols, vals = [], [], []
    for i in range(n):
        if i > 0:
            rows.append(i), cols.append(i - 1), vals.append(1.0)
        rows.append(i), cols.append(i), vals.append(0.0 if i > 0 else 1.0)
    A = sp.coo_array((vals, (rows, cols)), shape=(n, n))
    r = luprep.static_pivoting(A)
    assert r.matched == n - 1
    assert not r.structurally_singular


def test_stats_count_every_matched_row_once():
    A = random_csr(500, 3, seed=8, decades=8)
    s = luprep.static_pivoting(A).stats
    assert s.matched_first_assignment + s.matched_second_pass + s.matched_by_search == 500
    assert s.searches >= s.matched_by_search and s.failed_searches == 0
    assert min(s.cost_transform_ms, s.initial_matching_ms, s.augmenting_paths_ms,
               s.final_phase_ms) >= 0


def test_thread_counts_give_identical_bits():
    A = random_csr(3000, 8, seed=9, decades=20)
    one = luprep.static_pivoting(A, num_threads=1)
    for threads in (2, 5, 0):
        assert_same_result(luprep.static_pivoting(A, num_threads=threads), one)


@pytest.mark.parametrize("n", [0, 1])
def test_tiny_matrices(n):
    r = luprep.static_pivoting(np.full((n, n), -4.0))
    assert len(r.perm) == n and r.matched == n and not r.structurally_singular
    if n:
        assert r.perm[0] == 0 and abs(-4.0 * r.row_scale[0] * r.col_scale[0]) == 1.0


def test_results_are_ordinary_arrays_that_scipy_can_index_with():
    # SciPy's fancy indexing makes a writeable view of the index arrays: a NumPy array over the
    # library's memory (not owning it) refused that.
    A = sp.csr_array(np.array([[1.0, 4.0, 0.0], [2.0, 0.5, 1.0], [0.0, 3.0, 2.0]]))
    r = luprep.static_pivoting(A)
    s = luprep.symmetric_pivoting(A + A.T)
    for array in (r.perm, r.iperm, r.row_scale, r.col_scale, s.scale, s.pivots):
        assert array.flags.writeable and array.flags.owndata
    matched = A[np.arange(3), r.perm]
    np.testing.assert_array_equal(matched, A.toarray()[np.arange(3), r.perm])
    r.perm[0] = r.perm[0]  # writeable in place


def test_apply_permutes_the_rows_as_the_tool_and_matlab_do():
    # B = R P A C: row k of B is row iperm[k] of A, scaled; the columns stay in place. The
    # matrix is chosen so that the matching is not the identity.
    A = random_csr(150, 5, seed=11, decades=6)
    r = luprep.static_pivoting(A)
    assert (r.iperm != np.arange(150)).any()
    dense = A.toarray()
    expected = (r.row_scale[r.iperm][:, None] * dense[r.iperm, :]) * r.col_scale[None, :]
    B = luprep.apply(A, r)
    assert B.toarray().tobytes() == expected.tobytes()
    # each row keeps its stored order
    for k in (0, 77, 149):
        i = r.iperm[k]
        np.testing.assert_array_equal(B.indices[B.indptr[k]:B.indptr[k + 1]],
                                      A.indices[A.indptr[i]:A.indptr[i + 1]])
    columns = luprep.apply(A, r, permute="columns")
    moved = np.zeros_like(dense)
    moved[:, r.iperm] = (r.row_scale[:, None] * dense) * r.col_scale[None, :]
    assert columns.toarray().tobytes() == moved.tobytes()
    assert B.diagonal().tobytes() == columns.diagonal()[r.iperm].tobytes()
    with pytest.raises(ValueError, match="permute"):
        luprep.apply(A, r, permute="both")


def test_factors_beyond_the_double_range_are_counted_and_warned_about():
    # A stored zero on the only augmenting path leaves its cost in a dual: col_scale[2] is
    # +infinity (the C tests check the count on wider cases).
    A = sp.csr_array((np.array([1.0, 32.0, 1.0, 1.0, 0.0]), np.array([0, 0, 1, 1, 2]),
                      np.array([0, 1, 3, 5])), shape=(3, 3))
    with pytest.warns(RuntimeWarning, match="1 of the 6 scaling factors is not normal"):
        r = luprep.static_pivoting(A)
    assert r.nonnormal_factors == 1 and np.isinf(r.col_scale[2])


def test_factors_in_range_give_no_warning(recwarn):
    r = luprep.static_pivoting(random_csr(300, 5, seed=3, decades=20))
    assert r.nonnormal_factors == 0
    assert not [w for w in recwarn if issubclass(w.category, RuntimeWarning)]
