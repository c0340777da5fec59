"""Arguments are taken as numpy.asarray takes them: other real dtypes,
lists, non-contiguous views and foreign byte orders give the result of the
equivalent float64 (complex128) C-contiguous array, bit for bit."""

import decimal
import fractions

import numpy as np
import pytest

import zorvik
from conftest import same_bits

base = np.arange(2 * 4 * 8, dtype=np.float64).reshape(2, 4, 8) % 7 - 3


def _objects(a, kind):
    """An object array holding kind(v) for each (integral) element v of a."""
    out = np.empty(a.shape, dtype=object)
    out.flat[:] = [kind(int(v)) for v in a.flat]
    return out


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: base.tolist(), id="nested lists"),
        pytest.param(lambda: base.astype(np.int32), id="int32"),
        pytest.param(lambda: base.astype(np.int8), id="int8"),
        pytest.param(lambda: base.astype(np.float32), id="float32"),
        pytest.param(lambda: base.astype(np.float16), id="float16"),
        pytest.param(lambda: base.astype(np.longdouble), id="longdouble"),
        pytest.param(lambda: base.astype(">f8"), id="big-endian float64"),
        pytest.param(lambda: base.astype(object), id="object array of floats"),
        pytest.param(lambda: _objects(base, int), id="object array of ints"),
        pytest.param(lambda: _objects(base, fractions.Fraction), id="object array of Fractions"),
        pytest.param(lambda: _objects(base, decimal.Decimal), id="object array of Decimals"),
        pytest.param(lambda: _objects(base, np.float32), id="object array of numpy scalars"),
        pytest.param(lambda: np.asfortranarray(base), id="Fortran order"),
        pytest.param(lambda: np.repeat(base, 2, axis=2)[:, :, ::2], id="strided view"),
        pytest.param(
            lambda: np.swapaxes(np.swapaxes(base, 0, 2).copy(), 0, 2), id="transposed view"
        ),
        pytest.param(
            lambda: np.frombuffer(b"\0" + base.tobytes(), np.float64, offset=1).reshape(base.shape),
            id="misaligned",
        ),
    ],
)
def test_fouriertest_converts_like_asarray(make):
    want = zorvik.fouriertest(base)
    assert same_bits(zorvik.fouriertest(make()), want)


def test_fouriertest_takes_bool_and_a_matrix_as_one_stack():
    mask = base[0] > 0
    assert same_bits(zorvik.fouriertest(mask), zorvik.fouriertest(mask.astype(np.float64)))
    m = zorvik.fouriertest(base[1])
    assert m.shape == base.shape[1:] and same_bits(m, zorvik.fouriertest(base[1:2])[0])


zbase = base[0] + 1j * base[1]


@pytest.mark.parametrize(
    "make, want",
    [
        pytest.param(lambda: zbase.tolist(), zbase, id="nested lists"),
        pytest.param(lambda: zbase.astype(np.complex64), zbase, id="complex64"),
        pytest.param(lambda: zbase.astype(">c16"), zbase, id="big-endian complex128"),
        pytest.param(lambda: np.asfortranarray(zbase), zbase, id="Fortran order"),
        pytest.param(lambda: zbase.T.copy().T, zbase, id="transposed view"),
        pytest.param(lambda: base[0], base[0].astype(np.complex128), id="float64"),
        pytest.param(lambda: base[0].astype(np.int64), base[0].astype(np.complex128), id="int64"),
        pytest.param(lambda: base[0].astype(object), base[0].astype(np.complex128), id="object"),
        pytest.param(lambda: zbase.astype(object), zbase, id="object array of complex numbers"),
        pytest.param(
            lambda: _objects(base[0], fractions.Fraction),
            base[0].astype(np.complex128),
            id="object array of Fractions",
        ),
    ],
)
def test_fft2d_converts_like_asarray(make, want):
    assert same_bits(zorvik.fft2d(make()), zorvik.fft2d(want))
