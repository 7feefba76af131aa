"""maximum_matching, structural_rank and block_triangular: exhaustive oracle on small patterns,
the block form's properties, rectangular input, input formats, stored zeros."""

import itertools

import numpy as np
import pytest
import scipy.sparse as sp

import luprep


def brute_force_rank(dense):
    """The largest number of rows matched to distinct columns on the nonzeros, trying all."""
    m, n = dense.shape
    best = 0
    for k in range(min(m, n), 0, -1):
        for rows in itertools.combinations(range(m), k):
            for cols in itertools.permutations(range(n), k):
                if all(dense[r, c] for r, c in zip(rows, cols)):
                    return k
    return best


def check_form(dense, form):
    m, n = dense.shape
    p, q, r, s, cc, rr = form
    assert sorted(p) == list(range(m)) and sorted(q) == list(range(n))
    C = dense[p][:, q]
    row_block = np.repeat(np.arange(len(r) - 1), np.diff(r))
    col_block = np.repeat(np.arange(len(s) - 1), np.diff(s))
    i, j = np.nonzero(C)
    assert np.all(row_block[i] <= col_block[j]), "an entry below the diagonal blocks"
    assert rr[0] == cc[0] == 0 and rr[4] == m and cc[4] == n
    for k in range(3):  # the matching on the diagonals of A12, A23, A34
        for t in range(rr[k + 1] - rr[k]):
            assert C[rr[k] + t, cc[k + 1] + t]


@pytest.mark.parametrize("shape", [(0, 0), (1, 3), (3, 1), (4, 4), (5, 3), (3, 5), (6, 6)])
def test_small_patterns_against_exhaustive_oracle(shape):
    rng = np.random.default_rng(sum(shape))
    for density in (0.2, 0.4, 0.7):
        for _ in range(10):
            dense = (rng.random(shape) < density).astype(float)
            rank = brute_force_rank(dense)
            assert luprep.structural_rank(sp.csr_array(dense)) == rank
            match = luprep.maximum_matching(sp.csr_array(dense))
            assert match.shape == (shape[0],)
            matched = match[match >= 0]
            assert len(matched) == rank and len(set(matched.tolist())) == rank
            assert all(dense[r, c] for r, c in enumerate(match) if c >= 0)
            form = luprep.block_triangular(dense)
            assert form.structural_rank == rank
            check_form(dense, form)


def test_every_input_format_gives_the_same_answer():
    rng = np.random.default_rng(3)
    dense = (rng.random((30, 40)) < 0.08) * rng.random((30, 40))
    want = luprep.block_triangular(sp.csr_array(dense))
    for A in (dense, sp.csc_array(dense), sp.coo_array(dense), sp.lil_matrix(dense),
              sp.csr_matrix(dense).astype(np.float32)):
        got = luprep.block_triangular(A)
        assert luprep.structural_rank(A) == want.structural_rank
        assert np.array_equal(got.rr, want.rr) and np.array_equal(got.cc, want.cc)
        assert got.num_blocks == want.num_blocks


def _with_index_types(A, indptr_type, indices_type, spare=0):
    """The CSR array A with its index arrays of the given types (indices with `spare` unused
    slots after the last entry, as SciPy leaves after some operations)."""
    B = sp.csr_array(A.shape, dtype=A.dtype)
    B.indptr = A.indptr.astype(indptr_type)
    B.indices = np.concatenate([A.indices, np.full(spare, 7)]).astype(indices_type)
    B.data = np.concatenate([A.data, np.ones(spare)])
    return B


# int32 index arrays are widened by the extension itself, int64 ones borrowed, others converted
# in Python: every combination, and spare slots after the entries, give the same results.
@pytest.mark.parametrize("indptr_type,indices_type,spare", [
    (np.int32, np.int32, 0), (np.int32, np.int64, 0), (np.int64, np.int32, 0),
    (np.int32, np.int32, 5), (np.uint32, np.int16, 0), (np.int64, np.uint8, 3)])
def test_index_types_give_the_same_answers(indptr_type, indices_type, spare):
    rng = np.random.default_rng(11)
    dense = (rng.random((60, 50)) < 0.05) * rng.random((60, 50))
    dense[7, :] = 0.0  # an empty row
    base = sp.csr_array(dense)
    want = _with_index_types(base, np.int64, np.int64)
    got = _with_index_types(base, indptr_type, indices_type, spare)
    assert np.array_equal(luprep.maximum_matching(got), luprep.maximum_matching(want))
    assert luprep.structural_rank(got) == luprep.structural_rank(want)
    for a, b in zip(luprep.block_triangular(got), luprep.block_triangular(want)):
        assert np.array_equal(a, b)
    zeros = got.copy()
    zeros.data[::3] = 0.0
    assert luprep.structural_rank(zeros, ignore_zeros=True) == luprep.structural_rank(
        _with_index_types(zeros, np.int64, np.int64), ignore_zeros=True)


def test_a_bad_int32_index_is_reported_like_an_int64_one():
    A = sp.csr_array((np.ones(2), np.array([0, 1], dtype=np.int32),
                      np.array([0, 1, 2], dtype=np.int32)), shape=(2, 2))
    A.indices[1] = 9  # behind SciPy's back
    for B in (A, _with_index_types(A, np.int64, np.int64)):
        with pytest.raises(luprep.MatrixError, match=r"row 2, counted from 1\): indices\[1\] holds 9"):
            luprep.maximum_matching(B)


def test_stored_zeros_count_unless_ignored():
    A = sp.csr_array((np.array([1.0, 0.0, 0.0]), np.array([0, 1, 0]), np.array([0, 2, 3])),
                     shape=(2, 2))
    assert luprep.structural_rank(A) == 2
    assert luprep.structural_rank(A, ignore_zeros=True) == 1
    assert list(luprep.maximum_matching(A, ignore_zeros=True)) == [0, -1]


def test_a_deep_ladder_is_matched_completely():
    depth = 20000  # a search without memory of dead rows would take 2**depth steps
    n = 2 * depth
    rows, cols = [], []
    for i in range(n):
        level = i // 2
        if level + 1 < depth:
            rows += [i, i]
            cols += [2 * level + 2, 2 * level + 3]
        rows.append(i)
        cols.append(i)
    A = sp.coo_array((np.ones(len(rows)), (rows, cols)), shape=(n, n))
    assert luprep.structural_rank(A) == n
    assert luprep.block_triangular(A).num_blocks == n


def test_bad_input_raises():
    with pytest.raises(TypeError):
        luprep.structural_rank([[1, 0], [0, 1]])
    with pytest.raises(ValueError):
        luprep.block_triangular(np.ones((2, 2, 2)))
    A = sp.csr_array((np.ones(1), np.array([5]), np.array([0, 1])), shape=(1, 2))
    A.indices[0] = 5  # a column outside the shape, put there behind SciPy's back
    with pytest.raises(luprep.MatrixError, match="column"):
        luprep.maximum_matching(A)


def test_progress_can_cancel():
    rng = np.random.default_rng(0)
    n = 1500000
    A = sp.csr_array((np.ones(2 * n), rng.integers(0, n, 2 * n), np.arange(0, 2 * n + 1, 2)),
                     shape=(n, n))
    seen = []

    def stop(progress):
        seen.append(progress)
        return True

    with pytest.raises(luprep.Cancelled):
        luprep.block_triangular(A, progress=stop)
    assert seen and seen[0].phase == "matching"
