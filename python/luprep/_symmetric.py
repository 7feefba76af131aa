"""Symmetric scaling and the 1x1 / 2x2 pivots of a matrix whose magnitudes are symmetric."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Optional
import warnings

import numpy as np
import scipy.sparse as sp

from . import _core, _progress
from ._threads import thread_count
from ._convert import csr_arrays, make_csr_array
from ._errors import raise_pivoting_error
from ._pivoting import PivotingResult, pivoting_result

__all__ = ["SymmetricResult", "symmetric_pivoting", "apply_symmetric"]


@dataclass(frozen=True)
class SymmetricResult:
    """One scaling factor per index and the pivots of a symmetric factorisation.

    Attributes
    ----------
    scale : ndarray of float64, shape (n,)
        ``d``: every entry of ``D A D`` has magnitude at most 1 (up to rounding), and the
        matched entries and their mirrors exactly 1 when the matching is complete.
    pivots : ndarray of int64, shape (n,)
        A permutation of 0 .. n-1: first the 2x2 pivots as consecutive pairs
        ``(pivots[2k], pivots[2k+1])``, smaller index first, pairs by increasing first index;
        then the 1x1 pivots in increasing order. See :attr:`pairs` and :attr:`singles`.
    num_1x1, num_2x2 : int
        Pivot counts (``num_1x1 + 2 * num_2x2 == n``).
    pivoting : PivotingResult
        Static pivoting's result, bit for bit as :func:`static_pivoting` returns it (the
        matching ``perm``, ``iperm``, the row and column factors, ``matched``,
        ``structurally_singular``, ``stats``): static pivoting runs once for both.
    num_1x1_zero_diagonal : int
        How many 1x1 pivots sit on a zero diagonal entry (not stored, or stored as 0): a
        symmetric factorisation meets a zero pivot there unless it perturbs it. A
        ``RuntimeWarning`` tells their number when there are any.
    """

    scale: np.ndarray
    pivots: np.ndarray
    num_1x1: int
    num_2x2: int
    pivoting: PivotingResult
    num_1x1_zero_diagonal: int = 0

    @property
    def pairs(self) -> np.ndarray:
        """The 2x2 pivots as an array of shape (num_2x2, 2) (a view of ``pivots``)."""
        return self.pivots[: 2 * self.num_2x2].reshape(-1, 2)

    @property
    def singles(self) -> np.ndarray:
        """The 1x1 pivots (a view of ``pivots``)."""
        return self.pivots[2 * self.num_2x2:]


def symmetric_pivoting(A: Any, *, accept_empty_rows: bool = True, num_threads: int = 0,
                       progress: Optional[_progress.ProgressCallback] = None
                       ) -> SymmetricResult:
    """Symmetric scaling and 1x1 / 2x2 pivots from static pivoting's matching.

    For a matrix with ``|a_ij| == |a_ji|`` (symmetric, skew-symmetric, or signs differing
    between the triangles), one factor per index ``d_i = sqrt(row_scale[i]) *
    sqrt(col_scale[i])`` keeps ``D A D`` symmetric and bounds every entry by 1. The cycles of
    the matching give the pivots: a fixed point is a 1x1 pivot, a longer cycle is cut into 2x2
    pivots of consecutive indices. An odd cycle keeps as its 1x1 pivot the index with the
    largest scaled diagonal ``|d_i a_ii d_i|`` (the first, walking the cycle from its smallest
    index, on a tie; the last of that walk when every diagonal entry of the cycle is zero).

    Parameters
    ----------
    A : scipy.sparse matrix or array, or numpy.ndarray, shape (n, n)
        The full matrix (both triangles stored), converted as :func:`static_pivoting` states.
    accept_empty_rows, num_threads, progress
        As for :func:`static_pivoting`.

    Returns
    -------
    SymmetricResult
        ``scale``, ``pivots`` (with ``pairs`` and ``singles``), ``num_1x1``, ``num_2x2`` and
        static pivoting's own result, ``pivoting``.

    Raises
    ------
    MatrixError
        (a ValueError) Every error of :func:`static_pivoting`, and, for a matrix it accepts, a
        pattern or magnitudes that are not symmetric: the first offending entry (in storage
        order) in ``row``, ``col``, ``position``, with ``values == (a_ij, a_ji)`` (NaN when
        the mirror is not stored).
    TypeError, ValueError, MemoryError
        As for :func:`static_pivoting`.

    Examples
    --------
    >>> import numpy as np, luprep
    >>> A = np.array([[0.0, 2.0, 0.0], [2.0, 0.0, 1.0], [0.0, 1.0, 4.0]])
    >>> s = luprep.symmetric_pivoting(A)
    >>> s.pairs.tolist(), s.singles.tolist()
    ([[0, 1]], [2])
    >>> D = np.diag(s.scale)
    >>> bool(abs(D @ A @ D).max() <= 1 + 1e-15)
    True
    """
    indptr, indices, data, n = csr_arrays(A)
    status, out = _core.symmetric_csr(indptr, indices, data, n, thread_count(num_threads),
                                      bool(accept_empty_rows), _progress.wrap(progress))
    if status != 0:
        raise_pivoting_error(status, out)
    scale, pivots, num_1x1, num_2x2, zero_diagonal, pivoted = out
    if zero_diagonal > 0:
        warnings.warn("%d of the 1x1 pivots %s on a zero diagonal entry (not stored or stored "
                      "as 0): a symmetric factorisation must perturb %s"
                      % (zero_diagonal, "sits" if zero_diagonal == 1 else "sit",
                         "it" if zero_diagonal == 1 else "them"),
                      RuntimeWarning, stacklevel=2)
    return SymmetricResult(scale, pivots, int(num_1x1), int(num_2x2),
                           pivoting_result(pivoted, n), int(zero_diagonal))


def apply_symmetric(A: Any, result: SymmetricResult) -> sp.csr_array:
    """The symmetrically scaled matrix ``D A D`` as CSR, ``D = diag(result.scale)``.

    ``B[i, j] = scale[i] * A[i, j] * scale[j]``, computed in that order; no permutation (order
    the rows and columns by ``result.pivots`` to put the 2x2 blocks on the diagonal). Rows keep
    the entry order of :func:`static_pivoting`'s conversion; int64 indices; float64 values
    (complex128 for complex A).

    Examples
    --------
    >>> import numpy as np, luprep
    >>> A = np.array([[0.0, 3.0], [3.0, 1e-8]])
    >>> B = luprep.apply_symmetric(A, luprep.symmetric_pivoting(A))
    >>> B.toarray().round(6).tolist()
    [[0.0, 1.0], [1.0, 0.0]]
    """
    indptr, indices, data, n = csr_arrays(A, keep_complex=True)
    if n != len(result.scale):
        raise ValueError("the matrix has order %d, the result %d" % (n, len(result.scale)))
    rows = np.repeat(np.arange(n, dtype=np.int64), np.diff(indptr))
    scaled = (data * result.scale[rows]) * result.scale[indices]
    return make_csr_array(indptr.copy(), indices.copy(), scaled, n)
