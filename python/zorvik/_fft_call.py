"""The library's discrete Fourier transforms (zorvik_dft_* of zorvik.h)
called on numpy arrays as they lie in memory, and the contexts that run
them for each workers count."""

from __future__ import annotations

import ctypes
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from . import Context, Error, _lib, version
from ._fft_args import C2C, C2R, R2C

_p, _i32, _int = ctypes.c_void_p, ctypes.c_int32, ctypes.c_int
_TAIL = [_i32, _p, _p, _int, _int]  # naxes, axes, lengths, sign, norm

# The six functions by (kind, split): ctx, rank, then each side's data
# pointers (one, or the real and the imaginary part's), its shape and its
# strides, input first, then the tail.  Looked up on first use, so that a
# library without them still serves the rest of the package.
_ARGUMENTS = {
    (C2C, False): [_p, _i32, _p, _p, _p, _p, _p, _p] + _TAIL,
    (C2C, True): [_p, _i32, _p, _p, _p, _p, _p, _p, _p, _p] + _TAIL,
    (R2C, False): [_p, _i32, _p, _p, _p, _p, _p, _p] + _TAIL,
    (R2C, True): [_p, _i32, _p, _p, _p, _p, _p, _p, _p] + _TAIL,
    (C2R, False): [_p, _i32, _p, _p, _p, _p, _p, _p] + _TAIL,
    (C2R, True): [_p, _i32, _p, _p, _p, _p, _p, _p, _p] + _TAIL,
}
_functions: Dict[Tuple[str, bool], object] = {}


def _function(kind: str, split: bool):
    try:
        return _functions[kind, split]
    except KeyError:
        pass
    name = f"zorvik_dft_{kind}" + ("_split" if split else "")
    try:
        f = getattr(_lib, name)
    except AttributeError:
        raise Error(f"the loaded libzorvik {version()} has no {name}") from None
    f.restype = _int
    f.argtypes = _ARGUMENTS[kind, split]
    _functions[kind, split] = f
    return f


# A side as the library takes it: the data pointers and the strides in
# elements.  None when it cannot: an address or a byte stride that is no
# multiple of a double (a structured dtype's field, an offset buffer).
_Side = Optional[Tuple[Tuple[int, ...], List[int]]]


def _side(a: np.ndarray, complex_: bool) -> _Side:
    address = a.__array_interface__["data"][0]
    strides = a.strides
    if address % 8 or any(s % 8 for s in strides):
        return None
    if complex_ and any(s % 16 for s in strides):
        # The parts of pairs that do not lie a whole pair apart: the
        # split form takes them, strides counted in doubles.
        return (address, address + 8), [s // 8 for s in strides]
    return (address,), [s // (16 if complex_ else 8) for s in strides]


def _distinct(shape: Sequence[int], strides: Sequence[int]) -> bool:
    """The library's test that an output's elements are distinct: by
    increasing absolute stride, each axis of more than one index steps
    past the farthest offset of the axes before it."""
    reach = 0
    for stride, extent in sorted((abs(s), n) for s, n in zip(strides, shape) if n > 1):
        if stride <= reach:
            return False
        reach += stride * (extent - 1)
    return True


def result_shape(kind: str, shape: Sequence[int], axes: Sequence[int], lengths: Sequence[int]) -> List[int]:
    out = list(shape)
    for axis, n in zip(axes, lengths):
        out[axis] = n
    if kind == R2C:
        out[axes[-1]] = lengths[-1] // 2 + 1
    return out


def execute(
    context: Context,
    kind: str,
    a: np.ndarray,
    owned: bool,
    axes: Sequence[int],
    lengths: Sequence[int],
    sign: int,
    norm: int,
    overwrite: bool,
) -> np.ndarray:
    """One library call: the transform of a (float64 for r2c, complex128
    otherwise) along distinct axes, into a new array, or into a itself
    when that is allowed (c2c, a owned or overwrite, the same shape)."""
    complex_in = kind != R2C
    src = _side(a, complex_in)
    if src is None or (kind == C2C and len(src[0]) == 2):
        # Copied where the library cannot read a as it lies; and for c2c,
        # whose split form wants the output's two parts apart (in place
        # too), where a's pairs do not lie a whole pair apart.
        a, owned = np.array(a), True
        src = _side(a, complex_in)
    out_shape = result_shape(kind, a.shape, axes, lengths)
    if (
        kind == C2C
        and (owned or overwrite)
        and a.flags.writeable
        and list(a.shape) == out_shape
        and _distinct(a.shape, a.strides)
    ):
        out, dst = a, src
    else:
        # Fortran order stays Fortran order, all else comes out in C order.
        order = "F" if a.flags.f_contiguous and not a.flags.c_contiguous else "C"
        out = np.empty(out_shape, np.float64 if kind == C2R else np.complex128, order=order)
        dst = _side(out, kind != C2R)
    split = len(src[0]) == 2  # type: ignore[index]
    rank = a.ndim
    numbers = (ctypes.c_int64 * (4 * rank + len(lengths)))(
        *a.shape, *src[1], *out_shape, *dst[1], *lengths  # type: ignore[index]
    )
    base = ctypes.addressof(numbers)
    step = 8 * rank
    axes_buffer = (ctypes.c_int32 * len(axes))(*axes)
    f = _function(kind, split)
    with context._lock:
        ctx = context._live()
        if f(
            ctx, rank, *src[0], base, base + step,  # type: ignore[index]
            *dst[0], base + 2 * step, base + 3 * step,  # type: ignore[index]
            len(axes), axes_buffer, base + 4 * step, sign, norm,
        ):
            raise context._error(ctx, f"zorvik_dft_{kind}")
    return out


# Contexts made for a workers count and idle, to be taken by the next
# call with that count; a call takes one for itself, so calls from
# several Python threads run in parallel as numpy's and scipy's do.
_idle: Dict[int, List[Context]] = {}
_KEPT = 8  # idle contexts kept per count; more are closed


def borrow(threads: int) -> Context:
    try:
        return _idle[threads].pop()
    except (KeyError, IndexError):
        return Context(threads=threads)


def give_back(threads: int, context: Context) -> None:
    kept = _idle.setdefault(threads, [])
    if len(kept) < _KEPT:
        kept.append(context)
    else:
        context.close()
