"""The settings of a Context: each keyword's conversion to the value the C
configuration takes, and the setter that takes it."""

from __future__ import annotations

import operator
from typing import Callable, Dict, Tuple

import numpy as np


def _debugging(value: object) -> int:
    # Only a bool: any non-empty string, "no" included, is true to Python.
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"debugging must be a bool, not {value!r}")
    return 1 if value else 0


TWIDDLE_SOURCES = {"libm": 0, "exact": 1}  # ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT


def _twiddles(value: object) -> int:
    try:
        return TWIDDLE_SOURCES[value]  # type: ignore[index]
    except (KeyError, TypeError):
        raise ValueError(f"twiddles must be 'libm' or 'exact', not {value!r}") from None


def threads(value: object) -> int:
    # Any integer, as operator.index takes it (numpy's included); bool is an
    # int to Python, but threads=True is surely a mistake.
    n = -1
    if not isinstance(value, (bool, np.bool_)):
        try:
            n = operator.index(value)  # type: ignore[arg-type]
        except TypeError:
            pass
    if n < 0:
        raise ValueError(f"threads must be an int >= 0 (0: every available core), not {value!r}")
    # More than the library counts anyway, and past what a C int holds.
    return min(n, 1 << 16)


# The settings of a Context: keyword, the configuration setter of the C
# interface, the conversion of the keyword's value to the setter's int,
# the library's default (a setting at its default is not set, so that a
# library without that setter still serves), and whether the setter
# returns a status (non-zero: the value was refused).
SETTINGS: Dict[str, Tuple[str, Callable[[object], int], int, bool]] = {
    "debugging": ("zorvik_context_config_set_debugging", _debugging, 0, False),
    "twiddles": ("zorvik_context_config_set_twiddles", _twiddles, 0, True),
    "threads": ("zorvik_context_config_set_num_threads", threads, 1, True),
}
