"""The ledger of the library handles a context's calls hold, and the two
ways into C code that keep a result from being lost to an interrupt."""

from __future__ import annotations

import ctypes
from itertools import repeat, starmap
from typing import Any, Callable

import numpy as np


def address(a: np.ndarray) -> int:
    """The address of a's first element.  (a.ctypes.data costs a
    microsecond, a third of the package's own time on a small matrix.)"""
    try:
        return ctypes.addressof(ctypes.c_char.from_buffer(a))
    except (TypeError, ValueError):  # read-only or empty
        return a.ctypes.data


def into(box: list, make: Callable[..., Any], *args: Any) -> None:
    """Appends make(*args) to box, the caller's.  The result goes into the
    list inside C code: the eval loop runs signal handlers (a
    KeyboardInterrupt) as a call returns, so `p = make(...)` can lose p;
    this cannot."""
    box.extend(starmap(make, (args,)))


class Handles:
    """The library handles a context's calls hold: each is recorded before
    any Python code runs after its constructor returns, so an exception
    raised at any point (a KeyboardInterrupt) leaves it here to be
    released, by the call's cleanup, the next call or close().  Used under
    the context's lock only."""

    __slots__ = ("held",)

    def __init__(self) -> None:
        self.held: list = []  # (free function, handle or c_void_p slot)

    def new(self, free: Callable[..., Any], make: Callable[..., Any], *args: Any) -> Any:
        """A handle from make(*args), null when refused; free releases it."""
        self.held.extend(zip(repeat(free), starmap(make, (args,))))
        return self.held[-1][1]

    def slot(self, free: Callable[..., Any]) -> ctypes.c_void_p:
        """A place an entry function writes its result to, held before the call."""
        place = ctypes.c_void_p()
        self.held.append((free, place))
        return place

    def release(self, ctx: int, handle: Any) -> None:
        for i, (free, h) in enumerate(self.held):
            if h is handle:
                # Out of the list before it is freed: no handler runs in
                # between, and were one to, the handle would leak rather
                # than be freed twice.
                del self.held[i]
                free(ctx, h)
                return

    def release_all(self, ctx: int) -> None:
        while self.held:
            free, h = self.held[-1]
            del self.held[-1]
            free(ctx, h)
