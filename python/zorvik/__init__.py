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

from ._binary import load, save
from ._context import Context, Error
from ._context import lib as _lib
from ._context import library_path
from ._functions import fft2d, fouriertest, kernel, version
from ._version import __version__

__all__ = [
    "Context", "Error", "fft", "fft2d", "fouriertest", "kernel", "library_path", "load", "save",
    "version", "__version__",
]

library_path: str
"""Where the loaded libzorvik.so was found."""

# Named as the package's own in tracebacks, reprs and pickles.
for _public in (Context, Error, fft2d, fouriertest, kernel, load, save, version):
    _public.__module__ = __name__
del _public

from . import fft  # noqa: E402  (numpy.fft's transforms and the scipy.fft backend; needs Context)
