"""Static pivoting for SciPy and NumPy matrices, and the scaled, permuted matrix it gives."""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np
import scipy.sparse as sp

from . import _core, _progress
from ._threads import thread_count
from ._convert import csr_arrays, make_csr_array
from ._errors import raise_pivoting_error

__all__ = ["PivotingStats", "PivotingResult", "static_pivoting", "apply"]


@dataclass(frozen=True)
class PivotingStats:
    """What each phase of one static pivoting call did. The phase times are processor time in
    ms (summed over threads); ``elapsed_ms`` is the wall-clock time of the library call."""

    matched_first_assignment: int  #: rows matched as the cheapest row of a column
    matched_second_pass: int  #: rows matched by the initial matching's second pass
    matched_by_search: int  #: rows matched by shortest augmenting paths
    searches: int  #: augmenting-path searches run
    failed_searches: int  #: searches that found no path (a row left unmatched)
    finished_columns: int  #: columns finished, summed over all searches
    cost_transform_ms: float  #: validation and cost transform
    initial_matching_ms: float
    augmenting_paths_ms: float
    final_phase_ms: float
    elapsed_ms: float  #: wall-clock ms of the library call (no conversion, no Python)


@dataclass(frozen=True)
class PivotingResult:
    """The matching and the scaling factors of static pivoting for an n x n matrix.

    Attributes
    ----------
    perm : ndarray of int64, shape (n,)
        ``perm[i]`` is the column matched to row ``i``, -1 for a row left unmatched.
    iperm : ndarray of int64, shape (n,)
        ``iperm[j]`` is the row matched to column ``j``; always a permutation of 0 .. n-1
        (unmatched columns receive the unmatched rows in increasing order).
    row_scale, col_scale : ndarray of float64, shape (n,)
        Factors: when every row is matched, ``|a_ij| * row_scale[i] * col_scale[j]`` is 1 on
        the matched entries and at most 1 elsewhere (up to rounding).
    matched : int
        Number of matched rows.
    structurally_singular : bool
        True when the pattern has no complete matching (its structural rank is below n).
        ``matched < n`` with this False means that stored zeros block the matching: a complete
        matching exists on the pattern, but none that avoids the explicitly stored zeros.
    stats : PivotingStats
        What each phase did.
    structural_rank : int
        The structural rank of the pattern, every stored entry counted (n when ``matched ==
        n``).
    empty_rows : int
        Rows without entries or with only zeros, left unmatched with factor 1 (0 when such
        rows are refused: ``accept_empty_rows=False``).
    nonnormal_factors : int
        Row and column factors that are not normal doubles (0, subnormal or infinite): the
        magnitudes span more than the double range can scale. A ``RuntimeWarning`` names the
        count when it is not 0.
    """

    perm: np.ndarray
    iperm: np.ndarray
    row_scale: np.ndarray
    col_scale: np.ndarray
    matched: int
    structurally_singular: bool
    stats: PivotingStats
    structural_rank: int = 0
    empty_rows: int = 0
    nonnormal_factors: int = 0


def static_pivoting(A: Any, *, accept_empty_rows: bool = True, num_threads: int = 0,
                    progress: Optional[_progress.ProgressCallback] = None) -> PivotingResult:
    """Maximum-product matching of rows to columns with row and column scaling factors.

    Finds a matching of rows to columns whose matched entries have the largest product of
    magnitudes, and from its dual variables a factor for every row and column, so that the
    permuted and scaled matrix (see :func:`apply`) has entries of magnitude 1 on its diagonal
    and at most 1 elsewhere. A structurally singular matrix gets a largest matching.

    Parameters
    ----------
    A : scipy.sparse matrix or array (any format), or numpy.ndarray, shape (n, n)
        Any integer index dtype; float, integer or boolean values; complex values are taken by
        their magnitude. A dense array's zeros are not entries.
    accept_empty_rows : bool, optional
        True (the default): a row without entries, or with only zeros, takes no part in the
        matching and is left unmatched with factor 1 (counted in ``empty_rows``); the other
        rows get what the algorithm gives under that rule, and a matrix without such rows
        exactly what it gets without the option. False: such a row raises MatrixError, as
        the library's process-ending entry points refuse it.
    num_threads : int, optional
        Threads for the parallel parts; 0 (the default) chooses by the machine and the size.
        A count from 1 to 4096 is capped at the processors this process may use and at what
        each part can share out. The result is the same, bit for bit, for every thread count.
    progress : callable, optional
        Called with a :class:`Progress` about every 100 ms of a long call (from the calling
        thread). Returning a true value stops the call with :class:`Cancelled`. Ctrl-C stops
        a call from the main thread with KeyboardInterrupt in any case.

    Returns
    -------
    PivotingResult
        ``perm``, ``iperm`` (int64), ``row_scale``, ``col_scale`` (float64), ``matched``,
        ``structurally_singular`` and ``stats``.

    Raises
    ------
    TypeError
        A is not a matrix (a list, say) or holds no numbers.
    ValueError
        A is not square, or num_threads is negative or above 4096. :class:`MatrixError` (a
        ValueError) for an empty row or a row whose entries are all zero (with
        ``accept_empty_rows=False``), a NaN or infinite value, a column twice in one row, an
        index out of range; the message is the library's, the attributes say where.
    MemoryError
        The library ran out of memory.

    Notes
    -----
    Ties between equal costs are broken by the order in which each row stores its entries, so
    the input order is part of the result. The order the library sees:

    * CSR: the stored order, untouched (never sorted). With int64 ``indptr`` and ``indices``
      and float64 ``data`` (contiguous), the arrays are passed without any copy; other dtypes
      are converted in stored order.
    * COO: each row keeps its entries in the order of the ``row``/``col``/``data`` arrays
      (a stable sort by row). Repeated coordinates are summed into the first of them, in the
      order of the arrays, as luprep's Matrix Market reader sums a file's repeats; CSR input
      with a column twice in a row is reported (:class:`MatrixError`).
    * CSC: each row gets its entries column by column, in the order of the CSC storage.
    * Other SciPy formats (BSR, DIA, LIL, DOK): the order of ``A.tocoo()``, then as COO.
    * Dense arrays: the nonzero entries of each row, columns increasing.

    The GIL is released during the computation: threads can pivot different matrices at once.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp, luprep
    >>> A = sp.csr_array(np.array([[1.0, 4.0], [2.0, 0.5]]))
    >>> r = luprep.static_pivoting(A)
    >>> r.perm, r.matched, r.structurally_singular
    (array([1, 0]), 2, False)
    """
    indptr, indices, data, n = csr_arrays(A)
    status, out = _core.pivot_csr(indptr, indices, data, n, thread_count(num_threads),
                                  bool(accept_empty_rows), _progress.wrap(progress))
    if status != 0:
        raise_pivoting_error(status, out)
    return pivoting_result(out, n)


def pivoting_result(out: tuple, n: int) -> PivotingResult:
    """The PivotingResult of the binding's tuple (perm, iperm, row_scale, col_scale, matched,
    stats, structural_rank, empty_rows, nonnormal_factors) for an n x n matrix; warns
    (RuntimeWarning) when factors are not normal doubles."""
    perm, iperm, row_scale, col_scale, matched, stats, rank, empty_rows, nonnormal = out
    if rank < 0:
        raise MemoryError("out of memory finding the structural rank")
    if nonnormal > 0:
        warnings.warn("%d of the %d scaling factors %s not normal doubles (0, subnormal or "
                      "infinite): the magnitudes span more than the double range can scale"
                      % (nonnormal, 2 * n, "is" if nonnormal == 1 else "are"),
                      RuntimeWarning, stacklevel=3)
    return PivotingResult(perm, iperm, row_scale, col_scale, int(matched), int(rank) < n,
                          PivotingStats(**stats), int(rank), int(empty_rows), int(nonnormal))


def apply(A: Any, result: PivotingResult, *, permute: str = "rows") -> sp.csr_array:
    """The permuted and scaled matrix of static pivoting, ``B = R P A C``, as CSR.

    The library's one convention (docs/embedding.md, "The permuted, scaled matrix"), the
    ``luprep`` tool's ``--save-matrix`` and MATLAB's ``B = R*P*A*C``: the rows are permuted,
    row ``k`` of B being row ``iperm[k]`` of A, so that the matched entries land on the
    diagonal.

    Parameters
    ----------
    A : scipy.sparse matrix or array, or numpy.ndarray, shape (n, n)
        The matrix `result` was computed for (the signs and complex phases of its values are
        kept).
    result : PivotingResult
        What :func:`static_pivoting` returned for A.
    permute : {"rows", "columns"}, optional
        ``"rows"`` (the default): ``B[k, j] = row_scale[iperm[k]] * A[iperm[k], j] *
        col_scale[j]``, computed in that order; ``P[k, iperm[k]] = 1``, ``R`` the row factors
        in their new places, ``C = diag(col_scale)``. ``"columns"``: the columns are moved
        instead, ``B[i, perm'[j]] = row_scale[i] * A[i, j] * col_scale[j]`` with column j put
        at position ``iperm[j]`` (``B = Dr A Q Dc``); the same diagonal, the rows in A's order.

    Returns
    -------
    B : scipy.sparse.csr_array, shape (n, n)
        With every row matched ``abs(B.diagonal())`` is 1 and ``abs(B).max()`` at most 1, up
        to rounding. Each row keeps the entry order of the conversion :func:`static_pivoting`
        describes (the column indices are not sorted); indices are int64; values float64
        (complex128 for complex A).

    Raises
    ------
    ValueError
        A's order differs from the result's, or `permute` is neither "rows" nor "columns".

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp, luprep
    >>> A = sp.random(200, 200, density=0.05, format="csr", random_state=1) + sp.eye(200)
    >>> B = luprep.apply(A, luprep.static_pivoting(A))
    >>> bool(np.allclose(abs(B.diagonal()), 1) and abs(B).max() <= 1 + 1e-12)
    True
    """
    if permute not in ("rows", "columns"):
        raise ValueError('permute must be "rows" or "columns", not %r' % (permute,))
    indptr, indices, data, n = csr_arrays(A, keep_complex=True)
    if n != len(result.iperm):
        raise ValueError("the matrix has order %d, the pivoting result %d"
                         % (n, len(result.iperm)))
    rows = np.repeat(np.arange(n, dtype=np.int64), np.diff(indptr))
    scaled = (data * result.row_scale[rows]) * result.col_scale[indices]
    if permute == "columns":
        return make_csr_array(indptr.copy(), result.iperm[indices], scaled, n)
    # Row k of B is row iperm[k] of A: its entries, in their order, gathered row by row.
    lengths = np.diff(indptr)[result.iperm]
    new_indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(lengths, out=new_indptr[1:])
    starts = indptr[result.iperm]
    take = np.repeat(starts - new_indptr[:-1], lengths) + np.arange(new_indptr[-1], dtype=np.int64)
    return make_csr_array(new_indptr, indices[take], scaled[take], n)
