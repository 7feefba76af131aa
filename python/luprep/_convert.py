"""Conversion of SciPy sparse matrices and NumPy arrays to the library's CSR arrays.

Static pivoting breaks ties between equal costs by the order in which each row's entries are
stored, so the conversion fixes that order (see ``static_pivoting``'s docstring):

* CSR: the stored order, untouched. The arrays are passed without copying when ``indptr`` and
  ``indices`` are contiguous int64 and ``data`` is contiguous float64; otherwise they are copied
  with the dtype converted, still in stored order.
* COO: each row keeps its entries in the order of the ``row``/``col``/``data`` arrays
  (a stable sort by row). Repeated coordinates are summed into the first of them, in that order
  (as SciPy and luprep's Matrix Market reader sum them; the reader gives the same values for a
  file that holds the same entries in the same order).
* CSC: each row gets its entries in the order of the CSC storage, that is, column by column.
* Any other SciPy format: the order of ``A.tocoo()``, then as COO.
* A dense array: the nonzero entries of each row, columns increasing (zeros are not entries).
"""

from __future__ import annotations

from typing import Any, Optional, Tuple

import numpy as np
import scipy.sparse as sp

from . import _core

__all__ = ["csr_arrays", "make_csr_array", "matrix_shape", "rectangular_arrays"]

CSRArrays = Tuple[np.ndarray, np.ndarray, np.ndarray, int]


def _square_order(shape: Tuple[int, ...]) -> int:
    if len(shape) != 2:
        raise ValueError("expected a two-dimensional matrix, got %d dimensions" % len(shape))
    if shape[0] != shape[1]:
        raise ValueError("the matrix is not square: %d rows and %d columns" % shape)
    return int(shape[0])


def _index_array(x: np.ndarray, what: str, keep_int32: bool = False) -> np.ndarray:
    """x as a contiguous int64 array; x itself when it is one already (or a contiguous int32
    array, with keep_int32: for the calls whose extension widens it itself)."""
    x = np.asarray(x)
    if (x.dtype == np.int64 or (keep_int32 and x.dtype == np.int32)) and x.flags.c_contiguous:
        return x
    if x.dtype.kind not in "iu":
        raise TypeError("%s must hold integers, not %s" % (what, x.dtype))
    return np.ascontiguousarray(x, dtype=np.int64)


def _value_array(x: np.ndarray, keep_complex: bool = False) -> np.ndarray:
    """x as a contiguous float64 array (complex values by their magnitude, unless keep_complex
    asks for complex128); x itself when it is contiguous float64 already."""
    x = np.asarray(x)
    if x.dtype == np.float64 and x.flags.c_contiguous:
        return x
    if x.dtype.kind == "c":
        if keep_complex:
            return np.ascontiguousarray(x, dtype=np.complex128)
        return np.ascontiguousarray(np.abs(x), dtype=np.float64)
    if x.dtype.kind not in "biuf":
        raise TypeError("matrix values must be numbers, not %s" % x.dtype)
    return np.ascontiguousarray(x, dtype=np.float64)


def _from_coo(row: Any, col: Any, values: np.ndarray, n: int) -> Tuple[np.ndarray, ...]:
    """CSR arrays from triplets, each row keeping the order of the triplet arrays, repeated
    coordinates summed into their first occurrence."""
    row = _index_array(row, "row indices")
    col = _index_array(col, "column indices")
    if values.dtype == np.complex128:  # apply() keeps complex values: sort the two halves
        indptr, indices, re, stored = _core.coo_to_csr(row, col,
                                                       np.ascontiguousarray(values.real), n)
        _, _, im, _ = _core.coo_to_csr(row, col, np.ascontiguousarray(values.imag), n)
        return indptr, indices[:stored], re[:stored] + 1j * im[:stored]
    indptr, indices, data, stored = _core.coo_to_csr(row, col, values, n)
    if stored < len(indices):  # repeats were summed: copies that own exactly their entries
        indices, data = indices[:stored].copy(), data[:stored].copy()
    return indptr, indices, data


def csr_arrays(A: Any, keep_complex: bool = False) -> CSRArrays:
    """(indptr, indices, data, n) of the square matrix A in the order the module docstring
    states: int64 indices, float64 data (complex by magnitude, or complex128 with
    keep_complex). Raises TypeError for anything that is not a matrix."""
    if sp.issparse(A):
        n = _square_order(A.shape)
        fmt = A.format
        if fmt == "csr":
            indptr = _index_array(A.indptr, "indptr")
            indices = _index_array(A.indices, "indices")
            data = _value_array(A.data, keep_complex)
            if len(indptr) == n + 1 and 0 <= indptr[-1] < len(indices):
                indices, data = indices[: indptr[-1]], data[: indptr[-1]]  # SciPy's spare room
            return indptr, indices, data, n
        if fmt == "csc":
            col = np.repeat(np.arange(n, dtype=np.int64), np.diff(A.indptr))
            row, values = A.indices[: len(col)], A.data[: len(col)]
        else:
            coo = A if fmt == "coo" else A.tocoo()
            row, col, values = coo.row, coo.col, coo.data
        indptr, indices, data = _from_coo(row, col, _value_array(values, keep_complex), n)
        return indptr, indices, data, n
    if isinstance(A, np.ndarray):
        n = _square_order(A.shape)
        if A.dtype.kind not in "biufc":
            raise TypeError("matrix values must be numbers, not %s" % A.dtype)
        dense = np.asarray(A)
        rows, cols = np.nonzero(dense)  # row-major: rows ascending, columns ascending in a row
        indptr = np.zeros(n + 1, dtype=np.int64)
        np.cumsum(np.bincount(rows, minlength=n), out=indptr[1:])
        return indptr, cols.astype(np.int64), _value_array(dense[rows, cols], keep_complex), n
    raise TypeError("expected a SciPy sparse matrix or array or a NumPy ndarray, got %s"
                    % type(A).__name__)


def matrix_shape(A: Any) -> Tuple[int, int]:
    """(m, n) of a SciPy sparse matrix or NumPy array with two dimensions."""
    if not (sp.issparse(A) or isinstance(A, np.ndarray)):
        raise TypeError("expected a SciPy sparse matrix or array or a NumPy ndarray, got %s"
                        % type(A).__name__)
    if len(A.shape) != 2:
        raise ValueError("expected a two-dimensional matrix, got %d dimensions" % len(A.shape))
    return int(A.shape[0]), int(A.shape[1])


def rectangular_arrays(A: Any, keep_complex: bool = False, keep_int32: bool = False
                       ) -> Tuple[np.ndarray, np.ndarray, np.ndarray, int, int]:
    """(indptr, indices, data, m, n) of the m x n matrix A (rectangular allowed), in the order
    of the module docstring; data float64 (complex values by magnitude unless keep_complex).
    With keep_int32, a CSR matrix's int32 index arrays are handed on as they are.
    """
    m, n = matrix_shape(A)
    if sp.issparse(A) and A.format == "csr":
        indptr = _index_array(A.indptr, "indptr", keep_int32)
        indices = _index_array(A.indices, "indices", keep_int32)
        data = _value_array(A.data, keep_complex)
        if len(indptr) == m + 1 and 0 <= indptr[-1] < len(indices):
            indices, data = indices[: indptr[-1]], data[: indptr[-1]]  # SciPy's spare room
        return indptr, indices, data, m, n
    if sp.issparse(A):
        if A.format == "csc":
            col = np.repeat(np.arange(n, dtype=np.int64), np.diff(A.indptr))
            row, values = A.indices[: len(col)], A.data[: len(col)]
        else:
            coo = A if A.format == "coo" else A.tocoo()
            row, col, values = coo.row, coo.col, coo.data
        indptr, indices, data = _from_coo(row, col, _value_array(values, keep_complex), m)
        return indptr, indices, data, m, n
    if A.dtype.kind not in "biufc":
        raise TypeError("matrix values must be numbers, not %s" % A.dtype)
    rows, cols = np.nonzero(A)  # row-major: rows ascending, columns ascending in a row
    indptr = np.zeros(m + 1, dtype=np.int64)
    np.cumsum(np.bincount(rows, minlength=m), out=indptr[1:])
    return indptr, cols.astype(np.int64), _value_array(A[rows, cols], keep_complex), m, n


def make_csr_array(indptr: np.ndarray, indices: np.ndarray, data: np.ndarray,
                   n: int, columns: Optional[int] = None) -> sp.csr_array:
    """An n x n (or n x columns) csr_array over the three arrays as they are: no copy, no
    sorting, and the int64 indices kept (SciPy's constructor would narrow them to int32 when
    the values fit)."""
    A = sp.csr_array((n, n if columns is None else columns), dtype=data.dtype)
    A.indptr, A.indices, A.data = indptr, indices, data
    return A
