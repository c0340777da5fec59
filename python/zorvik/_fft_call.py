"""The library's discrete Fourier transforms (zorvik_dft_* of zorvik.h)
called on numpy arrays as they lie in memory, and the contexts that run
them for each workers count."""

from __future__ import annotations

import ctypes
from typing import Any, Dict, List, NamedTuple, Sequence, Tuple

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
_functions: Dict[Tuple[str, bool], Any] = {}


def _function(kind: str, split: bool) -> Any:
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


def result_shape(
    kind: str, shape: Sequence[int], axes: Sequence[int], lengths: Sequence[int]
) -> List[int]:
    out = list(shape)
    for axis, n in zip(axes, lengths):
        out[axis] = n
    if kind == R2C:
        out[axes[-1]] = lengths[-1] // 2 + 1
    return out


def _contiguous_strides(shape: Sequence[int], fortran: bool) -> List[int]:
    strides, step = [0] * len(shape), 1
    for i in range(len(shape)) if fortran else reversed(range(len(shape))):
        strides[i] = step
        step *= max(shape[i], 1)
    return strides


class _Layout(NamedTuple):
    """What one call passes besides the data pointers, for an input of one
    shape and strides and one set of axes and lengths: made once, kept."""

    copy: bool  # the library cannot read the input as it lies
    split: bool  # the input's pairs are read as two parts
    out_shape: Tuple[int, ...]
    fortran: bool  # the new output's order
    numbers: Any  # in shape, in strides, out shape, out strides, lengths (int64)
    in_place: Any  # the same with the input's strides as the output's; None: not allowed
    axes: Any  # int32


def _make_layout(
    kind: str,
    shape: Tuple[int, ...],
    strides: Tuple[int, ...],
    axes: Sequence[int],
    lengths: Sequence[int],
) -> _Layout:
    complex_in = kind != R2C
    size = 16 if complex_in else 8
    copy = any(s % 8 for s in strides)
    split = complex_in and not copy and any(s % 16 for s in strides)
    # c2c's split form wants the output's two parts apart, in place too,
    # which a's are not when its pairs do not lie a whole pair apart.
    copy = copy or (split and kind == C2C)
    split = split and not copy
    element = [s // (8 if split else size) for s in strides]
    out_shape = result_shape(kind, shape, axes, lengths)
    # Fortran order stays Fortran order, all else comes out in C order.
    steps = [s // size for s in strides]
    fortran = (
        len(shape) > 1
        and _contiguous_strides(shape, True) == steps
        and _contiguous_strides(shape, False) != steps
    )
    common = [*shape, *element, *out_shape]
    numbers = (ctypes.c_int64 * (4 * len(shape) + len(lengths)))(
        *common, *_contiguous_strides(out_shape, fortran), *lengths)
    in_place = None
    if kind == C2C and not copy and list(shape) == out_shape and _distinct(shape, strides):
        in_place = (ctypes.c_int64 * len(numbers))(*common, *element, *lengths)
    return _Layout(copy, split, tuple(out_shape), fortran, numbers, in_place,
                   (ctypes.c_int32 * len(axes))(*axes))


_layouts: Dict[Any, _Layout] = {}
_LAYOUTS_KEPT = 512


def _layout(kind: str, a: np.ndarray, axes: Tuple[int, ...], lengths: Tuple[int, ...]) -> _Layout:
    key = (kind, a.shape, a.strides, axes, lengths)
    try:
        return _layouts[key]
    except KeyError:
        pass
    made = _make_layout(kind, a.shape, a.strides, axes, lengths)
    if len(_layouts) >= _LAYOUTS_KEPT:
        _layouts.clear()
    _layouts[key] = made
    return made


def _address(a: np.ndarray) -> int:
    # ctypes' view of a writeable contiguous buffer is the quick way to an
    # address (a.ctypes.data costs a microsecond).
    try:
        return ctypes.addressof(ctypes.c_char.from_buffer(a))
    except (TypeError, ValueError):
        return a.ctypes.data


def execute(
    context: Context,
    kind: str,
    a: np.ndarray,
    owned: bool,
    axes: Tuple[int, ...],
    lengths: Tuple[int, ...],
    sign: int,
    norm: int,
    overwrite: bool,
) -> np.ndarray:
    """One library call: the transform of a (float64 for r2c, complex128
    otherwise) along distinct axes, into a new array, or into a itself
    when that is allowed (c2c, a owned or overwrite, the same shape)."""
    layout = _layout(kind, a, axes, lengths)
    source = _address(a)
    if layout.copy or source % 8:
        a, owned = np.array(a), True
        layout = _layout(kind, a, axes, lengths)
        source = _address(a)
    if layout.in_place is not None and (owned or overwrite) and a.flags.writeable:
        out, numbers, target = a, layout.in_place, source
    else:
        out = np.empty(layout.out_shape, np.float64 if kind == C2R else np.complex128,
                       order="F" if layout.fortran else "C")
        numbers, target = layout.numbers, _address(out)
    rank = a.ndim
    base = ctypes.addressof(numbers)
    step = 8 * rank
    sources = (source, source + 8) if layout.split else (source,)
    f = _function(kind, layout.split)
    with context._lock:
        ctx = context._live()
        if f(
            ctx, rank, *sources, base, base + step, target, base + 2 * step, base + 3 * step,
            len(axes), layout.axes, base + 4 * step, sign, norm,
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
