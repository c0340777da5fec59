"""Accuracy: zorvik.fft's relative RMS error against a reference in long
double precision is at most numpy.fft's on the same inputs, for both
twiddle sources.  The reference is scipy.fft on the inputs converted
exactly to long double (its long double transforms compute in that
precision), some three decimal digits past double's.

The default suite takes lengths up to 2^14; ZORVIK_FFT_ACCURACY_LONG=1
(the test python_fft_accuracy_long, label slow) adds the lengths up to
2^20."""

import os

import numpy as np
import pytest

import zorvik
import zorvik.fft as zf

scipy_fft = pytest.importorskip("scipy.fft", reason="scipy (Debian: python3-scipy)")
if np.finfo(np.longdouble).nmant < 60:
    pytest.skip("long double is no wider than double here", allow_module_level=True)

PRIMES = [67, 97, 127, 257, 509, 1009, 4099]
SMOOTH = [96, 100, 360, 384, 1000, 1536, 2187, 3000, 3125, 10800]  # 2^a 3^b 5^c
SHORT = list(range(1, 65)) + PRIMES + [1 << k for k in range(7, 15)] + SMOOTH
LONG = [1 << k for k in range(15, 21)] + [65537, 248832, 390625, 531441, 1000000, 1048573]
LENGTHS = SHORT + (LONG if os.environ.get("ZORVIK_FFT_ACCURACY_LONG") else [])

# (zorvik.fft's and numpy.fft's function, real input): both directions of
# the complex transforms and of the real ones.
KINDS = [("fft", False), ("ifft", False), ("rfft", True), ("irfft", False)]


def relative_rms(got, reference):
    error = np.asarray(got, np.clongdouble) - reference
    return float(np.sqrt(np.sum(np.abs(error) ** 2) / np.sum(np.abs(reference) ** 2)))


@pytest.fixture(scope="module", params=["libm", "exact"])
def context(request):
    with zorvik.Context(twiddles=request.param) as ctx:
        yield ctx


@pytest.mark.parametrize("name, real", KINDS)
def test_zorvik_is_at_least_as_accurate_as_numpy(context, name, real):
    rng = np.random.default_rng(3)
    worse = []
    for n in LENGTHS:
        rows = max(1, min(64, (1 << 15) // n))  # some 32k values a length, one row at least
        x = rng.standard_normal((rows, n))
        if not real:
            x = x + 1j * rng.standard_normal((rows, n))
        args = (x, n) if name == "irfft" else (x,)
        if name == "irfft" and n == 1:
            continue  # numpy has no irfft to 1 value of one input
        wide = x.astype(np.longdouble if real else np.clongdouble)
        reference = getattr(scipy_fft, name)(wide, *args[1:])
        ours = relative_rms(getattr(zf, name)(*args, context=context), reference)
        numpy_s = relative_rms(getattr(np.fft, name)(*args), reference)
        if ours > numpy_s:
            worse.append((n, ours, numpy_s))
    assert not worse, f"{name}: where zorvik's error exceeds numpy's (n, zorvik, numpy): {worse}"
