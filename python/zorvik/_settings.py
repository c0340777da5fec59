"""The settings of a Context: each keyword's conversion to the value the C
configuration takes, and the setter that takes it.  A new setting is a row
of SETTINGS and a keyword of Context."""

from __future__ import annotations

import ctypes
import operator
from typing import Any, Callable, Dict, NamedTuple, Optional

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
        names = " or ".join(repr(name) for name in TWIDDLE_SOURCES)
        raise ValueError(f"twiddles must be {names}, not {value!r}") from None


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


def _kernel(value: object) -> Optional[bytes]:
    # Which names the library knows and this CPU runs, the library decides.
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"kernel must be a str or None, not {value!r}")
    return value.encode("utf-8")


class Setting(NamedTuple):
    setter: str  # the configuration setter of the C interface
    convert: Callable[[object], Any]  # the keyword's value as the setter takes it
    # The library's default: a setting at its default is not set, so that a
    # library without that setter still serves.
    default: Any
    status: bool  # whether the setter returns one (non-zero: the value was refused)
    argtype: Any = ctypes.c_int  # the setter's second argument
    refusal: str = "the library refused {keyword}={value!r}"


SETTINGS: Dict[str, Setting] = {
    "debugging": Setting("zorvik_context_config_set_debugging", _debugging, 0, False),
    "twiddles": Setting("zorvik_context_config_set_twiddles", _twiddles, 0, True),
    "threads": Setting("zorvik_context_config_set_num_threads", threads, 1, True),
    "kernel": Setting(
        "zorvik_context_config_set_kernel", _kernel, None, True, ctypes.c_char_p,
        "kernel={value!r} is no kernel of the library that this CPU runs",
    ),
}
