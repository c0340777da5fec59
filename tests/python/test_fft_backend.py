"""zorvik.fft as a scipy.fft backend: scipy.fft calls in its scope run on
zorvik (their bits are zorvik's, not scipy's own), code built on scipy.fft
(scipy.signal.fftconvolve) gives scipy's result to rounding, and what
zorvik leaves to scipy (long double, dct and the rest) is scipy's own."""

import numpy as np
import pytest

import zorvik
import zorvik.fft as zf
from conftest import same_bits

scipy_fft = pytest.importorskip("scipy.fft", reason="scipy (Debian: python3-scipy)")
signal = pytest.importorskip("scipy.signal")

RNG = np.random.default_rng(6)


def telling_input():
    """An input on which scipy's own fft and zorvik's differ in some bit,
    so that equal bits show which one ran."""
    for n in (1000, 1009, 4096, 3000):
        x = RNG.standard_normal(n) + 1j * RNG.standard_normal(n)
        if not same_bits(zf.fft(x), scipy_fft.fft(x)):
            return x
    pytest.skip("scipy's and zorvik's fft agree to the bit on every input tried")


def test_set_backend_runs_every_transform_on_zorvik():
    x = telling_input()
    theirs = scipy_fft.fft(x)
    with scipy_fft.set_backend(zf):
        assert same_bits(scipy_fft.fft(x), zf.fft(x))
    assert same_bits(scipy_fft.fft(x), theirs)  # the scope has ended
    m = np.stack([x.real[:64], x.imag[:64]] * 16)
    r = m.real.copy()
    calls = [
        ("fft", (x, 600), {"norm": "ortho"}), ("ifft", (x,), {"axis": 0}), ("rfft", (x.real,), {}),
        ("irfft", (x[:301],), {"n": 600}), ("hfft", (x[:40],), {}), ("ihfft", (x.real,), {}),
        ("fft2", (m,), {"s": (16, 48)}), ("ifft2", (m,), {}), ("rfft2", (r,), {}),
        ("irfft2", (m,), {}), ("hfft2", (m,), {}), ("ihfft2", (r,), {}),
        ("fftn", (m, None, (1,)), {}), ("ifftn", (m,), {"workers": -1}), ("rfftn", (r,), {}),
        ("irfftn", (m,), {"s": (32, 30)}), ("hfftn", (m,), {}),
        ("ihfftn", (r,), {"norm": "forward"}),
    ]
    for name, args, kwargs in calls:
        with scipy_fft.set_backend(zf):
            got = getattr(scipy_fft, name)(*args, **kwargs)
        assert same_bits(got, getattr(zf, name)(*args, **kwargs)), name
        want = getattr(scipy_fft, name)(*args, **kwargs)
        assert got.dtype == want.dtype and got.shape == want.shape, name
        assert np.allclose(got, want, rtol=0, atol=1e-12 * np.abs(want).max()), name


@pytest.mark.parametrize("mode", ["full", "same", "valid"])
def test_fftconvolve_on_zorvik_gives_scipy_s_result(mode):
    shapes = [((1000,), (37,)), ((97,), (1000,)), ((64, 50), (7, 9)), ((9, 10, 11), (3, 4, 2))]
    for shape_a, shape_b in shapes:
        for make in (lambda s: RNG.standard_normal(s),
                     lambda s: RNG.standard_normal(s) + 1j * RNG.standard_normal(s),
                     lambda s: RNG.standard_normal(s).astype(np.float32)):
            a, b = make(shape_a), make(shape_b)
            want = signal.fftconvolve(a, b, mode=mode)
            with scipy_fft.set_backend(zf):
                got = signal.fftconvolve(a, b, mode=mode)
                again = signal.fftconvolve(a, b, mode=mode)
            assert got.dtype == want.dtype and got.shape == want.shape
            tolerance = (1e-4 if a.dtype == np.float32 else 1e-11) * np.abs(want).max()
            assert np.abs(got - want).max() <= tolerance, (shape_a, shape_b)
            assert same_bits(got, again)


def test_long_double_and_other_functions_are_scipy_s_own():
    x = RNG.standard_normal(48).astype(np.longdouble)
    with scipy_fft.set_backend(zf):
        long_ = scipy_fft.fft(x)
        real_long = scipy_fft.rfftn(x.reshape(6, 8))
        cosine = scipy_fft.dct(x.astype(np.float64))
        sine = scipy_fft.idstn(x.astype(np.float64).reshape(6, 8))
        log = scipy_fft.fht(x.astype(np.float64), dln=0.1, mu=0.5)
    # (Compared by value: long double's padding bytes are not its own.)
    assert long_.dtype == np.clongdouble and np.array_equal(long_, scipy_fft.fft(x))
    assert real_long.dtype == np.clongdouble
    assert same_bits(cosine, scipy_fft.dct(x.astype(np.float64)))
    assert same_bits(sine, scipy_fft.idstn(x.astype(np.float64).reshape(6, 8)))
    # scipy's fht computes through scipy.fft.rfft and irfft, which ran here.
    assert np.allclose(log, scipy_fft.fht(x.astype(np.float64), dln=0.1, mu=0.5), rtol=1e-12)
    # Called directly, zorvik rounds long double to double, as numpy does.
    assert zf.fft(x).dtype == np.complex128
    for method in (scipy_fft.dct, scipy_fft.idstn, scipy_fft.fht):
        assert zf.__ua_function__(method, (x,), {}) is NotImplemented
    assert zf.__ua_function__(scipy_fft.fft, (x,), {}) is NotImplemented


def test_the_backend_keeps_scipy_s_rules():
    x = RNG.standard_normal((4, 6))
    with scipy_fft.set_backend(zf, only=True):
        with pytest.raises(ValueError, match="unique"):
            scipy_fft.fftn(x, axes=(0, 0))  # numpy would transform twice
        with pytest.raises(TypeError):
            scipy_fft.rfft(x + 1j)
        with pytest.raises(ValueError):
            scipy_fft.fft(x, workers=0)
        with pytest.raises(NotImplementedError):
            scipy_fft.fft(x, plan=object())
        assert scipy_fft.fft(x.astype(np.float32)).dtype == np.complex64
        assert scipy_fft.irfft(x.astype(np.complex64)).dtype == np.float32
        with scipy_fft.set_workers(4):
            assert same_bits(scipy_fft.fft2(x), zf.fft2(x))


def test_a_backend_on_a_context_of_your_own():
    x = telling_input()
    with zorvik.Context(twiddles="exact", threads=2) as ctx:
        backend = zf.backend(ctx)
        with scipy_fft.set_backend(backend):
            got = scipy_fft.fft(x, workers=3)
            with pytest.raises(ValueError):
                scipy_fft.fft(x, workers=0)
        assert same_bits(got, zf.fft(x, context=ctx))
        assert "backend" in repr(backend)
