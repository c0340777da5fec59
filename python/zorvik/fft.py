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

from numpy.fft import fftfreq, fftshift, ifftshift, rfftfreq

from . import _fft
from ._fft import (
    __ua_domain__, __ua_function__, backend, fft, fft2, fftn, hfft, hfft2, hfftn, ifft,
    ifft2, ifftn, ihfft, ihfft2, ihfftn, irfft, irfft2, irfftn, next_fast_len, rfft, rfft2,
    rfftn,
)

__all__ = [
    "fft", "ifft", "fft2", "ifft2", "fftn", "ifftn", "rfft", "irfft", "rfft2", "irfft2", "rfftn",
    "irfftn", "hfft", "ihfft", "hfft2", "ihfft2", "hfftn", "ihfftn", "fftfreq", "rfftfreq",
    "fftshift", "ifftshift", "next_fast_len", "backend",
]

# Named as this module's own in tracebacks, reprs and pickles (numpy's
# four stay numpy's).
for _public in [globals()[name] for name in __all__]:
    if _public.__module__ == _fft.__name__:
        _public.__module__ = __name__
del _public
