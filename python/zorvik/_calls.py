"""The two helpers of the package's library calls: an array's address, and
a call whose result a KeyboardInterrupt cannot lose."""

from __future__ import annotations

import ctypes
from itertools import starmap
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
