"""Matrix Market files through the library's reader."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Literal, Optional, Tuple, Union, overload

import scipy.sparse as sp

from . import _core, _progress
from ._threads import thread_count
from ._convert import make_csr_array
from ._errors import raise_reader_error

__all__ = ["MatrixMarketInfo", "read_matrix_market"]

PathLike = Union[str, "os.PathLike[str]"]


@dataclass(frozen=True)
class MatrixMarketInfo:
    """What the reader found in a file."""

    field: str  #: "real", "integer", "pattern" or "complex"
    symmetry: str  #: "general", "symmetric", "skew-symmetric" or "hermitian"
    declared_entries: int  #: entry lines of the file (the size line's count)
    expanded_entries: int  #: entries after symmetric expansion, before repeats are summed
    repeats_summed: int  #: entries summed into an earlier one with the same coordinates
    explicit_zeros: int  #: stored entries whose value is 0
    complex_magnitudes: bool  #: complex values were replaced by their magnitudes
    compressed: bool  #: the file was read through zlib
    lines: int  #: lines of text read
    bytes_read: int  #: bytes of Matrix Market text read (after decompression)


@overload
def read_matrix_market(path: PathLike, *, info: Literal[False] = ..., num_threads: int = ...,
                       progress: Optional[_progress.ProgressCallback] = ...) -> sp.csr_array:
    ...


@overload
def read_matrix_market(path: PathLike, *, info: Literal[True], num_threads: int = ...,
                       progress: Optional[_progress.ProgressCallback] = ...
                       ) -> Tuple[sp.csr_array, MatrixMarketInfo]:
    ...


def read_matrix_market(path, *, info=False, num_threads=0, progress=None):
    """Reads a square Matrix Market coordinate file (``.mtx``, or ``.mtx.gz`` through zlib).

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    info : bool, optional
        Also return a :class:`MatrixMarketInfo` (field, symmetry, counts).
    num_threads : int, optional
        Threads for parsing; 0 (the default) chooses. The matrix is the same for every count.
    progress : callable, optional
        Called with a :class:`Progress` about every 100 ms of a long read; a true return value
        stops the read with :class:`Cancelled`.

    Returns
    -------
    A : scipy.sparse.csr_array of float64 with int64 indices
        In the reader's storage order, which static pivoting's tie rules depend on: each row
        keeps the order of the file; the mirrored entry (j, i) of a symmetric, skew-symmetric or
        hermitian file is placed when (i, j) is read; a repeated coordinate is summed into its
        first occurrence; explicit zeros are kept as entries. Column indices are therefore not
        necessarily sorted (SciPy sorts them when an operation needs it, on a copy or in place;
        pass the matrix to :func:`static_pivoting` unchanged to keep the file's order). Pattern
        entries are 1.0; complex values become their magnitudes.
    info : MatrixMarketInfo
        Only with ``info=True``.

    Raises
    ------
    FileNotFoundError, OSError
        The file does not exist or cannot be read.
    MatrixMarketError
        (a ValueError) A file the reader cannot use; the message is ``FILE:LINE: reason``, the
        attributes ``path`` and ``line`` say where.
    MemoryError
        Out of memory.
    ValueError
        The path holds a NUL character (no file can be named so).

    Examples
    --------
    >>> import luprep
    >>> A = luprep.read_matrix_market("examples/kkt8.mtx")  # from the repository's root
    >>> A.shape, A.nnz, A.indices.dtype
    ((8, 8), 28, dtype('int64'))
    """
    name = os.fspath(path)
    if not isinstance(name, str):
        name = os.fsdecode(name)
    status, out = _core.read_mm(name, thread_count(num_threads), _progress.wrap(progress))
    if status != 0:
        raise_reader_error(status, out, name)
    n, indptr, indices, data, found = out
    A = make_csr_array(indptr, indices, data, n, found.pop("columns"))
    return (A, MatrixMarketInfo(**found)) if info else A
