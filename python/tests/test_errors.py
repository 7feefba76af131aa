"""Each kind of bad input raises its Python exception with the library's message."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.sparse as sp

import luprep


def csr(indptr, indices, data, n):
    """A csr_array over exactly these arrays (SciPy's constructor would check them)."""
    A = sp.csr_array((n, n))
    A.indptr = np.array(indptr, dtype=np.int64)
    A.indices = np.array(indices, dtype=np.int64)
    A.data = np.array(data, dtype=np.float64)
    return A


# (name, matrix, row, col, words of the library's message, the plain words of str(error))
MATRIX_ERRORS = [
    ("empty row", csr([0, 1, 1, 2], [0, 2], [1.0, 1.0], 3), 1, None, "has no entries",
     "a row has no entries (row 2, counted from 1)"),
    ("row of zeros", csr([0, 1, 3, 4], [0, 0, 1, 2], [1.0, 0.0, 0.0, 1.0], 3), 1, None,
     "only zeros", "(row 2, counted from 1)"),
    ("NaN", csr([0, 1, 3], [0, 0, 1], [1.0, 1.0, np.nan], 2), 1, 1, "not finite",
     "(row 2, column 2, counted from 1): data[2] is nan"),
    ("row of NaN only", csr([0, 1, 2], [0, 1], [1.0, np.nan], 2), 1, None, "only NaN",
     "(row 2, counted from 1)"),
    ("infinity", csr([0, 2, 3], [0, 1, 1], [-np.inf, 1.0, 1.0], 2), 0, 0, "not finite",
     "(row 1, column 1, counted from 1): data[0] is -inf"),
    ("repeated entry", csr([0, 2, 3], [1, 1, 0], [1.0, 2.0, 1.0], 2), 0, 1, "twice",
     "(row 1, column 2, counted from 1): the second one is indices[1]"),
    ("column out of range", csr([0, 1, 2], [0, 2], [1.0, 1.0], 2), 1, 2, "outside 0 .. 1",
     "(row 2, counted from 1): indices[1] holds 2"),
    ("negative column", csr([0, 1, 2], [0, -1], [1.0, 1.0], 2), 1, -1, "outside 0 .. 1",
     "(row 2, counted from 1): indices[1] holds -1"),
    ("decreasing row pointers", csr([0, 2, 1, 2], [0, 1], [1.0, 1.0], 3), 1, None, "decrease",
     "the row pointers decrease (row 2, counted from 1)"),
]


@pytest.mark.parametrize("name, A, row, col, words, plain", MATRIX_ERRORS,
                         ids=[e[0] for e in MATRIX_ERRORS])
def test_bad_matrices_raise_value_error_in_words_counted_from_1(name, A, row, col, words, plain):
    with pytest.raises(ValueError) as info:
        luprep.static_pivoting(A, accept_empty_rows=False)
    e = info.value
    assert isinstance(e, luprep.MatrixError)
    assert words in e.message
    assert plain in str(e)
    # The library's 0-based message stays in the attribute, out of the text people read.
    assert e.message not in str(e) and "0-based" not in str(e)
    assert e.row == row
    if col is not None and col >= 0:
        assert e.col == col


@pytest.mark.parametrize("name", ["empty row", "row of zeros"])
def test_empty_and_zero_rows_are_accepted_by_default(name):
    A = next(e[1] for e in MATRIX_ERRORS if e[0] == name)
    r = luprep.static_pivoting(A)
    assert r.empty_rows == 1 and r.perm[1] == -1 and r.row_scale[1] == 1.0
    assert r.matched == 2


def test_a_nan_entry_reports_its_value_and_position():
    with pytest.raises(luprep.MatrixError) as info:
        luprep.static_pivoting(csr([0, 2, 3], [0, 1, 1], [1.0, np.inf, 1.0], 2))
    assert info.value.position == 1 and info.value.values[0] == np.inf


@pytest.mark.parametrize("A", [np.ones((2, 3)), sp.csr_array(np.ones((3, 2))), np.ones(4),
                               np.ones((2, 2, 2))], ids=["dense", "csr", "1-d", "3-d"])
def test_non_square_or_non_matrix_shapes_raise_value_error(A):
    with pytest.raises(ValueError, match="square|two-dimensional"):
        luprep.static_pivoting(A)


@pytest.mark.parametrize("A", [[[1.0, 0.0], [0.0, 1.0]], "A", None, 3.0,
                               np.array([["a", "b"], ["c", "d"]]),
                               np.array([[1, None], [None, 1]], dtype=object)],
                         ids=["list", "str", "None", "float", "strings", "objects"])
def test_non_matrices_raise_type_error(A):
    with pytest.raises(TypeError):
        luprep.static_pivoting(A)


def test_sparse_indices_that_are_not_integers_raise_type_error():
    A = sp.csr_array((2, 2))
    A.indptr, A.indices, A.data = np.array([0, 1, 2]), np.array([0.0, 1.0]), np.ones(2)
    with pytest.raises(TypeError, match="integers"):
        luprep.static_pivoting(A)


def test_out_of_memory_raises_memory_error():
    # In a child process whose address space is capped just above what it uses, the library's
    # workspace allocation fails (the 2 million rows need tens of megabytes).
    code = textwrap.dedent("""
        import resource, sys
        import numpy as np, scipy.sparse as sp, luprep
        n = 2_000_000
        A = sp.csr_array((n, n))
        A.indptr = np.arange(n + 1, dtype=np.int64)
        A.indices = np.arange(n, dtype=np.int64)
        A.data = np.ones(n)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (8 << 20), resource.RLIM_INFINITY))
        try:
            luprep.static_pivoting(A, num_threads=1)
        except MemoryError as e:
            print("MemoryError:", e)
            sys.exit(0)
        sys.exit(3)
    """)
    if not os.path.exists("/proc/self/statm"):
        pytest.skip("needs /proc/self/statm")
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert child.returncode == 0, child.stdout + child.stderr
    assert "out of memory" in child.stdout
