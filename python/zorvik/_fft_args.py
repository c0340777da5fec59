"""The arguments of zorvik.fft's transforms, read as numpy.fft and scipy.fft
read them: the dtype rule, n and s, axis and axes, norm and workers.  Every
check is made here, before the library runs, so that each refusal is
numpy's exception type with numpy's or scipy's message."""

from __future__ import annotations

import numbers
import operator
import os
import sys
from typing import List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _convert

try:
    from numpy.exceptions import AxisError
except ImportError:  # numpy before 1.25
    from numpy import AxisError

# The library's constants (zorvik.h): ZORVIK_DFT_FORWARD, ZORVIK_DFT_BACKWARD.
FORWARD, BACKWARD = -1, 1
# ZORVIK_NORM_BACKWARD, _ORTHO, _FORWARD; None is numpy's default.
NORMS = {None: 0, "backward": 0, "ortho": 1, "forward": 2}

# The transform kinds, as the library's three function families.
C2C, R2C, C2R = "c2c", "r2c", "c2r"

_LONG = {np.dtype(np.longdouble), np.dtype(np.clongdouble)}
LONG_DOUBLE_IS_WIDER = np.dtype(np.longdouble).itemsize > 8


def norm_code(norm: Optional[str]) -> int:
    try:
        return NORMS[norm]  # type: ignore[index]
    except (KeyError, TypeError):
        raise ValueError(
            f'Invalid norm value {norm!r}; should be "backward", "ortho" or "forward".'
        ) from None


def _integer(value: object, name: str) -> int:
    # operator.index, as numpy takes n: 4.0 and "4" are refused, numpy's
    # integers taken; True is an int to Python, but n=True is surely a slip.
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not {value!r}")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {value!r}") from None


def _integers(value: object, name: str) -> List[int]:
    # A sequence of integers; a single integer is taken as one (scipy).
    if isinstance(value, (numbers.Integral, np.integer)) and not isinstance(value, bool):
        return [operator.index(value)]
    try:
        items = list(value)  # type: ignore[call-overload]
    except TypeError:
        raise TypeError(
            f"{name} must be an integer or a sequence of integers, not {value!r}") from None
    return [_integer(v, name) for v in items]


def workers_count(workers: Optional[int]) -> int:
    """scipy.fft's workers: None is scipy.fft's own default (set_workers, 1
    unless changed; 1 without scipy), -1 every CPU os.cpu_count() counts,
    -k that count + 1 - k."""
    if workers is None:
        scipy_fft = sys.modules.get("scipy.fft")
        return scipy_fft.get_workers() if scipy_fft is not None else 1
    n = _integer(workers, "workers")
    if n < 0:
        cpus = os.cpu_count() or 1
        if n < -cpus:
            raise ValueError(f"workers value out of range; got {n}, must not be less than {-cpus}")
        n += 1 + cpus
    elif n == 0:
        raise ValueError("workers must not be zero")
    return n


def _axis(axis: int, ndim: int) -> int:
    a = _integer(axis, "axis")
    if not -ndim <= a < ndim:
        raise AxisError(a, ndim)
    return a + ndim if a < 0 else a


def _length(n: int) -> int:
    if n < 1:
        raise ValueError(f"Invalid number of FFT data points ({n}) specified.")
    return n


def one_axis(
    shape: Tuple[int, ...], n: Optional[int], axis: int, kind: str
) -> Tuple[List[int], List[int]]:
    """The axis and length of a one-dimensional transform: numpy's n,
    for the complex-to-real transforms 2 * (m - 1) by default."""
    a = _axis(axis, len(shape))
    if n is None:
        n = 2 * (shape[a] - 1) if kind == C2R else shape[a]
    return [a], [_length(_integer(n, "n"))]


def many_axes(
    shape: Tuple[int, ...],
    s: Optional[Union[int, Sequence[int]]],
    axes: Optional[Union[int, Sequence[int]]],
    kind: str,
) -> Tuple[List[int], List[int]]:
    """The axes and lengths of an n-dimensional transform, as numpy's fftn
    and scipy's take s and axes: axes None is every axis, or the last
    len(s) when s is given; s None the input's extents (for the
    complex-to-real transforms 2 * (m - 1) along the last axis); an entry
    -1 of s the input's extent (scipy).  Repeated axes are kept."""
    ndim = len(shape)
    if axes is not None:
        axes = [_axis(a, ndim) for a in _integers(axes, "axes")]
    if s is None:
        if axes is None:
            axes = list(range(ndim))
        lengths = [shape[a] for a in axes]
        if kind == C2R and axes:
            lengths[-1] = 2 * (lengths[-1] - 1)
    else:
        s = _integers(s, "s")
        if axes is None:
            if len(s) > ndim:
                raise AxisError(-len(s), ndim)
            axes = list(range(ndim - len(s), ndim))
        elif len(s) != len(axes):
            raise ValueError("Shape and axes have different lengths.")
        lengths = [shape[a] if v == -1 else v for v, a in zip(s, axes)]
    for n in lengths:
        _length(n)
    return axes, lengths


def is_long_double(x: object) -> bool:
    """Whether x is (or converts to) a long double array wider than double."""
    if not LONG_DOUBLE_IS_WIDER:
        return False
    dtype = getattr(x, "dtype", None)
    if not isinstance(dtype, np.dtype):
        dtype = np.asarray(x).dtype
    return dtype in _LONG


class Operand(NamedTuple):
    """The input as the library takes it, and the result's dtype."""

    array: np.ndarray  # float64 or complex128, native byte order
    result: np.dtype  # the dtype returned: single or double precision
    owned: bool  # a conversion's own copy, which the call may overwrite


_C128, _F64 = np.dtype(np.complex128), np.dtype(np.float64)
_SINGLE = {_C128: np.dtype(np.complex64), _F64: np.dtype(np.float32)}


def _owned(converted: np.ndarray, given: object) -> bool:
    # A copy that this call made (a conversion, or a list read into a new
    # array) may be worked on in place; a view of the caller's memory not.
    return converted is not given and converted.flags.owndata


def operand(x: object, real: bool, name: str) -> Operand:
    """x as complex128, or float64 for real=True (complex x is then a
    TypeError, scipy's: numpy would drop the imaginary parts).  The
    result is single precision for float16, float32 and complex64, double
    precision for everything else: integers, bool, float64, complex128,
    and long double, which is rounded to double as numpy.fft does."""
    a = np.asarray(x)
    dtype = a.dtype
    kind = dtype.kind
    target = _F64 if real else _C128
    if kind == "f" or (kind == "c" and not real):
        single = dtype.itemsize // (2 if kind == "c" else 1) <= 4
    elif kind in "biu":
        single = False
    elif kind == "O":
        a = _convert._converted(a, "", target.type, name)
        single = False
    elif kind == "c":
        raise TypeError(f"{name}: x must be a real sequence, not {dtype}")
    else:
        raise TypeError(f"{name}: cannot compute the transform of an array of {dtype}")
    b = a if a.dtype == target and a.dtype.isnative else a.astype(target)
    return Operand(b, _SINGLE[target] if single else target, _owned(b, x))
