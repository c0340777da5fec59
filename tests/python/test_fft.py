"""zorvik.fft against numpy.fft: values on a table of lengths, shapes, axes,
norms and lengths to cut or pad; the same bits across kernels, workers,
batch sizes and layouts; round trips; dtypes; numpy's errors."""

import contextlib
import os
import subprocess
import sys

import numpy as np
import pytest

import zorvik
import zorvik.fft as zf
from conftest import same_bits

RNG = np.random.default_rng(29)
LENGTHS = list(range(1, 17)) + [17, 31, 97, 257, 1009, 96, 100, 1000, 32, 64, 128, 1024, 4096]
NORMS = [None, "backward", "ortho", "forward"]
ONE_D = ["fft", "ifft", "rfft", "irfft", "hfft", "ihfft"]
REAL_INPUT = {"rfft", "ihfft", "rfft2", "rfftn", "ihfft2", "ihfftn"}


def data(shape, complex_=True, rng=RNG):
    x = rng.standard_normal(shape)
    if complex_:
        x = x + 1j * rng.standard_normal(shape)
    return x


def close(got, want):
    """Equal dtype and shape, values to rounding: the largest difference
    against the largest value, with room for a long length's log."""
    assert got.dtype == want.dtype and got.shape == want.shape, (got.dtype, got.shape, want.shape)
    scale = np.abs(want).max() if want.size else 0.0
    assert np.abs(got - want).max(initial=0.0) <= 1e-13 * max(scale, 1e-300), (
        np.abs(got - want).max(), scale)


def peer(name, s=None):
    # numpy has no hfft2, hfftn, ihfft2, ihfftn, and no -1 in s: scipy's own then.
    if hasattr(np.fft, name) and -1 not in (s or ()):
        return getattr(np.fft, name)
    scipy_fft = pytest.importorskip("scipy.fft")
    return getattr(scipy_fft, name)


@pytest.mark.parametrize("name", ONE_D)
@pytest.mark.parametrize("norm", NORMS)
def test_one_dimensional_transforms_match_numpy_on_every_length(name, norm):
    f, g = getattr(zf, name), peer(name)
    for n in LENGTHS:
        x = data((3, n), name not in REAL_INPUT)
        # n: the input's length, cut and padded; along axis 0 too.
        for m in (n, max(1, n // 2), n + 3):
            close(f(x, m, norm=norm), g(x, m, norm=norm))
            close(f(x.T, m, axis=0, norm=norm), g(x.T, m, axis=0, norm=norm))
        if n > 1 or name not in ("irfft", "hfft"):  # 2 * (1 - 1) is no length
            close(f(x, norm=norm), g(x, norm=norm))


# (function, shape, s, axes): every n-D rule numpy and scipy have.
ND_CASES = [
    ("fft2", (6, 10), None, (-2, -1)),
    ("fft2", (4, 5, 6), (3, 8), (0, 2)),
    ("fft2", (4, 5, 6), None, (-1, -3)),  # negative, out of order
    ("fft2", (8, 6), None, (0, 0)),  # numpy: axis 0 twice
    ("ifft2", (5, 7), (8, 3), (-2, -1)),
    ("fftn", (3, 4, 5), None, None),
    ("fftn", (3, 4, 5), (2, 6), None),  # s without axes: the last len(s)
    ("fftn", (3, 4, 5), (4, 6, 2), (1, 0, 1)),  # a repeated axis, its lengths in numpy's order
    ("ifftn", (2, 3, 4, 5), (3, 3), (1, 3)),
    ("ifftn", (6, 4), (6, -1), (0, 1)),  # -1: the input's extent (scipy)
    ("rfft2", (6, 10), None, (-2, -1)),
    ("rfft2", (6, 9), (5, 7), (1, 0)),
    ("rfftn", (4, 5, 6), None, None),
    ("rfftn", (4, 5, 6), (3, 3, 8), (2, 0, 1)),
    ("rfftn", (4, 6), None, (1, 1)),  # numpy: rfft along 1, then fft along 1
    ("irfft2", (6, 6), None, (-2, -1)),
    ("irfft2", (6, 6), (4, 9), (-2, -1)),
    ("irfftn", (3, 4, 5), None, None),
    ("irfftn", (3, 4, 5), (5, 7), (2, 0)),
    ("irfftn", (4, 5), (6, 8), (0, 0)),  # numpy: ifft along 0, then irfft along 0
    ("hfft2", (5, 6), None, (-2, -1)),
    ("hfftn", (3, 4, 5), (4, 4, 7), None),
    ("ihfft2", (5, 6), None, (-2, -1)),
    ("ihfftn", (3, 4, 5), (3, 5), (0, 2)),
]


@pytest.mark.parametrize("name, shape, s, axes", ND_CASES)
def test_multi_dimensional_transforms_match_numpy(name, shape, s, axes):
    f, g = getattr(zf, name), peer(name, s)
    x = data(shape, name not in REAL_INPUT)
    for norm in NORMS:
        close(f(x, s=s, axes=axes, norm=norm), g(x, s=s, axes=axes, norm=norm))
    # Positional, as numpy's signature has them.
    close(f(x, s, axes), g(x, s, axes))


def test_round_trips_give_the_input_back():
    for n in (1, 2, 7, 96, 100, 1009, 1024):
        x = data((4, n))
        r = x.real.copy()
        for norm in NORMS:
            close(zf.ifft(zf.fft(x, norm=norm), norm=norm), x)
            close(zf.irfft(zf.rfft(r, norm=norm), n, norm=norm), r)
            close(zf.hfft(zf.ihfft(r, norm=norm), n, norm=norm), r)
            close(zf.ifftn(zf.fftn(x, norm=norm), norm=norm), x)
            close(zf.irfftn(zf.rfftn(r, norm=norm), r.shape, norm=norm), r)


def test_real_transforms_agree_with_complex_transforms_of_real_input():
    for n in (1, 2, 5, 96, 100, 128, 1009):
        x = data((3, n), False)
        close(zf.rfft(x), zf.fft(x)[:, : n // 2 + 1])
        close(zf.ihfft(x), zf.ifft(x)[:, : n // 2 + 1])
        close(zf.rfftn(x), zf.fftn(x)[:, : n // 2 + 1])
        # irfft of a Hermitian spectrum is the real part of ifft.
        spectrum = zf.fft(x)
        close(zf.irfft(spectrum[:, : n // 2 + 1], n), zf.ifft(spectrum).real)


# ---- the same bits -------------------------------------------------------

# One call of each library function family and sign, as (function, input,
# keyword arguments); lengths with odd factors, a prime and a power of two.
def bit_cases():
    cases = []
    for n in (96, 97, 100, 128):
        x, r = data((12, n)), data((12, n), False)
        cases += [
            ("fft", x, {}), ("ifft", x, {"norm": "ortho"}), ("rfft", r, {}),
            ("irfft", x, {}), ("hfft", x, {}), ("ihfft", r, {}),
        ]
    cases += [
        ("fft2", data((24, 20)), {}), ("ifftn", data((6, 10, 12)), {"axes": (0, 2)}),
        ("rfftn", data((10, 12, 14), False), {}), ("irfftn", data((8, 12, 7)), {}),
        ("fftn", data((3, 16, 16)), {"s": (12, 20), "axes": (1, 2)}),
    ]
    return cases


def compute(cases, **kwargs):
    return [getattr(zf, name)(x, **dict(kw, **kwargs)) for name, x, kw in cases]


def test_every_workers_count_gives_the_same_bits():
    cases = bit_cases()
    one = compute(cases, workers=1)
    for workers in (2, 3, 7, -1):
        for a, b in zip(one, compute(cases, workers=workers)):
            assert same_bits(a, b), workers
    # A whole batch split over threads: many rows and one long row.
    x = data((4096, 96))
    assert same_bits(zf.fft(x, workers=1), zf.fft(x, workers=8))
    y = data((1, 1 << 16))
    assert same_bits(zf.fft(y, workers=1), zf.fft(y, workers=6))


@contextlib.contextmanager
def kernel(name):
    """ZORVIK_KERNEL=name while contexts are made."""
    before = os.environ.get("ZORVIK_KERNEL")
    os.environ["ZORVIK_KERNEL"] = name
    try:
        yield
    finally:
        if before is None:
            del os.environ["ZORVIK_KERNEL"]
        else:
            os.environ["ZORVIK_KERNEL"] = before


def test_calls_from_many_python_threads_at_once():
    # Each call takes a context of its own from the pool of its workers
    # count: concurrent calls run side by side, each with its own bits.
    import concurrent.futures

    inputs = [data((64, 100)) for _ in range(8)]
    want = [zf.fft(x) for x in inputs]

    def run(i):
        return all(same_bits(zf.fft(inputs[i], workers=1 + i % 3), want[i]) for _ in range(20))

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert all(pool.map(run, range(8)))


def kernels_here():
    here = []
    for name in ("portable", "avx2", "avx512"):
        with kernel(name):
            try:
                zorvik.kernel()
                here.append(name)
            except zorvik.Error:
                pass
    assert "portable" in here
    return here


def test_every_kernel_gives_the_same_bits():
    cases = bit_cases()
    results = {}
    for name in kernels_here():
        with kernel(name), zorvik.Context() as ctx:
            results[name] = compute(cases, context=ctx)
    for name, got in results.items():
        for a, b in zip(results["portable"], got):
            assert same_bits(a, b), name
    if len(results) == 1:
        pytest.skip("only the portable kernel runs on this CPU")


@pytest.mark.parametrize("n", [96, 100, 128, 1009])
def test_a_row_alone_and_the_same_row_among_10000_give_the_same_bits(n):
    rows = data((10000, n))
    real = rows.real.copy()
    half = rows[:, : n // 2 + 1].copy()
    for name, batch in (("fft", rows), ("ifft", rows), ("rfft", real), ("irfft", half),
                        ("hfft", half), ("ihfft", real)):
        f = getattr(zf, name)
        many = f(batch, n) if name in ("irfft", "hfft") else f(batch)
        for i in (0, 4999, 9999):
            alone = f(batch[i], n) if name in ("irfft", "hfft") else f(batch[i])
            assert same_bits(alone, many[i]), (name, i)
        # The same rows as columns: transformed along axis 0.
        columns = np.asfortranarray(batch.T)
        along0 = f(columns, n, axis=0) if name in ("irfft", "hfft") else f(columns, axis=0)
        assert same_bits(along0.T, many), name


def test_a_matrix_alone_and_inside_a_stack_give_the_same_bits():
    stack = data((300, 12, 20))
    for name in ("fft2", "ifft2", "irfft2"):
        f = getattr(zf, name)
        many = f(stack)
        for i in (0, 299):
            assert same_bits(f(stack[i]), many[i]), name
    real = stack.real.copy()
    many = zf.rfft2(real)
    assert same_bits(zf.rfft2(real[7]), many[7])


def split_view(z):
    """z's values as complex128 whose pairs lie 24 bytes apart: a layout
    the interleaved form cannot take and the split form can."""
    buf = np.zeros(3 * z.size)
    view = np.ndarray(z.shape, np.complex128, buf, 0, (24 * z.shape[1], 24))
    view[...] = z
    return view


def misaligned(x):
    """x's values at an address that is no multiple of 8: copied first."""
    raw = np.zeros(x.nbytes + 8, np.uint8)
    view = raw[4 : 4 + x.nbytes].view(x.dtype).reshape(x.shape)
    view[...] = x
    assert view.ctypes.data % 8 == 4
    return view


def layouts(x):
    """x in every layout a numpy array comes in, each with x's values."""
    big = np.zeros((3 * x.shape[0], 2 * x.shape[1] + 1), x.dtype)
    strided = big[1::3, 1::2]
    strided[...] = x
    reversed_ = np.ascontiguousarray(x[::-1, ::-1])[::-1, ::-1]
    out = {
        "C": np.ascontiguousarray(x), "F": np.asfortranarray(x), "strided": strided,
        "reversed": reversed_, "transposed": np.ascontiguousarray(x.T).T,
        "misaligned": misaligned(x), "read-only": x.copy(), "list": x.tolist(),
    }
    out["read-only"].flags.writeable = False
    if x.dtype.kind == "c":
        out["split"] = split_view(x)
    return out


@pytest.mark.parametrize("name", ["fft", "ifft", "rfft", "irfft", "hfft", "ihfft", "fft2", "ifftn",
                                  "rfft2", "irfftn"])
def test_every_layout_gives_the_same_bits(name):
    f = getattr(zf, name)
    x = data((18, 20), name not in REAL_INPUT)
    want = f(x)
    for layout, y in layouts(x).items():
        assert same_bits(f(y), want), layout
        if name[-1] != "n" and name[-1] != "2":
            assert same_bits(f(y, axis=0), f(x, axis=0)), layout


def peak_bytes(f, *args, **kwargs):
    """The most memory numpy held during f(*args, **kwargs), the result included."""
    import tracemalloc

    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        f(*args, **kwargs)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_the_library_reads_views_as_they_lie_without_a_copy():
    # n and s one longer than x: the result is a new array, never x or a
    # copy of it transformed in place, so a copy would show as more memory.
    x = data((256, 300))
    result = zf.fft(x, 301).nbytes
    assert peak_bytes(zf.fft, misaligned(x), 301) >= result + x.nbytes  # copied first
    for layout in ("F", "strided", "reversed", "transposed", "read-only"):
        view = layouts(x)[layout]
        assert peak_bytes(zf.fft, view, 301) < 1.1 * result, layout
        assert peak_bytes(zf.fft2, view, (256, 301)) < 1.1 * result, layout
    r = layouts(x.real.copy())["strided"]
    assert peak_bytes(zf.rfft, r, axis=0) < 1.1 * zf.rfft(r, axis=0).nbytes
    assert peak_bytes(zf.fft, x.copy(), overwrite_x=True) < 0.1 * x.nbytes  # in place
    half = split_view(x[:, :151])  # the complex-to-real transforms read split parts
    assert peak_bytes(zf.irfft, half) < 1.1 * zf.irfft(half).nbytes


def test_zero_strides_are_read_as_they_are():
    row = data((1, 24))
    broadcast = np.broadcast_to(row, (50, 24))
    assert broadcast.strides[0] == 0
    assert same_bits(zf.fft(broadcast), np.broadcast_to(zf.fft(row), (50, 24)))


def test_overwrite_x_computes_in_place_with_the_same_bits():
    x = data((40, 96))
    want = zf.fft(x)
    for view in (x.copy(), np.asfortranarray(x), layouts(x)["reversed"], layouts(x)["strided"]):
        got = zf.fft(view, overwrite_x=True)
        assert got is view and same_bits(got, want)
    # Pairs that do not lie a whole pair apart are copied first.
    split = layouts(x)["split"]
    assert same_bits(zf.fft(split, overwrite_x=True), want) and same_bits(split, x)
    y = x.copy()
    assert same_bits(zf.ifftn(y, overwrite_x=True), zf.ifftn(x)) and same_bits(y, zf.ifftn(x))
    # Without overwrite_x, and where the result has another shape, x stays.
    z = x.copy()
    assert zf.fft(z) is not z and same_bits(z, x)
    assert zf.fft(z, 50, overwrite_x=True).shape == (40, 50) and same_bits(z, x)
    r = x.real.copy()
    zf.rfft(r, overwrite_x=True)
    assert same_bits(r, x.real.copy())


# ---- dtypes ----------------------------------------------------------------

def test_single_precision_is_computed_in_double_and_rounded_once():
    x = data((5, 100)).astype(np.complex64)
    r = x.real.copy()
    cases = [
        (zf.fft(x), zf.fft(x.astype(np.complex128)).astype(np.complex64)),
        (zf.ifft2(x), zf.ifft2(x.astype(np.complex128)).astype(np.complex64)),
        (zf.rfft(r), zf.rfft(r.astype(np.float64)).astype(np.complex64)),
        (zf.irfft(x), zf.irfft(x.astype(np.complex128)).astype(np.float32)),
        (zf.hfft(x), zf.hfft(x.astype(np.complex128)).astype(np.float32)),
        (zf.fft(r), zf.fft(r.astype(np.float64)).astype(np.complex64)),
        (zf.rfft(r.astype(np.float16)),
         zf.rfft(r.astype(np.float16).astype(np.float64)).astype(np.complex64)),
    ]
    for got, want in cases:
        assert same_bits(got, want)


def test_other_dtypes_convert_to_double_precision():
    x = RNG.integers(-9, 9, (4, 12))
    as_double = x.astype(np.float64)
    for given in (x, x.astype(np.int8), x.astype(np.uint32) & 7, x > 0, x.tolist(),
                  x.astype(np.float64).astype(">f8"), x.astype(object), x.astype(np.longdouble)):
        a = np.asarray(given).astype(np.float64)
        assert same_bits(zf.fft(given), zf.fft(a))
        assert same_bits(zf.rfft(given), zf.rfft(a))
    assert same_bits(zf.fft(as_double), zf.fft(as_double.astype(np.clongdouble)))
    assert zf.irfft(as_double.astype(np.clongdouble)).dtype == np.float64
    assert zf.fft([1, 2, 3]).dtype == np.complex128
    assert zf.irfft(np.ones(5, ">c16")).dtype == np.float64


def test_numbers_only_and_real_input_for_the_real_transforms():
    with pytest.raises(TypeError):
        zf.rfft(data(8))  # scipy's refusal; numpy would drop the imaginary parts
    with pytest.raises(TypeError):
        zf.ihfftn(data((2, 4)))
    for bad in (np.array([1.0, None, 2.0], object), np.array(["1", "2"]),
                np.array(["2020-01-01"], "datetime64[D]"), np.array([1.0, "x"], object)):
        for f in (zf.fft, zf.rfft, zf.irfft):
            with pytest.raises(TypeError):
                f(bad)


# ---- errors: numpy's exception types -----------------------------------

x2 = data((4, 6))
ERRORS = [
    ("fft", (x2,), {"n": 0}),
    ("fft", (x2,), {"n": -3}),
    ("fft", (x2,), {"axis": 2}),
    ("fft", (x2,), {"axis": -3}),
    ("fft", (x2,), {"norm": "unitary"}),
    ("ifft", (np.zeros((3, 0)),), {}),
    ("irfft", (np.ones(1),), {}),  # n = 2 * (1 - 1) = 0
    ("hfft", (np.ones((2, 1)),), {}),
    ("fft", (np.float64(2.0),), {}),  # no axis at all
    ("fft2", (x2,), {"s": (3,)}),  # s and axes of different lengths
    ("fft2", (x2,), {"axes": (0, 2)}),
    ("fftn", (x2,), {"s": (2, 2, 2)}),  # more lengths than axes
    ("fftn", (x2,), {"s": (3, 0)}),
    ("ifftn", (x2,), {"axes": (-3,)}),
    ("rfftn", (x2.real,), {"s": (4, 0)}),
    ("irfftn", (np.ones((3, 1)),), {}),
    ("fft", (x2,), {"n": 2.5}),
    ("fftn", (x2,), {"axes": (0.0, 1)}),
]


@pytest.mark.parametrize("name, args, kwargs", ERRORS)
def test_errors_are_numpy_s_exception_types(name, args, kwargs):
    with pytest.raises(Exception) as numpy_error:
        getattr(np.fft, name)(*args, **kwargs)
    with pytest.raises(numpy_error.type):
        getattr(zf, name)(*args, **kwargs)


def test_errors_of_scipy_s_arguments():
    for kwargs, error in [
        ({"workers": 0}, ValueError), ({"workers": -(os.cpu_count() or 1) - 1}, ValueError),
        ({"workers": 1.5}, TypeError), ({"plan": object()}, NotImplementedError),
        ({"workers": 2, "context": zorvik.Context()}, ValueError),
    ]:
        with pytest.raises(error):
            zf.fft(x2, **kwargs)
    for f in (zf.rfftn, zf.irfftn, zf.hfftn, zf.ihfftn):
        with pytest.raises(ValueError, match="at least 1 axis"):
            f(x2.real, axes=())
    for f in (zf.hfft2, zf.ihfftn):  # scipy's, which refuses repeated axes
        with pytest.raises(ValueError, match="unique"):
            f(x2.real, axes=(0, 0))
    with pytest.raises(ValueError):
        zf.fft(x2, context=_closed())


def _closed():
    ctx = zorvik.Context()
    ctx.close()
    return ctx


def test_no_axes_gives_a_complex_copy():
    y = zf.fftn(x2.real, axes=())
    assert y.dtype == np.complex128 and np.array_equal(y, x2.real)
    z = zf.fftn(x2, axes=())
    assert z is not x2 and same_bits(z, x2)


def test_empty_arrays_along_other_axes_and_padding_from_nothing():
    close(zf.fft(np.zeros((0, 8))), np.fft.fft(np.zeros((0, 8))))
    empty = np.zeros((3, 0, 8))
    close(zf.rfft2(empty, axes=(0, 2)), np.fft.rfft2(empty, axes=(0, 2)))
    # An extent of 0 along the axis, padded to n: zeros, as numpy gives.
    close(zf.fft(np.zeros((2, 0)), 4), np.fft.fft(np.zeros((2, 0)), 4))


def test_helpers():
    assert zf.fftfreq is np.fft.fftfreq and zf.fftshift is np.fft.fftshift
    fast = [zf.next_fast_len(n) for n in range(1, 40)]
    assert fast[:12] == [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 12]
    assert zf.next_fast_len(11) == 12 and zf.next_fast_len(1009) == 1024
    assert [zf.next_fast_len(n, real=True) for n in (1, 2, 9, 15, 97)] == [1, 2, 10, 16, 98]
    assert zf.next_fast_len(9) == 9 and zf.next_fast_len(15) == 15
    for n in fast:
        m = n
        for p in (2, 3, 5, 7):
            while m % p == 0:
                m //= p
        assert m == 1
    with pytest.raises(ValueError):
        zf.next_fast_len(0)
    with pytest.raises(TypeError):
        zf.next_fast_len(3.5)


def test_signatures_are_numpy_s_and_scipy_s():
    import inspect

    for name in ONE_D:
        params = list(inspect.signature(getattr(zf, name)).parameters)
        assert params[:6] == ["x", "n", "axis", "norm", "overwrite_x", "workers"], name
    for name in ("fft2", "ifft2", "rfft2", "irfft2", "fftn", "ifftn", "rfftn", "irfftn"):
        params = inspect.signature(getattr(zf, name)).parameters
        assert list(params)[:6] == ["x", "s", "axes", "norm", "overwrite_x", "workers"], name
        want = inspect.signature(getattr(np.fft, name)).parameters["axes"].default
        assert params["axes"].default == want, name


def test_the_memory_log_of_a_context_of_your_own():
    # The library writes the log on standard error itself: a child's.
    script = """
import numpy as np, zorvik, zorvik.fft as zf
zf.irfftn(np.ones((4, 5), complex))  # the package's contexts: no log
with zorvik.Context(debugging=True) as ctx:
    zf.irfftn(np.ones((4, 5), complex), context=ctx)
    with scipy_fft.set_backend(zf.backend(ctx)):
        scipy_fft.fft(np.ones(1009))  # the chirp: no block of its own
        scipy_fft.fft(np.ones(16384))  # the four steps: 16 bytes an element
    ctx.debugging_report()
"""
    pytest.importorskip("scipy.fft")
    done = subprocess.run([sys.executable, "-c", "import scipy.fft as scipy_fft" + script],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stderr.splitlines()
    assert lines[0] == ("Allocating 320 bytes for dft->half in default space "
                        "(then allocated: 320 bytes) (new peak).")  # 4 x 5 x 16 bytes
    assert lines[2] == "320 bytes freed (now allocated: 0 bytes)"
    assert lines[3:] == [
        "Allocating 262144 bytes for dft->four_steps in default space "
        "(then allocated: 262144 bytes) (new peak).",
        "Unreferencing block dft->four_steps (allocated as dft->four_steps) in default space: "
        "0 references remaining.",
        "262144 bytes freed (now allocated: 0 bytes)",
        "Peak memory usage for default space: 262144 bytes.",
    ]
