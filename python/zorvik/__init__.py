"""Radix-2 Fourier transforms of float64 and complex128 matrices, exact to the bit.

numpy arrays go in and new arrays come out, computed by libzorvik.so:

    >>> import numpy as np, zorvik
    >>> zorvik.fouriertest(np.array([[1.0, 2.0], [3.0, 4.0]]))
    array([[ 4.,  8.],
           [12., 16.]])

fouriertest(x) takes real matrices, one (d1, d2) or a stack (d0, d1, d2);
fft2d(z) takes complex matrices, one (rows, cols) or a stack (d0, rows,
cols).  Each matrix goes through four forward, unscaled radix-2 passes:
along every row, twice along every column, along every row again.  For
extents that are powers of two that is the 2-D discrete Fourier transform
applied twice, up to rounding:

    fouriertest(x) == np.fft.fft2(np.fft.fft2(x)).real
    fft2d(z) == np.fft.fft2(np.fft.fft2(z))

which is each matrix times d1*d2 with both indices reversed modulo their
extents.  Other extents give the radix-2 passes' own result, deterministic
to the bit, but not a discrete Fourier transform: it differs from numpy's.

save(file, x) and load(file) write and read the binary value format of the
zorvik and zorvik-mpi programs.

The module-level functions use one context, made on first use; a Context
of your own holds one library context with its own settings.  Any number
of threads may share a context; calls on one context run one at a time,
calls on separate contexts in parallel.
"""

from __future__ import annotations

from typing import Optional

import numpy as np
import numpy.typing as npt

from ._binary import load, save
from ._context import Context, Error
from ._context import lib as _lib
from ._context import library_path
from ._fork import default_lock as _default_lock
from ._version import __version__

__all__ = [
    "Context", "Error", "fft", "fft2d", "fouriertest", "kernel", "load", "save", "version",
    "__version__",
]

library_path: str
"""Where the loaded libzorvik.so was found."""

# Named as the package's own in tracebacks, reprs and pickles.
Context.__module__ = Error.__module__ = __name__


def version() -> str:
    """The version of the loaded libzorvik.so, "MAJOR.MINOR.PATCH"."""
    return _lib.zorvik_version().decode("ascii")


def kernel() -> str:
    """The batch kernel new contexts run on: "avx512", "avx2" or "portable".

    The environment variable ZORVIK_KERNEL names it, when set and not empty;
    otherwise it is the widest one this CPU runs.  Every kernel gives the same
    bits.  Raises Error when ZORVIK_KERNEL names an unknown kernel or one this
    CPU cannot run (Context() then raises it too).
    """
    name = _lib.zorvik_kernel()
    if name is None:
        raise Error(_lib.zorvik_kernel_error().decode("utf-8", "replace"))
    return name.decode("ascii")


_default: Optional[Context] = None


def _default_context() -> Context:
    global _default
    if _default is None:
        with _default_lock:
            if _default is None:
                _default = Context()
    return _default


def fouriertest(
    x: npt.ArrayLike, *, out: Optional[npt.NDArray[np.float64]] = None
) -> npt.NDArray[np.float64]:
    """Four radix-2 passes over every real matrix of x; the real part.

    Each matrix goes through forward, unscaled radix-2 transforms along
    every row, twice along every column and along every row again; the
    result is the real part of the last.  For power-of-two d1 and d2 that
    is, up to rounding, the 2-D DFT applied twice, which is the matrix
    times d1*d2 with both indices reversed modulo their extents:

        fouriertest(x) == np.fft.fft2(np.fft.fft2(x)).real
        fouriertest(x) == d1 * d2 * np.roll(x[..., ::-1, ::-1], 1, axis=(-2, -1))

    >>> import numpy as np, zorvik
    >>> x = np.random.default_rng(1).standard_normal((3, 8, 16))
    >>> np.allclose(zorvik.fouriertest(x), np.fft.fft2(np.fft.fft2(x)).real)
    True

    Warning: an extent that is not a power of two gives the radix-2 passes'
    own result: deterministic, the same bits on every call, but not a
    discrete Fourier transform, and not numpy's:

    >>> y = np.random.default_rng(1).standard_normal((6, 10))
    >>> np.allclose(zorvik.fouriertest(y), np.fft.fft2(np.fft.fft2(y)).real)
    False

    x: a real array of shape (d0, d1, d2), or (d1, d2) taken as d0 = 1,
    converted as numpy.asarray converts it: lists, bool, integer and other
    real dtypes, other byte orders and non-contiguous views become float64.
    out: None for a new array, or a C-contiguous, writeable float64 array
    of x's shape that receives the result; it may be x itself.

    Returns the float64 result, of x's shape (out when given).

    Raises TypeError for complex input, a dtype that does not convert to
    float64 (strings, dates), an object array holding anything but real
    numbers (None, strings), or an out that is not a numpy array or not
    float64; ValueError for x of another rank, or an out of another shape,
    not C-contiguous or read-only; zorvik.Error with the library's message
    when the library fails (memory it cannot obtain, an extent past 32
    bits).  A refused call leaves out untouched.
    """
    return _default_context().fouriertest(x, out=out)


def fft2d(
    z: npt.ArrayLike, *, out: Optional[npt.NDArray[np.complex128]] = None
) -> npt.NDArray[np.complex128]:
    """Four radix-2 passes over every complex matrix of z, both parts kept.

    Each matrix goes through forward, unscaled radix-2 transforms along
    every row, twice along every column and along every row again.  For
    power-of-two rows n and cols m that is, up to rounding, the 2-D DFT
    applied twice, which is the matrix times n*m with both indices reversed
    modulo their extents:

        fft2d(z) == np.fft.fft2(np.fft.fft2(z))
        fft2d(z) == n * m * np.roll(z[..., ::-1, ::-1], 1, axis=(-2, -1))

    >>> import numpy as np, zorvik
    >>> rng = np.random.default_rng(2)
    >>> z = rng.standard_normal((2, 4, 8)) + 1j * rng.standard_normal((2, 4, 8))
    >>> np.allclose(zorvik.fft2d(z), np.fft.fft2(np.fft.fft2(z)))
    True

    Warning: an extent that is not a power of two gives the radix-2 passes'
    own result: deterministic, the same bits on every call, but not a
    discrete Fourier transform, and not numpy's.

    z: a complex matrix (rows, cols) or a stack of them (d0, rows, cols),
    converted to complex128 as numpy.asarray converts it (real input
    included); a stack is transformed matrix by matrix in one call.
    out: None for a new array, or a C-contiguous, writeable complex128
    array of z's shape that receives the result; it may be z itself.

    Returns the complex128 result, of z's shape (out when given).

    Raises TypeError for a dtype that does not convert to complex128, an
    object array holding anything but numbers (None, strings), or an out
    that is not a numpy array or not complex128; ValueError for z of
    another rank, or an out of another shape, not C-contiguous or
    read-only; zorvik.Error with the library's message when the library
    fails (memory it cannot obtain, an extent past 32 bits).  Arguments
    refused before the library runs leave out untouched; when the library
    fails on matrix k of a stack, the matrices of out before k hold their
    results.
    """
    return _default_context().fft2d(z, out=out)


from . import fft  # noqa: E402  (numpy.fft's transforms and the scipy.fft backend; needs Context)
