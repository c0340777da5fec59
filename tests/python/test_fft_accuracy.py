"""Accuracy: zorvik.fft's relative RMS error against a reference in long
double precision, next to numpy.fft's on the same inputs, for both
twiddle sources.  The reference is scipy.fft on the inputs converted
exactly to long double (its long double transforms compute in that
precision), some three decimal digits past double's.

The default suite takes lengths up to 2^14; ZORVIK_FFT_ACCURACY_LONG=1
(the test python_fft_accuracy_long, label slow) adds the lengths up to
2^20.  Run as a script, it prints the table of ratios (zorvik's error
over numpy's) that docs/transforms.md shows:

    ZORVIK_LIBRARY=build/release/libzorvik.so PYTHONPATH=python \\
        python3 tests/python/test_fft_accuracy.py [--long]
"""

import os
import sys

import numpy as np
import pytest

import zorvik
import zorvik.fft as zf

PRIMES = [67, 97, 127, 131, 257, 293, 307, 509, 1009, 4099]
SMOOTH = [96, 100, 360, 384, 1000, 1536, 2187, 3000, 3125, 10800]  # 2^a 3^b 5^c
SHORT = list(range(1, 65)) + PRIMES + [1 << k for k in range(7, 15)] + SMOOTH
LONG = [1 << k for k in range(15, 21)] + [65537, 248832, 390625, 531441, 1000000, 1048573]

# (zorvik.fft's and numpy.fft's function, real input): both directions of
# the complex transforms and of the real ones.
KINDS = [("fft", False), ("ifft", False), ("rfft", True), ("irfft", False)]

# Where zorvik's error may still exceed numpy's, by at most this factor
# (on these inputs, both sources: fft 1.033, ifft 1.031, rfft 1.198,
# irfft 1.160 at most): the real transforms of even lengths run a complex
# transform of half the length and a packing pass, whose products cost up
# to a fifth over numpy's real stages; elsewhere (odd lengths, powers of
# two and three, the chirp's 131) the misses are 1% to 5%, the twiddle
# products' and the scaling's.
MARGIN = {"fft": 1.05, "ifft": 1.05, "rfft": 1.25, "irfft": 1.25}


def relative_rms(got, reference):
    error = np.asarray(got, np.clongdouble) - reference
    return float(np.sqrt(np.sum(np.abs(error) ** 2) / np.sum(np.abs(reference) ** 2)))


def errors(name, real, lengths, ctx):
    """(n, zorvik's error, numpy's error) per length, on inputs seeded by
    the kind, some 32k values a length (one row at least)."""
    import scipy.fft as scipy_fft

    rng = np.random.default_rng([3, [k for k, _ in KINDS].index(name)])
    out = []
    for n in lengths:
        if name == "irfft" and n == 1:
            continue  # numpy has no irfft to 1 value of one input
        rows = max(1, min(64, (1 << 15) // n))
        x = rng.standard_normal((rows, n))
        if not real:
            x = x + 1j * rng.standard_normal((rows, n))
        args = (x, n) if name == "irfft" else (x,)
        wide = x.astype(np.longdouble if real else np.clongdouble)
        reference = getattr(scipy_fft, name)(wide, *args[1:])
        ours = relative_rms(getattr(zf, name)(*args, context=ctx), reference)
        theirs = relative_rms(getattr(np.fft, name)(*args), reference)
        out.append((n, ours, theirs))
    return out


def wide_enough():
    return np.finfo(np.longdouble).nmant >= 60


@pytest.fixture(scope="module", params=["libm", "exact"])
def context(request):
    pytest.importorskip("scipy.fft", reason="scipy (Debian: python3-scipy)")
    if not wide_enough():
        pytest.skip("long double is no wider than double here")
    with zorvik.Context(twiddles=request.param) as ctx:
        yield ctx


@pytest.mark.parametrize("name, real", KINDS)
def test_zorvik_is_about_as_accurate_as_numpy(context, name, real):
    lengths = SHORT + (LONG if os.environ.get("ZORVIK_FFT_ACCURACY_LONG") else [])
    worse = [(n, ours, theirs, ours / theirs)
             for n, ours, theirs in errors(name, real, lengths, context)
             if ours > theirs * MARGIN[name]]
    assert not worse, f"{name}: zorvik's error past numpy's (n, zorvik, numpy, ratio): {worse}"


def table(lengths):
    """Per kind and source: the lengths where zorvik's error exceeds
    numpy's, the median and the largest ratio."""
    print(f"{'kind':6} {'source':6} {'worse':>9} {'median':>7} {'max':>6}  at   worse lengths")
    for name, real in KINDS:
        for source in ("libm", "exact"):
            with zorvik.Context(twiddles=source) as ctx:
                rows = [(ours / theirs if theirs > 0 else 1.0, n)
                        for n, ours, theirs in errors(name, real, lengths, ctx)]
            bad = [n for r, n in rows if r > 1.0]
            top = max(rows)
            print(f"{name:6} {source:6} {len(bad):4}/{len(rows):<4} {np.median([r for r, _ in rows]):7.3f}"
                  f" {top[0]:6.3f} {top[1]:5}  {' '.join(map(str, bad))}")


if __name__ == "__main__":
    table(SHORT + (LONG if "--long" in sys.argv else []))
