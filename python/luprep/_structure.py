"""The structure of a sparse matrix: maximum matching, structural rank, block triangular form.

These read only the pattern: a stored entry is an entry whatever its value (``ignore_zeros=True``
leaves out stored zeros). Any shape is accepted. Indices are 0-based, as in SciPy.
"""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _core, _progress
from ._threads import thread_count
from ._convert import rectangular_arrays
from ._errors import raise_pivoting_error

__all__ = ["BlockTriangular", "maximum_matching", "structural_rank", "block_triangular"]


class BlockTriangular(NamedTuple):
    """The block triangular (Dulmage-Mendelsohn) form ``C = A[p][:, q]`` of an m x n pattern.

    Block ``k`` is rows ``p[r[k]:r[k+1]]`` and columns ``q[s[k]:s[k+1]]``; C is block upper
    triangular. The coarse parts: rows ``p[rr[k]:rr[k+1]]`` and columns ``q[cc[k]:cc[k+1]]``
    for k = 0 .. 3 are R1 .. R4 and C1 .. C4: the under-determined part R1 x (C1 u C2) (C1: the
    unmatched columns), the square part R2 x C3, the over-determined part (R3 u R4) x C4 (R4:
    the unmatched rows). The under- and over-determined parts are one block each (first and
    last) when they are not empty; the blocks between are the irreducible diagonal blocks of
    the square part, as many as any block triangular form can have.

    Attributes
    ----------
    p : ndarray of int64, shape (m,)
    q : ndarray of int64, shape (n,)
    r, s : ndarray of int64, shape (num_blocks + 1,)
    cc, rr : ndarray of int64, shape (5,)
    """

    p: np.ndarray
    q: np.ndarray
    r: np.ndarray
    s: np.ndarray
    cc: np.ndarray
    rr: np.ndarray

    @property
    def num_blocks(self) -> int:
        """The number of blocks, coarse parts included."""
        return len(self.r) - 1

    @property
    def structural_rank(self) -> int:
        """The size of a maximum matching: the rows of R1, R2 and R3."""
        return int(self.rr[3])


def _call(A: Any, ignore_zeros: bool, what: int, num_threads: int,
          progress: Optional[_progress.ProgressCallback]) -> Any:
    # int32 indices (SciPy's usual ones) are widened by the extension with the GIL released.
    indptr, indices, data, m, n = rectangular_arrays(A, keep_int32=True)
    status, out = _core.structure_csr(indptr, indices, data, m, n, bool(ignore_zeros), what,
                                      thread_count(num_threads), _progress.wrap(progress))
    if status != 0:
        raise_pivoting_error(status, out)
    return out


def maximum_matching(A: Any, *, ignore_zeros: bool = False, num_threads: int = 0,
                     progress: Optional[_progress.ProgressCallback] = None) -> np.ndarray:
    """A maximum matching of the rows of A to its columns.

    Hopcroft and Karp's method: O(nnz sqrt(m + n)) on every pattern; the same result for the
    same matrix in the same storage order, whatever the thread count.

    Parameters
    ----------
    A : scipy.sparse matrix or array, or numpy.ndarray, shape (m, n)
        Only the pattern is read (the stored entries; for a dense array its nonzeros).
    ignore_zeros : bool, optional
        Leave out stored entries whose value is zero.
    num_threads : int, optional
        Threads for the checks of the input (0: automatic).
    progress : callable, optional
        Called about every 100 ms with a :class:`Progress`; a true return value cancels.

    Returns
    -------
    matching : ndarray of int64, shape (m,)
        The column matched to each row, -1 for an unmatched row: the meaning of SciPy's
        ``maximum_bipartite_matching(A, perm_type="column")``.

    Examples
    --------
    >>> import numpy as np, luprep
    >>> luprep.maximum_matching(np.array([[1, 1], [1, 0], [1, 0]]))
    array([ 1,  0, -1])
    """
    return _call(A, ignore_zeros, 0, num_threads, progress)[0]


def structural_rank(A: Any, *, ignore_zeros: bool = False, num_threads: int = 0,
                    progress: Optional[_progress.ProgressCallback] = None) -> int:
    """The structural rank of A: the size of a maximum matching of its pattern.

    Parameters as for :func:`maximum_matching`.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp, luprep
    >>> A = sp.csr_array(np.array([[1.0, 0.0, 2.0], [3.0, 0.0, 0.0], [0.0, 0.0, 4.0]]))
    >>> luprep.structural_rank(A)
    2
    """
    return int(_call(A, ignore_zeros, 1, num_threads, progress))


def block_triangular(A: Any, *, ignore_zeros: bool = False, num_threads: int = 0,
                     progress: Optional[_progress.ProgressCallback] = None) -> BlockTriangular:
    """The block triangular (Dulmage-Mendelsohn) form of A: ``(p, q, r, s, cc, rr)``.

    See :class:`BlockTriangular` for the meaning and order of the parts and blocks; the other
    parameters are those of :func:`maximum_matching`.

    Examples
    --------
    >>> import numpy as np, luprep
    >>> A = np.array([[1, 1, 0], [0, 1, 0], [0, 1, 1]])
    >>> p, q, r, s, cc, rr = luprep.block_triangular(A)
    >>> C = A[p][:, q]
    >>> C
    array([[1, 0, 1],
           [0, 1, 1],
           [0, 0, 1]])
    >>> r, s
    (array([0, 1, 2, 3]), array([0, 1, 2, 3]))
    """
    p, q, r, s, cc, rr, _rank, _blocks = _call(A, ignore_zeros, 2, num_threads, progress)
    return BlockTriangular(p, q, r, s, cc, rr)
