"""Every accepted input format and dtype reaches the library in the documented order.

The fixture is full of ties (magnitudes 1 and 2 only) and stores each row's entries in a random
order, so a conversion that reorders a row changes the result; the expected order is built here
independently of the package's conversion code."""

import numpy as np
import pytest
import scipy.sparse as sp

import luprep
from luprep._convert import csr_arrays
from conftest import assert_same_result, random_csr

N = 80


@pytest.fixture(scope="module")
def tied():
    return random_csr(N, 4, seed=7, ties=True, shuffle=True)


def csr_in_order(row, col, val, n):
    """int64/float64 CSR whose rows keep the order of the triplets (stable by row)."""
    order = sorted(range(len(row)), key=lambda k: row[k])  # Python's sort is stable
    indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(np.bincount(np.asarray(row, dtype=np.int64), minlength=n), out=indptr[1:])
    A = sp.csr_array((n, n))
    A.indptr = indptr
    A.indices = np.asarray(col, dtype=np.int64)[order]
    A.data = np.asarray(val, dtype=np.float64)[order]
    return A


def triplets(A):
    """(row, col, value) of a CSR matrix in its stored order."""
    return np.repeat(np.arange(A.shape[0]), np.diff(A.indptr)), A.indices, A.data


def test_fixture_is_sensitive_to_the_order(tied):
    sorted_rows = tied.copy()
    sorted_rows.sort_indices()
    a, b = luprep.static_pivoting(tied), luprep.static_pivoting(sorted_rows)
    assert not np.array_equal(a.perm, b.perm) or not np.array_equal(a.row_scale, b.row_scale)


def test_csr_with_fitting_dtypes_is_passed_without_a_copy(tied):
    indptr, indices, data, n = csr_arrays(tied)
    assert indptr is tied.indptr and indices is tied.indices and data is tied.data and n == N
    before = [x.copy() for x in (tied.indptr, tied.indices, tied.data)]
    luprep.static_pivoting(tied)
    for x, y in zip(before, (tied.indptr, tied.indices, tied.data)):
        np.testing.assert_array_equal(x, y)


@pytest.mark.parametrize("index_dtype", [np.int32, np.int64, np.uint32])
@pytest.mark.parametrize("container", [sp.csr_array, sp.csr_matrix])
def test_csr_keeps_its_stored_order_for_every_index_dtype(tied, index_dtype, container):
    A = container((N, N))
    A.indptr, A.indices, A.data = (tied.indptr.astype(index_dtype),
                                   tied.indices.astype(index_dtype), tied.data.copy())
    assert_same_result(luprep.static_pivoting(A), luprep.static_pivoting(tied))


@pytest.mark.parametrize("dtype", [np.float32, np.int8, np.int32, np.int64, np.uint16, np.bool_,
                                   np.complex64, np.complex128, np.longdouble])
def test_value_dtypes_convert_to_float64_magnitudes(tied, dtype):
    values = tied.data
    if dtype in (np.complex64, np.complex128):  # same magnitudes, phases all around the circle
        phase = np.exp(1j * np.linspace(0, 2 * np.pi, len(values)))
        values = (np.abs(values) * phase).astype(dtype)
        expected_values = np.abs(values).astype(np.float64)
    elif dtype in (np.uint16, np.bool_):
        values = np.abs(values).astype(dtype)
        expected_values = values.astype(np.float64)
    else:
        values = values.astype(dtype)
        expected_values = values.astype(np.float64)
    A = sp.csr_array((N, N), dtype=dtype)
    A.indptr, A.indices, A.data = tied.indptr, tied.indices, values
    expected = sp.csr_array((N, N))
    expected.indptr, expected.indices, expected.data = tied.indptr, tied.indices, expected_values
    assert_same_result(luprep.static_pivoting(A), luprep.static_pivoting(expected))


@pytest.mark.parametrize("container", [sp.coo_array, sp.coo_matrix])
def test_coo_rows_keep_the_order_of_the_triplet_arrays(tied, container):
    row, col, val = triplets(tied)
    shuffle = np.random.default_rng(3).permutation(len(row))  # rows interleaved
    row, col, val = row[shuffle], col[shuffle], val[shuffle]
    A = container((val, (row.astype(np.int32), col.astype(np.int32))), shape=(N, N))
    assert_same_result(luprep.static_pivoting(A),
                       luprep.static_pivoting(csr_in_order(row, col, val, N)))


@pytest.mark.parametrize("container", [sp.csc_array, sp.csc_matrix])
def test_csc_rows_get_their_entries_column_by_column(tied, container):
    A = container(tied)
    row, col, val = [], [], []
    for j in range(N):  # scan the CSC storage
        for k in range(A.indptr[j], A.indptr[j + 1]):
            row.append(A.indices[k])
            col.append(j)
            val.append(A.data[k])
    assert_same_result(luprep.static_pivoting(A),
                       luprep.static_pivoting(csr_in_order(row, col, val, N)))


@pytest.mark.filterwarnings("ignore::scipy.sparse.SparseEfficiencyWarning")  # DIA of a random A
@pytest.mark.parametrize("fmt", ["bsr", "dia", "lil", "dok"])
def test_other_formats_take_the_order_of_tocoo(tied, fmt):
    A = tied.asformat(fmt)
    coo = A.tocoo()
    assert_same_result(luprep.static_pivoting(A),
                       luprep.static_pivoting(csr_in_order(coo.row, coo.col, coo.data, N)))


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")  # np.matrix, still accepted
@pytest.mark.parametrize("dense", [np.asarray, np.asmatrix, np.asfortranarray])
def test_dense_rows_take_their_nonzeros_by_increasing_column(tied, dense):
    D = dense(tied.toarray())
    ordered = tied.copy()
    ordered.sort_indices()
    assert_same_result(luprep.static_pivoting(D), luprep.static_pivoting(ordered))


def test_repeated_coo_entries_are_summed_in_order_as_the_reader_sums_them(tmp_path):
    # Row 0 holds column 2 three times: (0.1 + 0.2) + 0.3 is not 0.1 + (0.2 + 0.3), so the order
    # of the sum shows. The file holds the same entries in the same order.
    row = [0, 1, 0, 2, 0, 1, 2]
    col = [2, 0, 2, 1, 2, 0, 0]
    val = [0.1, 5.0, 0.2, 1.0, 0.3, -4.0, 2.0]
    path = tmp_path / "repeats.mtx"
    path.write_text("%%MatrixMarket matrix coordinate real general\n3 3 7\n" +
                    "".join("%d %d %r\n" % (i + 1, j + 1, v) for i, j, v in zip(row, col, val)))
    read = luprep.read_matrix_market(str(path))
    for A in (sp.coo_array((val, (row, col)), shape=(3, 3)),
              sp.coo_matrix((val, (row, col)), shape=(3, 3))):
        indptr, indices, data, n = csr_arrays(A)
        np.testing.assert_array_equal(indptr, read.indptr)
        np.testing.assert_array_equal(indices, read.indices)
        assert data.tobytes() == read.data.tobytes()
        assert data[0] == (0.1 + 0.2) + 0.3 and data[1] == 1.0
        assert_same_result(luprep.static_pivoting(A), luprep.static_pivoting(read))


def test_repeated_csr_entries_are_reported():
    A = sp.csr_array((2, 2))
    A.indptr = np.array([0, 2, 3], dtype=np.int64)
    A.indices = np.array([0, 0, 1], dtype=np.int64)
    A.data = np.array([1.0, 3.0, 2.0])
    with pytest.raises(luprep.MatrixError) as info:
        luprep.static_pivoting(A)
    assert (info.value.row, info.value.col) == (0, 0)


def test_csr_spare_room_after_the_last_row_is_not_passed_on(tied):
    A = sp.csr_array((N, N))
    spare = 5  # SciPy allows indices/data longer than indptr[-1]
    A.indptr = tied.indptr
    A.indices = np.append(tied.indices, np.full(spare, N + 7))  # out of range if read
    A.data = np.append(tied.data, np.full(spare, np.nan))
    assert_same_result(luprep.static_pivoting(A), luprep.static_pivoting(tied))
