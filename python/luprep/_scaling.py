"""Scaling and equilibration without a matching: the one-pass max-norm scaling and the iterated
equilibration (Ruiz) in the max-norm and the 1-norm, unsymmetric or symmetric."""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np
import scipy.sparse as sp

from . import _core, _progress
from ._threads import thread_count
from ._convert import csr_arrays, matrix_shape, rectangular_arrays
from ._errors import raise_pivoting_error

__all__ = ["EquilibrationResult", "NotConvergedWarning", "equilibrate", "apply_scaling"]

_S = _core.STATUS
_METHODS = {"iterated": 0, "one_pass": 1}
_NORMS = {"max": 0, "one": 1}
_STARTS = {"none": 0, "matching": 1}


class NotConvergedWarning(RuntimeWarning):
    """The iterated equilibration stopped after its last step with the deviation above tol."""


@dataclass(frozen=True)
class EquilibrationResult:
    """Row and column factors (or one factor per index) from :func:`equilibrate`.

    Attributes
    ----------
    row_scale : ndarray of float64, shape (m,)
        ``r``; the symmetric form: a copy of ``scale``.
    col_scale : ndarray of float64, shape (n,)
        ``c``; the symmetric form: a copy of ``scale``.
    scale : ndarray of float64, shape (n,), or None
        The symmetric form's ``d`` (``D A D``); None otherwise.
    steps : int
        Updates made (0 for the one pass).
    deviation : float
        ``max |1 - norm|`` over the rows and columns with a nonzero entry of the returned
        scaling, the norms as ``<luprep/scaling.h>`` defines them (NaN for a one pass that was
        not measured).
    converged : bool
        The deviation reached ``tol`` (always True for the one pass).
    perm, iperm : ndarray of int64, shape (n,), or None
        Static pivoting's matching when the equilibration started from it; None otherwise.
    matched : int
        Rows matched by static pivoting (-1 when it did not run).
    empty_rows, empty_cols : int
        Rows and columns without a nonzero entry (their factor is 1).
    shift : int
        The power of two by which the row factors were raised and the column factors lowered
        to keep every factor a normal double (0 when none was needed).
    """

    row_scale: np.ndarray
    col_scale: np.ndarray
    scale: Optional[np.ndarray]
    steps: int
    deviation: float
    converged: bool
    perm: Optional[np.ndarray]
    iperm: Optional[np.ndarray]
    matched: int
    empty_rows: int
    empty_cols: int
    shift: int


def _arrays(A: Any, keep_complex: bool = False):
    """(indptr, indices, data, m, n): square matrices as static pivoting converts them (with its
    checks), rectangular ones in the same orders."""
    m, n = matrix_shape(A)
    if m == n:
        indptr, indices, data, _ = csr_arrays(A, keep_complex)
        return indptr, indices, data, m, n
    return rectangular_arrays(A, keep_complex)


def _choice(value: str, table: dict, what: str) -> int:
    if value not in table:
        raise ValueError("%s must be one of %s, not %r" % (what, ", ".join(map(repr, table)),
                                                           value))
    return table[value]


def equilibrate(A: Any, norm: str = "max", *, method: str = "iterated",
                iterations: int = 100, tol: float = 1e-8, symmetric: bool = False,
                start: str = "none", power_of_two: bool = False, measure: bool = True,
                num_threads: int = 0,
                progress: Optional[_progress.ProgressCallback] = None) -> EquilibrationResult:
    """Row and column scaling that brings every row and column norm of ``Dr A Dc`` to 1.

    ``method="iterated"`` (the default) is Ruiz's equilibration: each step divides every row
    factor by the square root of its row's norm and every column factor by that of its
    column's, both from the same step's norms, until ``max |1 - norm| <= tol`` or
    ``iterations`` steps were made. ``method="one_pass"`` takes ``r = 1 / max |row|`` and then
    ``c = 1 / max |column|`` of the row-scaled matrix (max-norm only). The symmetric form
    keeps one factor per index, so that ``D A D`` stays symmetric. The factors are the same
    bits for every ``num_threads``.

    Parameters
    ----------
    A : scipy.sparse matrix or array, or numpy.ndarray, shape (m, n)
        Square or rectangular (the symmetric form and ``start="matching"`` need a square one);
        converted as :func:`static_pivoting` states (complex values by their magnitude).
    norm : {"max", "one"}
        The norm to equilibrate.
    method : {"iterated", "one_pass"}
    iterations : int
        The most updates the iterated form makes (``LUPREP_SCALING_DEFAULT_MAX_STEPS`` = 100).
    tol : float
        The deviation to reach (default 1e-8).
    symmetric : bool
        One factor per index, for a matrix with ``|a_ij| == |a_ji|``.
    start : {"none", "matching"}
        ``"matching"`` runs static pivoting first (or :func:`symmetric_pivoting`) and
        equilibrates what its factors leave; the result carries the matching.
    power_of_two : bool
        The one pass only: every factor rounded down to a power of two (applying it is exact).
    measure : bool
        The one pass: measure the deviation with one more pass over the entries.
    num_threads, progress
        As for :func:`static_pivoting` (progress phase ``"scaling"``).

    Returns
    -------
    EquilibrationResult
        ``row_scale``, ``col_scale``, ``scale`` (symmetric), ``steps``, ``deviation``,
        ``converged``, ``perm``/``iperm``/``matched`` (from the matching), ``empty_rows``,
        ``empty_cols``, ``shift``. When the tolerance was not reached a
        :class:`NotConvergedWarning` is issued as well.

    Raises
    ------
    MatrixError
        (a ValueError) A NaN or infinite value, an index out of range, bad row pointers, a
        matrix that is not symmetric (symmetric form), a factor that cannot be a normal double,
        every error of static pivoting with ``start="matching"``.
    ValueError
        A parameter out of its range.
    TypeError, MemoryError, Cancelled
        As for :func:`static_pivoting`.

    Examples
    --------
    >>> import numpy as np, luprep
    >>> A = np.array([[4.0, 1.0], [2.0, 0.0]])
    >>> r = luprep.equilibrate(A, method="one_pass")
    >>> r.row_scale.tolist(), r.col_scale.tolist()
    ([0.25, 0.5], [1.0, 4.0])
    >>> B = np.array([[1.0, 2.0], [3.0, 4.0]])
    >>> s = luprep.equilibrate(B, norm="one")
    >>> s.converged, bool(np.allclose(abs(luprep.apply_scaling(B, s)).sum(axis=1), 1))
    (True, True)
    """
    codes = (_choice(method, _METHODS, "method"), _choice(norm, _NORMS, "norm"),
             _choice(start, _STARTS, "start"))
    iterations, tol = int(iterations), float(tol)
    if iterations < 1:
        raise ValueError("iterations must be at least 1, not %d" % iterations)
    if not tol > 0:
        raise ValueError("tol must be positive, not %r" % tol)
    indptr, indices, data, m, n = _arrays(A)
    status, out = _core.equilibrate_csr(indptr, indices, data, m, n, codes[0], codes[1],
                                        bool(symmetric), codes[2], bool(power_of_two),
                                        bool(measure), iterations, tol, thread_count(num_threads),
                                        _progress.wrap(progress))
    if status not in (_S["OK"], _S["NOT_CONVERGED"]):
        if status == _S["ERR_INVALID_ARGUMENT"]:
            raise ValueError(out["message"])
        raise_pivoting_error(status, out)
    (row_scale, col_scale, scale, perm, iperm, matched, steps, converged, deviation,
     empty_rows, empty_cols, shift, message) = out
    if status == _S["NOT_CONVERGED"]:
        warnings.warn(message, NotConvergedWarning, stacklevel=2)
    return EquilibrationResult(row_scale, col_scale, scale, int(steps), float(deviation),
                               bool(converged), perm, iperm, int(matched), int(empty_rows),
                               int(empty_cols), int(shift))


def apply_scaling(A: Any, result: EquilibrationResult) -> sp.csr_array:
    """The scaled matrix ``Dr A Dc`` as CSR (``D A D`` for the symmetric form).

    ``B[i, j] = row_scale[i] * A[i, j] * col_scale[j]``, computed in that order. When the
    result started from the matching (``result.perm`` is not None) the rows are also moved
    as :func:`apply` moves them, so that the matched entries land on the diagonal. Rows keep
    the entry order of the conversion; int64 indices; float64 values (complex128 for complex A).

    Examples
    --------
    >>> import numpy as np, luprep
    >>> A = np.array([[4.0, 0.0], [0.0, 0.25]])
    >>> luprep.apply_scaling(A, luprep.equilibrate(A)).toarray().tolist()
    [[1.0, 0.0], [0.0, 1.0]]
    """
    if result.perm is not None:
        from ._pivoting import apply
        return apply(A, result)  # type: ignore[arg-type]  (it reads iperm and the factors)
    indptr, indices, data, m, n = _arrays(A, keep_complex=True)
    if (m, n) != (len(result.row_scale), len(result.col_scale)):
        raise ValueError("the matrix is %d x %d, the result %d x %d"
                         % (m, n, len(result.row_scale), len(result.col_scale)))
    rows = np.repeat(np.arange(m, dtype=np.int64), np.diff(indptr))
    scaled = (data * result.row_scale[rows]) * result.col_scale[indices]
    B = sp.csr_array((m, n), dtype=scaled.dtype)
    B.indptr, B.indices, B.data = indptr.copy(), indices.copy(), scaled
    return B
