"""Progress reports handed to a caller's callback during a long call."""

from __future__ import annotations

from typing import Callable, NamedTuple, Optional

__all__ = ["Progress", "ProgressCallback"]

_PHASES = {1: "read", 2: "cost_transform", 3: "initial_matching", 4: "augmenting_paths",
           5: "final", 6: "write", 7: "matching", 8: "blocks", 9: "scaling"}


class Progress(NamedTuple):
    """The state of a running call, as passed to a progress callback.

    Attributes
    ----------
    phase : str
        ``"read"`` (done/total in bytes), ``"cost_transform"`` (rows), ``"initial_matching"``
        (rows matched), ``"augmenting_paths"`` (searches run / needed), ``"final"``, for the
        structure functions ``"matching"`` (rows matched) and ``"blocks"`` (rows), and for
        the scalings ``"scaling"`` (steps made / allowed).
    done, total : int
        Work done and work of the phase (``total`` is -1 when unknown). Only ``"read"`` and
        ``"write"`` go in proportion to time; a search or a row can cost a million times
        another (the last searches are often the longest), so show the other counts with the
        elapsed time, not as a fraction of the total or as an estimate of the time left.
    elapsed_ms : float
        Wall-clock milliseconds since the call started.
    """

    phase: str
    done: int
    total: int
    elapsed_ms: float


ProgressCallback = Callable[[Progress], Optional[bool]]


def wrap(callback: Optional[ProgressCallback]) -> Optional[Callable[[int, int, int, float],
                                                                     bool]]:
    """The extension module's callback (four plain numbers) for a Progress callback."""
    if callback is None:
        return None

    def report(phase: int, done: int, total: int, elapsed_ms: float) -> bool:
        return bool(callback(Progress(_PHASES.get(phase, str(phase)), done, total, elapsed_ms)))

    return report
