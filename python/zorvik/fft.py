"""Discrete Fourier transforms with numpy.fft's and scipy.fft's names and
signatures, whose bits depend on the input's bits and the arguments alone.

    >>> import numpy as np, zorvik.fft
    >>> zorvik.fft.fft([1.0, 2.0, 3.0, 4.0])
    array([10.+0.j, -2.+2.j, -2.+0.j, -2.-2.j])

Every transform is computed by libzorvik's zorvik_dft_* functions in one
fixed way per length (docs/transforms.md): the same bits for every
`workers` count, vector kernel, batch size (a row alone or among 10,000)
and layout (C or Fortran order, strided or reversed views, in place), and
with Context(twiddles="exact") the same on every machine.  They agree
with numpy's to rounding, not to the bit.

The module is also a scipy.fft backend: inside
`with scipy.fft.set_backend(zorvik.fft):` every scipy.fft transform call
runs here (scipy.signal.fftconvolve's too); zorvik.fft.backend(context)
is one that computes on a Context of your own.

Dtypes, as scipy.fft gives them: float32, float16 and complex64 input
gives single-precision output, computed in double precision from the
exactly converted input and rounded to single precision once, at the end;
every other input (integers, bool, lists, float64, complex128) gives
double precision.  Long double is rounded to double first, as numpy.fft
does; the scipy backend leaves long double to scipy's own implementation,
which keeps its precision.

fftfreq, rfftfreq, fftshift and ifftshift are numpy.fft's own;
next_fast_len gives the lengths this library computes fastest.
"""

from __future__ import annotations

from typing import Any, Callable, Dict, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
from numpy.fft import fftfreq, fftshift, ifftshift, rfftfreq

from . import Context
from . import _fft_args as _args
from . import _fft_call as _call
from ._fft_args import BACKWARD, C2C, C2R, FORWARD, R2C

__all__ = [
    "fft", "ifft", "fft2", "ifft2", "fftn", "ifftn", "rfft", "irfft", "rfft2", "irfft2", "rfftn",
    "irfftn", "hfft", "ihfft", "hfft2", "ihfft2", "hfftn", "ihfftn", "fftfreq", "rfftfreq",
    "fftshift", "ifftshift", "next_fast_len", "backend",
]

_Axes = Union[int, Sequence[int]]
_Norm = Optional[str]


class _Kind(NamedTuple):
    name: str
    kind: str  # C2C, R2C or C2R
    sign: int  # FORWARD or BACKWARD
    one_axis: bool  # n and axis, not s and axes
    repeats: bool  # numpy has the function and transforms a repeated axis again


_KINDS = {
    k.name: k
    for k in [
        _Kind("fft", C2C, FORWARD, True, False),
        _Kind("ifft", C2C, BACKWARD, True, False),
        _Kind("rfft", R2C, FORWARD, True, False),
        _Kind("irfft", C2R, BACKWARD, True, False),
        _Kind("hfft", C2R, FORWARD, True, False),
        _Kind("ihfft", R2C, BACKWARD, True, False),
        _Kind("fft2", C2C, FORWARD, False, True),
        _Kind("ifft2", C2C, BACKWARD, False, True),
        _Kind("rfft2", R2C, FORWARD, False, True),
        _Kind("irfft2", C2R, BACKWARD, False, True),
        _Kind("hfft2", C2R, FORWARD, False, False),
        _Kind("ihfft2", R2C, BACKWARD, False, False),
        _Kind("fftn", C2C, FORWARD, False, True),
        _Kind("ifftn", C2C, BACKWARD, False, True),
        _Kind("rfftn", R2C, FORWARD, False, True),
        _Kind("irfftn", C2R, BACKWARD, False, True),
        _Kind("hfftn", C2R, FORWARD, False, False),
        _Kind("ihfftn", R2C, BACKWARD, False, False),
    ]
}

# The result's dtype where it is not the input's: complex from r2c, real
# from c2r, of the input's precision.
_COMPLEX_OF = {
    np.dtype(np.float32): np.dtype(np.complex64), np.dtype(np.float64): np.dtype(np.complex128)
}
_RESULT = {(R2C, r): c for r, c in _COMPLEX_OF.items()}
_RESULT.update({(C2R, c): r for r, c in _COMPLEX_OF.items()})

# One library call: (kind, axes, lengths, sign).
_Step = Tuple[str, Tuple[int, ...], Tuple[int, ...], int]


def _steps(k: _Kind, axes: Sequence[int], lengths: Sequence[int]) -> Sequence[_Step]:
    """The library calls of a transform: one over distinct axes; over
    repeated ones numpy's sequence of one-axis transforms, in numpy's
    order, each scaled by its own norm."""
    if len(set(axes)) == len(axes):
        return [(k.kind, tuple(axes), tuple(lengths), k.sign)]
    one = [((a,), (n,)) for a, n in zip(axes, lengths)]
    if k.kind == C2C:  # the last axis first
        return [(C2C, a, n, k.sign) for a, n in reversed(one)]
    if k.kind == R2C:  # the real transform along the last, then the others in order
        return [(R2C, *one[-1], k.sign)] + [(C2C, a, n, k.sign) for a, n in one[:-1]]
    return [(C2C, a, n, k.sign) for a, n in one[:-1]] + [(C2R, *one[-1], k.sign)]


def _plain(v: Any) -> bool:
    # n, s, axis or axes that may key the cache below: None, ints and
    # tuples of ints only, of these types exactly (True == 1 and 4.0 == 4
    # would otherwise find the entry of an argument that is refused).
    return v is None or type(v) is int or (type(v) is tuple and all(type(i) is int for i in v))


# The library calls of a call's name, input shape, n or s and axis or
# axes, as read once: the argument checks cost more than the call at
# small sizes.
_read_steps: Dict[Any, Sequence[_Step]] = {}


def _transform(
    name: str,
    x: npt.ArrayLike,
    s: Any,
    axes: Any,
    norm: _Norm,
    overwrite_x: bool,
    workers: Optional[int],
    plan: object,
    context: Optional[Context],
    unique_axes: bool = False,
) -> np.ndarray:
    k = _KINDS[name]
    if plan is not None:
        raise NotImplementedError(f"zorvik.fft.{name} takes no precomputed plan")
    code = _args.norm_code(norm)
    if context is None:
        threads = _args.workers_count(workers)
    elif workers is not None:
        raise ValueError(
            f"{name}: give workers or context, not both (a context has its own threads)")
    op = _args.operand(x, k.kind == R2C, name)
    result = _RESULT.get((k.kind, op.result), op.result)
    a = op.array
    key = (name, a.shape, s, axes, unique_axes) if _plain(s) and _plain(axes) else None
    steps = _read_steps.get(key) if key else None
    if steps is None:
        if k.one_axis:
            axes, lengths = _args.one_axis(a.shape, s, axes, k.kind)
        else:
            axes, lengths = _args.many_axes(a.shape, s, axes, k.kind)
        if not axes:
            if k.kind != C2C:
                raise ValueError(f"{name}: at least 1 axis must be transformed")
            return np.array(a, dtype=result)  # no axis: the input, as a new complex array
        steps = _steps(k, axes, lengths)
        if len(steps) > 1 and (unique_axes or not k.repeats):
            raise ValueError(f"{name}: all axes must be unique")
        if key:
            if len(_read_steps) >= 512:
                _read_steps.clear()
            _read_steps[key] = steps
    owned = op.owned
    ctx = _call.borrow(threads) if context is None else context
    try:
        for kind, step_axes, step_lengths, sign in steps:
            a = _call.execute(ctx, kind, a, owned, step_axes, step_lengths, sign, code, overwrite_x)
            owned = True
    finally:
        if context is None:
            _call.give_back(threads, ctx)
    return a if a.dtype == result else a.astype(result)


_COMMON = """
    norm: "backward" (None: numpy's default), "ortho" or "forward", as in
    numpy.fft; the factor is applied once (docs/transforms.md).
    overwrite_x: lets a complex-to-complex transform of a complex128 x
    write its result into x, which it then returns; no other transform
    writes into x.
    workers: the threads the call may use, as scipy.fft counts them: -1
    every CPU, -k that count + 1 - k; None scipy.fft's default
    (scipy.fft.set_workers; 1 without scipy).  The result's bits are the
    same for every count.
    plan: scipy's argument; only None is taken (NotImplementedError).
    context: a zorvik.Context to compute on, with its own twiddles and
    threads (then workers must be None); None: a context of the package
    for that workers count.

    Dtypes: float32, float16 and complex64 give single precision,
    computed in double and rounded once; long double is rounded to
    double, as numpy.fft does; lists, bool and integers give double
    precision; object arrays must hold numbers only.

    Raises ValueError for a length below 1 (n, s, or a default that
    comes to 0), s and axes of different lengths, an unknown norm, workers
    0 or below -os.cpu_count(); numpy's AxisError (a ValueError and an
    IndexError) for an axis out of range; TypeError for a dtype that is
    no number (strings, dates), None or strings in an object array, n, s,
    axes or workers that are not integers; zorvik.Error when the library
    fails (memory it cannot obtain).
"""


def _doc(f: Callable[..., Any]) -> Callable[..., Any]:
    f.__doc__ = (f.__doc__ or "") + _COMMON
    return f


@_doc
def fft(
    x: npt.ArrayLike, n: Optional[int] = None, axis: int = -1, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The 1-D discrete Fourier transform along axis: numpy.fft.fft(x, n, axis, norm).

    y[k] = sum over j of x[j] * exp(-2 pi i j k / n); x is cut to n
    values along axis or padded with zeros (n None: its extent).
    """
    return _transform("fft", x, n, axis, norm, overwrite_x, workers, plan, context)


@_doc
def ifft(
    x: npt.ArrayLike, n: Optional[int] = None, axis: int = -1, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of fft: numpy.fft.ifft(x, n, axis, norm).

    y[k] = (1/n) sum over j of x[j] * exp(+2 pi i j k / n) with the default
    norm; x cut or zero-padded to n values along axis.
    """
    return _transform("ifft", x, n, axis, norm, overwrite_x, workers, plan, context)


@_doc
def rfft(
    x: npt.ArrayLike, n: Optional[int] = None, axis: int = -1, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """fft of real input, its n // 2 + 1 non-negative frequencies: numpy.fft.rfft(x, n, axis, norm).

    Complex x is a TypeError (as in scipy; numpy would drop the imaginary
    parts).
    """
    return _transform("rfft", x, n, axis, norm, overwrite_x, workers, plan, context)


@_doc
def irfft(
    x: npt.ArrayLike, n: Optional[int] = None, axis: int = -1, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of rfft, n reals along axis: numpy.fft.irfft(x, n, axis, norm).

    x is taken as half of a Hermitian sequence: n // 2 + 1 of its values
    are read (cut or zero-padded) and the imaginary parts of value 0 and,
    for even n, n / 2 are ignored, as numpy does.  n None: 2 * (m - 1) for
    m values along axis.
    """
    return _transform("irfft", x, n, axis, norm, overwrite_x, workers, plan, context)


@_doc
def hfft(
    x: npt.ArrayLike, n: Optional[int] = None, axis: int = -1, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The fft of a Hermitian sequence given by its first half: numpy.fft.hfft(x, n, axis, norm).

    irfft with the forward sign (docs/transforms.md).
    n None: 2 * (m - 1).
    """
    return _transform("hfft", x, n, axis, norm, overwrite_x, workers, plan, context)


@_doc
def ihfft(
    x: npt.ArrayLike, n: Optional[int] = None, axis: int = -1, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of hfft, n // 2 + 1 values: numpy.fft.ihfft(x, n, axis, norm).

    rfft with the backward sign (1/n with the default norm); real x only.
    """
    return _transform("ihfft", x, n, axis, norm, overwrite_x, workers, plan, context)


_NDIM = """
    s and axes as numpy.fft's: axes None is every axis (the last len(s)
    when s is given); s None the input's extents along axes, and an entry
    -1 of s the extent too (scipy).  A repeated axis is transformed once
    for each time it is named, in numpy's order, as numpy.fft does (the
    scipy backend refuses it, as scipy.fft does).  axes=() returns a new
    complex copy of x.
"""
_NDIM_REAL = """
    s and axes as numpy.fft's: axes None is every axis (the last len(s)
    when s is given); s None the input's extents along axes, for the
    complex-to-real transforms 2 * (m - 1) along the last one; an entry -1
    of s the input's extent (scipy).  A repeated axis is transformed once
    for each time it is named, as numpy.fft does, except in the scipy-only
    hfft2, ihfft2, hfftn and ihfftn and in the scipy backend, which refuse
    it as scipy.fft does; at least one axis.
"""


def _nd_doc(text: str) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
    def put(f: Callable[..., Any]) -> Callable[..., Any]:
        f.__doc__ = (f.__doc__ or "") + text + _COMMON
        return f

    return put


@_nd_doc(_NDIM)
def fft2(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: _Axes = (-2, -1), norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The 2-D discrete Fourier transform: numpy.fft.fft2(x, s, axes, norm)."""
    return _transform("fft2", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM)
def ifft2(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: _Axes = (-2, -1), norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of fft2: numpy.fft.ifft2(x, s, axes, norm)."""
    return _transform("ifft2", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM)
def fftn(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: Optional[_Axes] = None, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The n-D discrete Fourier transform: numpy.fft.fftn(x, s, axes, norm)."""
    return _transform("fftn", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM)
def ifftn(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: Optional[_Axes] = None, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of fftn: numpy.fft.ifftn(x, s, axes, norm)."""
    return _transform("ifftn", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def rfft2(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: _Axes = (-2, -1), norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """fft2 of real input, s[-1] // 2 + 1 values along the last axis:
    numpy.fft.rfft2(x, s, axes, norm)."""
    return _transform("rfft2", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def irfft2(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: _Axes = (-2, -1), norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of rfft2, real: numpy.fft.irfft2(x, s, axes, norm)."""
    return _transform("irfft2", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def rfftn(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: Optional[_Axes] = None, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """fftn of real input, s[-1] // 2 + 1 values along the last axis:
    numpy.fft.rfftn(x, s, axes, norm)."""
    return _transform("rfftn", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def irfftn(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: Optional[_Axes] = None, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of rfftn, real: numpy.fft.irfftn(x, s, axes, norm)."""
    return _transform("irfftn", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def hfft2(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: _Axes = (-2, -1), norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The 2-D fft of a Hermitian array given by its half: scipy.fft.hfft2 (numpy has none)."""
    return _transform("hfft2", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def ihfft2(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: _Axes = (-2, -1), norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of hfft2: scipy.fft.ihfft2 (numpy has none)."""
    return _transform("ihfft2", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def hfftn(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: Optional[_Axes] = None, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The n-D fft of a Hermitian array given by its half: scipy.fft.hfftn (numpy has none)."""
    return _transform("hfftn", x, s, axes, norm, overwrite_x, workers, plan, context)


@_nd_doc(_NDIM_REAL)
def ihfftn(
    x: npt.ArrayLike, s: Optional[_Axes] = None, axes: Optional[_Axes] = None, norm: _Norm = None,
    overwrite_x: bool = False, workers: Optional[int] = None, *, plan: object = None,
    context: Optional[Context] = None,
) -> np.ndarray:
    """The inverse of hfftn: scipy.fft.ihfftn (numpy has none)."""
    return _transform("ihfftn", x, s, axes, norm, overwrite_x, workers, plan, context)


_TRANSFORMS: Dict[str, Callable[..., np.ndarray]] = {name: globals()[name] for name in _KINDS}


# The lengths the library computes fastest: products of the radices of
# its stages, 4, 2, 3, 5 and 7 (docs/transforms.md).  Larger odd primes
# run a butterfly of some p operations a value, and those above 61 the
# chirp method, some three transforms of twice the length.
_FAST_PRIMES = (2, 3, 5, 7)


def _smooth(n: int) -> bool:
    for p in _FAST_PRIMES:
        while n % p == 0:
            n //= p
    return n == 1


def next_fast_len(target: int, real: bool = False) -> int:
    """The smallest length >= target that zorvik computes fastest: a
    product of 2, 3, 5 and 7 (docs/transforms.md), for real=True an even
    one (or 1): a real transform of even length n runs a complex one of
    length n / 2, of odd length one of length n.  scipy.fft.next_fast_len's
    signature; pad an input to this length with n= or s=.

    Raises ValueError for a target below 1, TypeError for one that is no
    integer.
    """
    n = _args._integer(target, "target")
    if n < 1:
        raise ValueError(f"Target cannot be negative or zero: {n}")
    if real and n > 1:
        n += n % 2
        while not _smooth(n // 2):
            n += 2
        return n
    while not _smooth(n):
        n += 1
    return n


class _Backend:
    """A scipy.fft backend computing on one context (None: the package's,
    one per workers count)."""

    __ua_domain__ = "numpy.scipy.fft"

    def __init__(self, context: Optional[Context]) -> None:
        self.context = context

    def __ua_function__(self, method: Any, args: Tuple[Any, ...], kwargs: Dict[str, Any]) -> Any:
        name = getattr(method, "__name__", "")
        f = _TRANSFORMS.get(name)
        if f is None:  # dct, dst, fht, ...: scipy's own
            return NotImplemented
        # The call's arguments by name, as scipy's signature (ours without
        # context=) binds them.
        code = f.__code__
        names = code.co_varnames[: code.co_argcount]
        call: Dict[str, Any] = dict(zip(names[1:], f.__defaults__ or ()), plan=None)
        if len(args) > len(names) or not kwargs.keys() <= call.keys() | {"x"}:
            raise TypeError(f"scipy.fft.{name}: unexpected arguments {args!r}, {kwargs!r}")
        call.update(zip(names, args))
        call.update(kwargs)
        if "x" not in call:
            raise TypeError(f"scipy.fft.{name}: missing the argument x")
        if _args.is_long_double(call["x"]):  # scipy's own keeps the precision
            return NotImplemented
        workers = call["workers"]
        if self.context is not None:
            _args.workers_count(workers)  # checked; the context's threads decide
            workers = None
        return _transform(
            name, call["x"], call[names[1]], call[names[2]], call["norm"], call["overwrite_x"],
            workers, call["plan"], self.context, unique_axes=True,
        )

    def __repr__(self) -> str:
        on = f" on {self.context!r}" if self.context else ""
        return f"<zorvik.fft backend{on}>"


def backend(context: Optional[Context] = None) -> _Backend:
    """A scipy.fft backend computing on context, e.g. one with exact
    twiddles for the same bits on every machine:

        with scipy.fft.set_backend(zorvik.fft.backend(zorvik.Context(twiddles="exact"))):
            ...

    The context's threads are used; scipy's workers argument is checked,
    not followed.  zorvik.fft itself is the backend on the package's
    contexts.
    """
    return _Backend(context)


_module_backend = _Backend(None)
__ua_domain__ = "numpy.scipy.fft"


def __ua_function__(method: Any, args: Tuple[Any, ...], kwargs: Dict[str, Any]) -> Any:
    """scipy.fft's backend protocol: method's call computed here, or
    NotImplemented for scipy's own (long double input; dct, dst, fht and
    every function but the transforms above)."""
    return _module_backend.__ua_function__(method, args, kwargs)
