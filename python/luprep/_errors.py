"""Exceptions of the luprep package, chosen from the library's status codes."""

from __future__ import annotations

import math
import os
from typing import Any, Mapping, NoReturn, Optional, Tuple

from . import _core

__all__ = ["MatrixError", "MatrixMarketError", "Cancelled"]

_S = _core.STATUS


class MatrixError(ValueError):
    """A matrix that static pivoting cannot use (an empty row, a row of zeros, a repeated entry,
    a NaN or infinite value, an index out of range, ...).

    ``str(error)`` says what is wrong in plain words, rows and columns counted from 1 (array
    positions such as ``indices[4]`` are Python indices, from 0). The attributes hold the
    structured error, indices 0-based as in the arrays (``None`` where none is concerned).

    Attributes
    ----------
    status : int
        The library's status code (``luprep_status`` in ``<luprep/api.h>``).
    row, col, position : int or None
        Row, column and stored position (index into ``indices``/``data`` of the CSR arrays
        passed in) of the offending entry.
    values : tuple of float
        Values concerned (NaN where unused).
    message : str
        The library's message, word for word (rows and columns counted from 0).
    """

    def __init__(self, text: str, error: Mapping[str, Any]):
        super().__init__(text)
        self.status: int = error["status"]
        self.row: Optional[int] = _index(error["row"])
        self.col: Optional[int] = _index(error["col"])
        self.position: Optional[int] = _index(error["position"])
        self.values: Tuple[float, float] = tuple(error["values"])
        self.message: str = error["message"]


class MatrixMarketError(ValueError):
    """A Matrix Market file that the reader cannot use (bad banner, size or entry line, an index
    outside the declared size, a wrong entry count, ...).

    ``str(error)`` is the library's one-line report ``FILE:LINE: reason``.

    Attributes
    ----------
    status : int
        The reader's status code (``luprep_status`` in ``<luprep/api.h>``).
    path : str
        The file.
    line : int or None
        The line of the file concerned, counted from 1.
    reason : str
        The report without its ``FILE:LINE:`` location.
    """

    def __init__(self, text: str, error: Mapping[str, Any], path: str):
        super().__init__(text)
        self.status: int = error["status"]
        self.path: str = path
        self.line: Optional[int] = _index(error["line"])
        self.reason: str = error["reason"]


class Cancelled(RuntimeError):
    """The call was stopped by its progress callback (the callback returned a true value)."""


def _index(value: int) -> Optional[int]:
    return None if value < 0 else int(value)


def _plain(error: Mapping[str, Any]) -> str:
    """What is wrong in words of the package's own, rows and columns counted from 1 (the
    library's message, kept as ``message``, counts them from 0 as the arrays do)."""
    row, col, position = error["row"], error["col"], error["position"]
    status = error["status"]
    where = []
    if row >= 0:
        where.append("row %d" % (row + 1))
    if col >= 0 and status != _S["ERR_COLUMN_INDEX"]:
        where.append("column %d" % (col + 1))
    text = error["status_string"]
    if where:
        text += " (%s, counted from 1)" % ", ".join(where)
    first, second = error["values"]
    if status == _S["ERR_COLUMN_INDEX"]:
        text += ": indices[%d] holds %d" % (position, col)
    elif status == _S["ERR_DUPLICATE_ENTRY"]:
        text += ": the second one is indices[%d]" % position
    elif status == _S["ERR_NONFINITE_VALUE"]:
        text += ": data[%d] is %r" % (position, first)
    elif status == _S["ERR_NOT_SYMMETRIC"]:
        mirror = "is not stored" if math.isnan(second) else "holds %r" % second
        text += ": it holds %r but row %d, column %d %s" % (first, col + 1, row + 1, mirror)
    return text


def _raise_common(status: int, error: Mapping[str, Any]) -> None:
    if status == _S["ERR_OUT_OF_MEMORY"]:
        raise MemoryError(error["message"])
    if status == _S["ERR_CANCELLED"]:
        raise Cancelled(error["message"])
    if status == _S["ERR_NULL_ARGUMENT"]:
        raise RuntimeError(error["message"])  # the binding passed a null pointer: a bug


def raise_pivoting_error(status: int, error: Mapping[str, Any]) -> NoReturn:
    """Raises the exception for a failed static pivoting call."""
    _raise_common(status, error)
    raise MatrixError(_plain(error), error)


def raise_reader_error(status: int, error: Mapping[str, Any], path: str) -> NoReturn:
    """Raises the exception for a failed read of `path`."""
    _raise_common(status, error)
    message = error["message"]
    if status == _S["MM_ERR_OPEN"]:
        if not os.path.exists(path):
            raise FileNotFoundError(message)
        if os.path.isdir(path):
            raise IsADirectoryError(message)
        raise OSError(message)
    if status == _S["MM_ERR_READ"]:
        raise OSError(message)
    raise MatrixMarketError(message, error, path)
