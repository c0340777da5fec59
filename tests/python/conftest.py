"""Shared helpers of the Python package's tests: the build tree's command
line and C helper, which compute through the C interface without the
package, and the binary value format."""

import os
import subprocess

import numpy as np
import pytest

EXECUTABLE = os.environ.get("ZORVIK_TEST_EXECUTABLE")
FFT2D_PLANES = os.environ.get("ZORVIK_TEST_FFT2D_PLANES")
SOURCE_DIR = os.environ.get("ZORVIK_TEST_SOURCE_DIR")


def needs(value, what):
    if not value:
        pytest.skip(f"{what} not given (run the tests from CTest)")
    return value


def binary_value(x):
    """x, a float64 array of rank 3, in the binary value format."""
    x = np.asarray(x, dtype="<f8")
    return b"b\x02\x03 f64" + np.asarray(x.shape, dtype="<i8").tobytes() + x.tobytes()


def cli_fouriertest(x):
    """fouriertest of x through the command line's binary input and output."""
    exe = needs(EXECUTABLE, "the command line")
    done = subprocess.run(
        [exe, "-e", "fouriertest", "-b"], input=binary_value(x), capture_output=True, check=True
    )
    out = done.stdout
    assert out[:7] == b"b\x02\x03 f64" and out[-1:] == b"\n"
    shape = tuple(np.frombuffer(out, dtype="<i8", count=3, offset=7))
    n = int(np.prod(shape))
    assert len(out) == 31 + 8 * n + 1
    return np.frombuffer(out, dtype="<f8", count=n, offset=31).reshape(shape)


def c_fft2d(z):
    """fft2D of z through a C program on the public header."""
    helper = needs(FFT2D_PLANES, "the C helper")
    z = np.asarray(z, dtype=np.complex128)
    data = (
        np.asarray(z.shape, dtype=np.int64).tobytes()
        + np.ascontiguousarray(z.real).tobytes()
        + np.ascontiguousarray(z.imag).tobytes()
    )
    done = subprocess.run([helper], input=data, capture_output=True, check=True)
    planes = np.frombuffer(done.stdout, dtype=np.float64).reshape((2,) + z.shape)
    # Assigned part by part: arithmetic such as re + 1j * im would change
    # signed zeros and infinities.
    w = np.empty(z.shape, np.complex128)
    w.real, w.imag = planes
    return w


def same_bits(a, b):
    """Equal shapes and equal bits, NaN payloads and signed zeros included."""
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()
