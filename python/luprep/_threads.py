"""The ``num_threads`` argument every call takes, checked before it reaches the library."""

from __future__ import annotations

import operator
from typing import Any

__all__ = ["thread_count", "MAX_THREADS"]

#: The largest ``num_threads`` accepted, as by the ``luprep`` tool's ``-j``. The library itself
#: runs at most as many threads as the processors this process may use, whatever the count.
MAX_THREADS = 4096


def thread_count(num_threads: Any) -> int:
    """``num_threads`` as an int: 0 (automatic) or a count from 1 to :data:`MAX_THREADS`.

    Raises TypeError for what is not an integer (a float, a string) and ValueError for a
    negative or larger count.
    """
    if isinstance(num_threads, bool):
        raise TypeError("num_threads must be an integer, not bool")
    try:
        count = operator.index(num_threads)
    except TypeError:
        raise TypeError("num_threads must be an integer, not %s"
                        % type(num_threads).__name__) from None
    if count < 0 or count > MAX_THREADS:
        raise ValueError("num_threads must be 0 (automatic) or a count from 1 to %d, not %d"
                         % (MAX_THREADS, count))
    return count
