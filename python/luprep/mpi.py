"""luprep on MPI through mpi4py: static pivoting of a matrix held in row blocks across the
processes of a communicator, and the parallel Matrix Market reader into that form.

Every function is collective: all processes of ``comm`` call it together. Each process passes
its own block of rows -- a CSR matrix of shape ``(rows, n)`` whose row 0 is global row
``first_row``, column indices global -- and the results are, bit for bit, those of the
single-process calls on the assembled matrix, for any number of processes. A failure anywhere
raises the same exception on every process.

Needs mpi4py and the extension module ``luprep._mpi`` (built by CMake when MPI and mpi4py are
found). Run with ``mpirun -n 4 python3 program.py``.

Example (each process runs it; run as ``mpirun -n 3 python3 example.py``)::

    from mpi4py import MPI
    import numpy as np, scipy.sparse as sp, luprep.mpi
    comm = MPI.COMM_WORLD
    A = sp.csr_array(np.array([[1.0, 4.0, 0.0], [2.0, 0.5, 0.0], [0.0, 0.0, 3.0]]))
    first, rows = luprep.mpi.even_cut(3, comm)               # this process's rows
    r = luprep.mpi.static_pivoting(comm, A[first:first + rows], first, whole=True)
    r.perm, r.matched                                        # [1, 0, 2], 3 on every process
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Tuple

import numpy as np
import scipy.sparse as sp

from ._errors import raise_pivoting_error, raise_reader_error
from ._reader import MatrixMarketInfo
from ._threads import thread_count



def _module():
    """The extension module luprep._mpi (imported on first use, so that luprep.mpi itself
    imports, and says what is missing, where the package was built without MPI)."""
    try:
        from . import _mpi
    except ImportError as exc:
        raise ImportError("luprep.mpi needs the extension module luprep._mpi, built by CMake "
                          "when MPI and mpi4py are found (Debian: libopenmpi-dev openmpi-bin "
                          "python3-mpi4py)") from exc
    return _mpi

__all__ = ["DistributedPivotingResult", "DistributedEquilibrationResult", "RowBlock",
           "static_pivoting", "equilibrate", "read_matrix_market", "even_cut"]


@dataclass(frozen=True)
class DistributedPivotingResult:
    """One process's part of static pivoting's outputs.

    The arrays hold the elements ``first .. first + len(perm) - 1`` of the single-process
    arrays: ``perm[k]`` is the column matched to row ``first + k``, ``iperm[k]`` the row matched
    to column ``first + k`` (the process owning row c owns column c), ``row_scale[k]`` and
    ``col_scale[k]`` their factors. With ``whole=True`` every process holds all n (``first`` 0).
    """

    perm: np.ndarray
    iperm: np.ndarray
    row_scale: np.ndarray
    col_scale: np.ndarray
    first: int  #: global index of element 0
    matched: int  #: rows matched in the whole matrix


@dataclass(frozen=True)
class DistributedEquilibrationResult:
    """One process's factors of the distributed equilibration: ``row_scale[k]`` for row
    ``first + k``, ``col_scale[k]`` for column ``first + k``; the other fields describe the whole
    call, the same on every process (as :class:`luprep.EquilibrationResult`'s)."""

    row_scale: np.ndarray
    col_scale: np.ndarray
    first: int
    steps: int
    converged: bool
    deviation: float
    empty_rows: int
    empty_cols: int
    shift: int


@dataclass(frozen=True)
class RowBlock:
    """One process's rows of a distributed matrix: global rows ``first_row ..
    first_row + A.shape[0] - 1`` of the n x n matrix, as a CSR array of shape ``(rows, n)`` in
    the order the single-process reader gives them."""

    A: sp.csr_array
    first_row: int
    n: int


def _fortran_handle(comm: Any) -> int:
    try:
        return int(comm.py2f())
    except AttributeError:
        raise TypeError("comm must be an mpi4py communicator (mpi4py.MPI.Comm)") from None


def even_cut(n: int, comm: Any) -> Tuple[int, int]:
    """(first_row, rows) of this process under the even cut the reader uses by default: rows
    ``p * n // size`` up to ``(p + 1) * n // size`` go to process p."""
    rank, size = comm.Get_rank(), comm.Get_size()
    first = sum(_module().even_rows(n, p, size) for p in range(rank))
    return first, int(_module().even_rows(n, rank, size))


def _block_arrays(A: Any) -> Tuple[np.ndarray, np.ndarray, np.ndarray, int]:
    """The CSR arrays of a block (in stored order, never sorted) and its column count."""
    if isinstance(A, tuple) and len(A) == 4:
        indptr, indices, data, n = A
    elif sp.issparse(A) and A.format == "csr":
        indptr, indices, data, n = A.indptr, A.indices, A.data, A.shape[1]
    else:
        raise TypeError("the block must be a SciPy CSR matrix or array of shape (rows, n), or "
                        "a tuple (indptr, indices, data, n)")
    data = np.asarray(data)
    if np.iscomplexobj(data):
        data = np.abs(data)
    return (np.ascontiguousarray(indptr, dtype=np.int64),
            np.ascontiguousarray(indices, dtype=np.int64),
            np.ascontiguousarray(data, dtype=np.float64), int(n))


def static_pivoting(comm: Any, A_local: Any, first_row: int, *, root: int = 0,
                    whole: bool = False, num_threads: int = 0) -> DistributedPivotingResult:
    """Static pivoting of the matrix whose rows the processes of ``comm`` hold in blocks.

    The blocks are gathered to process ``root``, static pivoting runs there (on
    ``num_threads`` threads; 0 chooses) and every process receives its part of the outputs, or
    with ``whole=True`` all of them.

    Parameters
    ----------
    comm : mpi4py.MPI.Comm
    A_local : scipy.sparse CSR matrix or array of shape (rows, n), or (indptr, indices, data, n)
        This process's rows, column indices global; ``rows`` may be 0. Each row's stored order
        is kept (ties are broken by it).
    first_row : int
        The global row of the block's first row. The blocks of all processes tile 0 .. n-1.

    Returns
    -------
    DistributedPivotingResult

    Raises
    ------
    luprep.MatrixError
        On every process, for a fault of the matrix or of the blocks (they do not tile the
        rows, row pointers decrease, ...), rows and columns global.
    MemoryError
        A process (the root, holding the whole matrix) ran out of memory.
    """
    indptr, indices, data, n = _block_arrays(A_local)
    status, out = _module().pivot_block(_fortran_handle(comm), n, int(first_row), indptr, indices,
                                   data, int(root), bool(whole), thread_count(num_threads))
    if status != 0:
        raise_pivoting_error(status, out)
    perm, iperm, row_scale, col_scale, first, matched = out
    return DistributedPivotingResult(perm, iperm, row_scale, col_scale, int(first), int(matched))


def equilibrate(comm: Any, A_local: Any, first_row: int, norm: str = "max", *,
                iterations: int = 100, tol: float = 1e-8,
                num_threads: int = 0) -> DistributedEquilibrationResult:
    """Ruiz's iterated equilibration of the distributed matrix, without gathering it.

    Bit for bit :func:`luprep.equilibrate` (``method="iterated"``, unsymmetric, from 1) on the
    assembled matrix, for any number of processes: every process receives the factors of its
    rows and of the columns with the same numbers.

    Parameters
    ----------
    comm, A_local, first_row
        As for :func:`static_pivoting`.
    norm : {"max", "one"}
    iterations, tol
        As for :func:`luprep.equilibrate`.

    Warns
    -----
    luprep.NotConvergedWarning
        On every process, when the tolerance was not reached.
    """
    import warnings
    from . import _core
    from ._scaling import NotConvergedWarning
    norms = {"max": 0, "one": 1}
    if norm not in norms:
        raise ValueError("norm must be 'max' or 'one', not %r" % (norm,))
    iterations, tol = int(iterations), float(tol)
    if iterations < 1:
        raise ValueError("iterations must be at least 1, not %d" % iterations)
    if not tol > 0:
        raise ValueError("tol must be positive, not %r" % tol)
    indptr, indices, data, n = _block_arrays(A_local)
    status, out = _module().equilibrate_block(_fortran_handle(comm), n, int(first_row), indptr,
                                              indices, data, norms[norm], iterations, tol,
                                              int(num_threads))
    if status not in (_core.STATUS["OK"], _core.STATUS["NOT_CONVERGED"]):
        raise_pivoting_error(status, out)
    (row_scale, col_scale, first, steps, converged, deviation, empty_rows, empty_cols, shift,
     message) = out
    if status == _core.STATUS["NOT_CONVERGED"]:
        warnings.warn(message, NotConvergedWarning, stacklevel=2)
    return DistributedEquilibrationResult(row_scale, col_scale, int(first), int(steps),
                                          bool(converged), float(deviation), int(empty_rows),
                                          int(empty_cols), int(shift))


def read_matrix_market(comm: Any, path: str, *, num_rows: int = -1, info: bool = False,
                       num_threads: int = 0):
    """Reads one Matrix Market file on all processes of ``comm`` in parallel into row blocks.

    Every process parses about 1/size of the entry lines and sends each entry to the process
    owning its row. Process p receives ``num_rows`` rows after those of the processes before it
    (-1 on every process: the even cut of :func:`even_cut`). Each block is bit for bit those
    rows of :func:`luprep.read_matrix_market`. Compressed files are read by process 0 alone.

    Returns
    -------
    RowBlock, or (RowBlock, MatrixMarketInfo) with ``info=True`` (the info of the whole file).

    Raises
    ------
    luprep.MatrixMarketError, FileNotFoundError, OSError
        As the single-process reader, with the same line, on every process.
    """
    status, out = _module().read_block(_fortran_handle(comm), str(path), int(num_rows),
                                  thread_count(num_threads))
    if status != 0:
        if status == _mpi_row_blocks():
            raise_pivoting_error(status, out)
        raise_reader_error(status, out, str(path))
    n, first_row, indptr, indices, data, found = out
    A = sp.csr_array((len(indptr) - 1, n), dtype=data.dtype)
    A.indptr, A.indices, A.data = indptr, indices, data  # as read: int64, never sorted
    block = RowBlock(A, int(first_row), int(n))
    return (block, MatrixMarketInfo(**found)) if info else block


def _mpi_row_blocks() -> int:
    from . import _core
    return _core.STATUS["ERR_ROW_BLOCKS"]
