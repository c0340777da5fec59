"""What zorvik.fouriertest and zorvik.fft2d compute: closed forms for
power-of-two shapes against numpy.fft, exact small cases, and the same bits
as the C interface reached without the package."""

import doctest
import hashlib

import numpy as np
import pytest

import zorvik
from conftest import c_fft2d, cli_fouriertest, same_bits
from selftest_input import selftest_values

rng = np.random.default_rng(20240611)


def reversed_indices(x):
    """x[..., (n - i) % n, (m - j) % m] over the last two axes."""
    return np.roll(np.flip(x, axis=(-2, -1)), shift=1, axis=(-2, -1))


def close(got, want):
    scale = max(1.0, float(np.max(np.abs(want)))) if want.size else 1.0
    return np.max(np.abs(got - want), initial=0.0) <= 1e-12 * scale


@pytest.mark.parametrize(
    "shape", [(1, 1, 1), (1, 2, 2), (1, 4, 1), (2, 8, 4), (3, 16, 32), (1, 64, 128)]
)
def test_fouriertest_power_of_two_is_scaled_and_reversed(shape):
    x = rng.standard_normal(shape)
    got = zorvik.fouriertest(x)
    d1, d2 = shape[1:]
    assert got.shape == shape and got.dtype == np.float64
    assert close(got, d1 * d2 * reversed_indices(x))
    # The same as the forward 2-D transform applied twice, real part.
    assert close(got, np.fft.fft2(np.fft.fft2(x)).real)


@pytest.mark.parametrize("shape", [(1, 1), (2, 2), (4, 8), (16, 16), (32, 64), (128, 8)])
def test_fft2d_power_of_two_is_fft2_applied_twice(shape):
    z = rng.standard_normal(shape) + 1j * rng.standard_normal(shape)
    got = zorvik.fft2d(z)
    n, m = shape
    assert got.shape == shape and got.dtype == np.complex128
    assert close(got, np.fft.fft2(np.fft.fft2(z)))
    assert close(got, n * m * reversed_indices(z))


def test_exact_small_cases():
    # [[1, 2], [3, 4]] times 4 exactly; an odd length passes its last
    # element through ([1, 2, 3] -> [2, 4, 3]); 2^k + 1 transforms the first
    # 2^k elements.
    assert same_bits(
        zorvik.fouriertest([[1.0, 2.0], [3.0, 4.0]]), np.array([[4.0, 8.0], [12.0, 16.0]])
    )
    assert same_bits(zorvik.fouriertest([[[1.0, 2.0, 3.0]]]), np.array([[[2.0, 4.0, 3.0]]]))
    assert same_bits(zorvik.fouriertest([[1.0], [2.0], [3.0]]), np.array([[2.0], [4.0], [3.0]]))
    five = zorvik.fouriertest([[1.0, 2.0, 3.0, 4.0, 5.0]])
    assert (
        np.allclose(five, [[4.0, 16.0, 12.0, 8.0, 5.0]], rtol=0, atol=1e-14) and five[0, 4] == 5.0
    )
    w = zorvik.fft2d([[1 - 1j, 2], [3 + 0.5j, 4 + 2j]])
    assert same_bits(w, np.array([[4 - 4j, 8 + 0j], [12 + 2j, 16 + 8j]]))
    assert same_bits(
        zorvik.fft2d([[1.0, 2.0, 3.0]]), np.array([[2.0, 4.0, 3.0]], dtype=np.complex128)
    )


def test_one_element_passes_every_bit_through():
    specials = np.array([-0.0, np.inf, -np.inf, 5e-324, np.nan, 1.5]).view(np.uint64)
    specials[4] |= np.uint64(0x12345)  # a NaN payload
    x = specials.view(np.float64).reshape(6, 1, 1)
    assert same_bits(zorvik.fouriertest(x), x)
    z = np.empty((1, 1), np.complex128)
    z.real, z.imag = x[4, 0, 0], -0.0
    assert same_bits(zorvik.fft2d(z), z)


def test_empty_shapes_come_back_empty():
    for shape in [(0, 4, 8), (3, 0, 2), (2, 5, 0), (0, 0)]:
        got = zorvik.fouriertest(np.zeros(shape))
        assert got.shape == shape and got.dtype == np.float64
    for shape in [(0, 5), (3, 0), (0, 0)]:
        got = zorvik.fft2d(np.zeros(shape, np.complex128))
        assert got.shape == shape and got.dtype == np.complex128


class _CountingLibrary:
    """The loaded library, counting the entry calls made through it."""

    def __init__(self, lib):
        self._lib, self.entries = lib, 0

    def __getattr__(self, name):
        function = getattr(self._lib, name)
        if not name.startswith("zorvik_entry_"):
            return function

        def counted(*args):
            self.entries += 1
            return function(*args)

        return counted


def test_a_stack_of_empty_matrices_takes_one_library_call_whatever_d0(monkeypatch):
    # One call per matrix made (10**7, 0, 3) take a minute and (2**33, 0, 3)
    # hours; the one call left checks the extents as before.
    counting = _CountingLibrary(zorvik._context.lib)
    monkeypatch.setattr(zorvik._context, "lib", counting)
    out = np.empty((10**5, 0, 3), np.complex128)
    calls = {
        "(10**5, 0, 3)": lambda: zorvik.fft2d(np.broadcast_to(np.complex128(1), (10**5, 0, 3))),
        "(2**33, 3, 0)": lambda: zorvik.fft2d(np.broadcast_to(np.complex128(1), (2**33, 3, 0))),
        "(5, 0, 0)": lambda: zorvik.fft2d(np.zeros((5, 0, 0))),
        "out=": lambda: zorvik.fft2d(out, out=out),
    }
    for name, call in calls.items():
        counting.entries = 0
        got = call()
        assert got.size == 0 and got.dtype == np.complex128 and counting.entries == 1, name
    assert zorvik.fft2d(out, out=out) is out
    counting.entries = 0
    with pytest.raises(zorvik.Error, match="dimension 1 of the argument is 4294967296"):
        zorvik.fft2d(np.broadcast_to(np.complex128(1), (10**5, 0, 2**32)))
    assert counting.entries == 1


def special_values(shape):
    x = rng.standard_normal(shape) * 10.0 ** rng.integers(-300, 300, shape)
    flat = x.reshape(-1)
    flat[: min(flat.size, 5)] = [np.inf, -np.inf, np.nan, -0.0, 5e-324][: min(flat.size, 5)]
    return x


@pytest.mark.parametrize("shape", [(1, 4, 4), (2, 6, 5), (3, 7, 12), (1, 33, 17), (1, 1, 1000)])
def test_fouriertest_has_the_bits_of_the_command_line(shape):
    for x in (rng.standard_normal(shape), special_values(shape)):
        assert same_bits(zorvik.fouriertest(x), cli_fouriertest(x))


@pytest.mark.parametrize("shape", [(4, 4), (6, 5), (7, 12), (33, 17), (1, 1000), (64, 64)])
def test_fft2d_has_the_bits_of_the_c_interface(shape):
    z = np.empty(shape, np.complex128)
    z.real, z.imag = rng.standard_normal(shape), special_values(shape)
    assert same_bits(zorvik.fft2d(z), c_fft2d(z))


def _misaligned(a):
    """A writeable copy of a whose data starts one byte past an aligned address."""
    buffer = bytearray(a.nbytes + 1)
    m = np.frombuffer(buffer, a.dtype, offset=1).reshape(a.shape)
    m[...] = a
    assert not m.flags.aligned
    return m


_z = np.empty((6, 10), np.complex128)
_z.real, _z.imag = special_values((6, 10)), rng.standard_normal((6, 10))


_layouts = {
    "C-contiguous": lambda: _z.copy(),
    "strided view": lambda: np.repeat(_z, 2, axis=1)[:, ::2],
    "Fortran order": lambda: np.asfortranarray(_z),
    "big-endian": lambda: _z.astype(">c16"),
    "misaligned": lambda: _misaligned(_z),
}


@pytest.mark.parametrize(
    "layout, into",
    [(layout, into) for layout in _layouts for into in ("new", "out", "misaligned out")]
    # out= must be a C-contiguous complex128 array, so only those go in place.
    + [("C-contiguous", "in place"), ("misaligned", "in place")],
)
def test_fft2d_of_any_layout_has_the_bits_of_the_c_interface(layout, into):
    # The C helper takes the planes; the package hands the library the
    # interleaved pairs and takes them back.
    want = c_fft2d(_z)
    z = _layouts[layout]()
    kept = z.copy()
    if into == "new":
        got = zorvik.fft2d(z)
    elif into == "in place":
        assert zorvik.fft2d(z, out=z) is z
        got, kept = z, None
    else:
        out = np.full(_z.shape, np.nan, np.complex128)
        if into == "misaligned out":
            out = _misaligned(out)
        assert zorvik.fft2d(z, out=out) is out
        got = out
    assert same_bits(got, want)
    if kept is not None:
        assert same_bits(z, kept)


def test_a_context_of_its_own_computes_the_same_bits():
    x = rng.standard_normal((2, 8, 6))
    z = rng.standard_normal((5, 8)) + 1j * rng.standard_normal((5, 8))
    with zorvik.Context() as ctx:
        assert same_bits(ctx.fouriertest(x), zorvik.fouriertest(x))
        assert same_bits(ctx.fft2d(z), zorvik.fft2d(z))


def test_input_is_left_unchanged_and_the_result_is_new():
    x = rng.standard_normal((2, 4, 4))
    z = x[0] + 1j * x[1]
    kept_x, kept_z = x.copy(), z.copy()
    a, b = zorvik.fouriertest(x), zorvik.fouriertest(x)
    w = zorvik.fft2d(z)
    assert same_bits(x, kept_x) and same_bits(z, kept_z)
    assert a is not x and not np.shares_memory(a, x) and not np.shares_memory(a, b)
    assert not np.shares_memory(w, z)


def test_out_receives_the_result():
    x = rng.standard_normal((2, 8, 4))
    want = zorvik.fouriertest(x)
    out = np.full_like(x, np.nan)
    assert zorvik.fouriertest(x, out=out) is out and same_bits(out, want)
    # A 2-D argument writes into a 2-D out.
    out2 = np.empty((8, 4))
    assert zorvik.fouriertest(x[1], out=out2) is out2 and same_bits(out2, want[1])
    # In place: the argument is copied into the library before out is written.
    y = x.copy()
    assert zorvik.fouriertest(y, out=y) is y and same_bits(y, want)

    z = x[0] + 1j * x[1]
    want = zorvik.fft2d(z)
    w = np.zeros_like(z)
    assert zorvik.fft2d(z, out=w) is w and same_bits(w, want)
    assert zorvik.fft2d(z, out=z) is z and same_bits(z, want)


def _selftest_input(d0, d1, d2):
    return np.array(selftest_values(d0, d1, d2)).reshape(d0, d1, d2)


def test_exact_twiddles_give_the_digest_every_machine_gives():
    # The digest the self-test stores for this row: the same bits on every
    # machine, C library and CPU.  Length 1024 reaches stage 9, where C
    # libraries' sines and cosines start to differ in the last bit.
    with zorvik.Context(twiddles="exact") as ctx:
        y = ctx.fouriertest(_selftest_input(1, 4, 1024))
    digest = hashlib.sha256(y.astype("<f8").tobytes()).hexdigest()
    assert digest == "01f8bf083c8128038b16ccba21455ccf82d195226134bd8c4173e55b864b5b62"
    with zorvik.Context(twiddles="libm") as ctx:
        assert same_bits(
            ctx.fouriertest(_selftest_input(1, 4, 1024)),
            zorvik.fouriertest(_selftest_input(1, 4, 1024)),
        )


@pytest.mark.parametrize(
    "shape", [(3, 4, 8), (2, 6, 5), (1, 7, 12), (5, 1, 1), (0, 4, 4), (2, 0, 3)]
)
def test_fft2d_of_a_stack_is_each_matrix_on_its_own(shape):
    z = np.empty(shape, np.complex128)
    z.real, z.imag = special_values(shape), rng.standard_normal(shape)
    got = zorvik.fft2d(z)
    assert got.shape == shape and got.dtype == np.complex128
    for k in range(shape[0]):
        assert same_bits(got[k], zorvik.fft2d(z[k]))
        assert same_bits(got[k], c_fft2d(z[k]))
    # Into out, into the argument itself, and from a non-contiguous view.
    out = np.full(shape, np.nan, np.complex128)
    assert zorvik.fft2d(z, out=out) is out and same_bits(out, got)
    assert same_bits(zorvik.fft2d(np.asfortranarray(z)), got)
    y = z.copy()
    assert zorvik.fft2d(y, out=y) is y and same_bits(y, got)


def test_fft2d_of_a_stack_into_an_out_overlapping_it_reads_every_matrix_first():
    # out one matrix further on in the same memory: writing out[k] would
    # overwrite z[k + 1] before it is read.
    memory = rng.standard_normal((4, 4, 8)) + 1j * rng.standard_normal((4, 4, 8))
    z, out = memory[:3], memory[1:]
    want = np.stack([zorvik.fft2d(m) for m in z])
    assert zorvik.fft2d(z, out=out) is out and same_bits(out, want)


def test_the_docstrings_examples_hold():
    # Among them fouriertest(x) == np.fft.fft2(np.fft.fft2(x)).real and
    # fft2d(z) == np.fft.fft2(np.fft.fft2(z)) on power-of-two stacks, and
    # a 6 x 10 matrix for which it does not hold.
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    tested = set()
    for test in finder.find(zorvik):
        if test.examples:
            runner.run(test)
            tested.add(test.name)
    assert runner.failures == 0
    assert {"zorvik", "zorvik.fouriertest", "zorvik.fft2d"} <= tested
    assert "np.fft.fft2(np.fft.fft2(x)).real" in zorvik.fouriertest.__doc__
    assert "np.fft.fft2(np.fft.fft2(z))" in zorvik.fft2d.__doc__
