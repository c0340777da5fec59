"""Every way a call can be refused: the exception, its message, and that
the package (and the interpreter) go on working afterwards."""

import ctypes
import gc
import inspect
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zorvik
from conftest import same_bits

x3 = np.ones((1, 2, 2))
z2 = np.ones((2, 2), np.complex128)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: zorvik.fouriertest(z2), TypeError, "drop the imaginary parts"),
        (lambda: zorvik.fouriertest(np.ones((2, 2), np.complex64)), TypeError, "complex64"),
        (
            lambda: zorvik.fouriertest(np.array([[1 + 2j]], dtype=object)),
            TypeError,
            "holds (1+2j) (complex), which is not a real number",
        ),
        # numpy would make NaN of None and numbers of numeric strings.
        (
            lambda: zorvik.fouriertest([[1.0, None], [3.0, 4.0]]),
            TypeError,
            "holds None (NoneType), which is not a real number",
        ),
        (
            lambda: zorvik.fouriertest(np.array([["1.5", "2"]], dtype=object)),
            TypeError,
            "holds '1.5' (str), which is not a real number",
        ),
        (
            lambda: zorvik.fft2d(np.array([[1j, None]], dtype=object)),
            TypeError,
            "holds None (NoneType), which is not a number",
        ),
        (
            lambda: zorvik.fft2d(np.array([[b"1"]], dtype=object)),
            TypeError,
            "holds b'1' (bytes), which is not a number",
        ),
        (
            lambda: zorvik.fouriertest(np.array([["a"]])),
            TypeError,
            "cannot convert an array of <U1",
        ),
        (lambda: zorvik.fouriertest(np.zeros((2, 2), "datetime64[s]")), TypeError, "datetime64"),
        (lambda: zorvik.fouriertest(np.zeros((2, 2), "V8")), TypeError, "V8"),
        (lambda: zorvik.fouriertest(np.array([[object()]])), TypeError, "not a real number"),
        (lambda: zorvik.fft2d(np.array([["a"]])), TypeError, "cannot convert"),
        (lambda: zorvik.fft2d(np.array([[1, "a"]], dtype=object)), TypeError, "not a number"),
        (lambda: zorvik.fouriertest(1.0), ValueError, "got 0 dimensions"),
        (lambda: zorvik.fouriertest(None), TypeError, "holds None"),
        (lambda: zorvik.fouriertest([1.0, 2.0]), ValueError, "got 1 dimensions"),
        (lambda: zorvik.fouriertest(np.ones((1, 1, 1, 1))), ValueError, "got 4 dimensions"),
        (lambda: zorvik.fft2d(np.ones(3, np.complex128)), ValueError, "got 1 dimensions"),
        (lambda: zorvik.fft2d(np.ones((1, 1, 2, 2))), ValueError, "got 4 dimensions"),
        (lambda: zorvik.fft2d([[1, 2], [3]]), ValueError, "inhomogeneous"),
        # out= must match exactly: no casting, no broadcasting, no copy.
        (
            lambda: zorvik.fouriertest(x3, out=np.empty((1, 2, 2), np.float32)),
            TypeError,
            "dtype float32",
        ),
        (lambda: zorvik.fouriertest(x3, out=np.empty((1, 2, 2), ">f8")), TypeError, "dtype >f8"),
        (
            lambda: zorvik.fouriertest(x3, out=np.empty((1, 2, 2), np.complex128)),
            TypeError,
            "complex128",
        ),
        (lambda: zorvik.fouriertest(x3, out=[[[0.0] * 2] * 2]), TypeError, "numpy array, not list"),
        (lambda: zorvik.fouriertest(x3, out=np.empty((2, 2))), ValueError, "shape (2, 2)"),
        (lambda: zorvik.fouriertest(x3[0], out=np.empty((1, 2, 2))), ValueError, "shape (1, 2, 2)"),
        (
            lambda: zorvik.fouriertest(x3, out=np.empty((1, 2, 4))[:, :, ::2]),
            ValueError,
            "C-contiguous",
        ),
        (
            lambda: zorvik.fouriertest(x3, out=np.asfortranarray(np.empty((1, 2, 3)))[:, :, :2]),
            ValueError,
            "C-contiguous",
        ),
        (
            lambda: zorvik.fouriertest(x3, out=np.broadcast_to(np.empty(1), (1, 2, 2))),
            ValueError,
            "C-contiguous",
        ),
        (lambda: zorvik.fft2d(z2, out=np.empty((2, 2))), TypeError, "dtype float64"),
        (lambda: zorvik.fft2d(z2, out=np.empty((2, 3), np.complex128)), ValueError, "shape (2, 3)"),
        (
            lambda: zorvik.fft2d(z2, out=np.empty((2, 2), np.complex128).T),
            ValueError,
            "C-contiguous",
        ),
        (
            lambda: zorvik.fft2d(z2, out=np.empty((2, 4), np.complex128)[:, ::2]),
            ValueError,
            "C-contiguous",
        ),
        (
            lambda: zorvik.fft2d(z2, out=np.frombuffer(bytes(64), np.complex128).reshape(2, 2)),
            ValueError,
            "read-only",
        ),
        (lambda: zorvik.fft2d(np.ones((2, 2, 2)), out=z2), ValueError, "shape (2, 2)"),
        (lambda: zorvik.Context(colour=2), TypeError, "unexpected keyword argument 'colour'"),
        (lambda: zorvik.Context(False), TypeError, "positional argument"),
    ],
)
def test_bad_arguments_are_refused_before_the_library_is_called(call, error, text):
    with pytest.raises(error) as caught:
        call()
    assert text in str(caught.value)
    # Nothing was left behind: the default context works as before.
    assert same_bits(zorvik.fouriertest(x3), 4 * x3)


def test_out_is_untouched_when_the_call_is_refused():
    out = np.full((2, 2), 7.0)
    with pytest.raises(TypeError):
        zorvik.fft2d(z2, out=out)
    with pytest.raises(ValueError):
        zorvik.fouriertest(np.ones((3, 2, 2)), out=out)
    assert (out == 7.0).all()


@pytest.mark.parametrize(
    "call, message",
    [
        # No element, so the argument is made; the passes cannot take the extent.
        (
            lambda f: f.fouriertest(np.empty((0, 1, 2**32))),
            "Entry point fouriertest: dimension 2 of the argument is 4294967296, which does not fit in 32 bits.",
        ),
        (
            lambda f: f.fouriertest(np.empty((2**31, 0))),
            "Entry point fouriertest: dimension 1 of the argument is 2147483648, which does not fit in 32 bits.",
        ),
        (
            lambda f: f.fft2d(np.empty((0, 2**33), np.complex128)),
            "Entry point fft2D: dimension 1 of the argument is 8589934592, which does not fit in 32 bits.",
        ),
    ],
)
def test_a_library_failure_raises_error_with_its_message(call, message):
    for where in (zorvik, zorvik.Context()):
        with pytest.raises(zorvik.Error) as caught:
            call(where)
        assert caught.value.message == message and str(caught.value) == message
        assert isinstance(caught.value, RuntimeError)


def test_the_error_text_is_taken_and_freed_once(monkeypatch):
    freed = []
    real_free = zorvik._context.c_free

    def counting_free(address):
        freed.append(address)
        real_free(address)

    monkeypatch.setattr(zorvik._context, "c_free", counting_free)
    ctx = zorvik.Context()
    for _ in range(3):
        with pytest.raises(zorvik.Error):
            ctx.fft2d(np.empty((0, 2**32), np.complex128))
    assert len(freed) == 3 and all(freed)
    # Nothing is left pending on the context.
    assert zorvik._lib.zorvik_context_get_error(ctx._ctx) is None
    assert same_bits(ctx.fouriertest(x3), 4 * x3)


def test_memory_the_library_cannot_get_is_an_error_not_a_crash(tmp_path):
    # Under an address-space limit that leaves no room for the copy of a
    # 1 GiB argument, the library refuses it and the package raises.
    script = textwrap.dedent(
        """
        import resource, numpy as np, zorvik
        x = np.zeros((1, 8192, 16384))
        out = np.empty_like(x)
        zorvik.fouriertest(np.zeros((1, 2, 2)))
        with open("/proc/self/status") as status:
            vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
        limit = vm * 1024 + (256 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            zorvik.fouriertest(x, out=out)
        except zorvik.Error as e:
            print(e.message)
        print(zorvik.fouriertest([[1.0, 2.0], [3.0, 4.0]]).tolist())
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "Cannot allocate 1073741824 bytes for arr->mem in default space: out of memory.\n"
        "[[4.0, 8.0], [12.0, 16.0]]\n"
    )


def test_a_closed_context_refuses_every_call():
    ctx = zorvik.Context()
    assert not ctx.closed and "open" in repr(ctx)
    ctx.close()
    ctx.close()  # a second close does nothing
    assert ctx.closed and "closed" in repr(ctx)
    for call in (lambda: ctx.fouriertest(x3), lambda: ctx.fft2d(z2), ctx.debugging_report):
        with pytest.raises(ValueError, match="closed zorvik.Context"):
            call()
    with zorvik.Context() as ctx:
        assert same_bits(ctx.fouriertest(x3), 4 * x3)
    assert ctx.closed
    with pytest.raises(ValueError, match="closed"):
        ctx.fouriertest(x3)


def test_a_context_is_released_when_collected():
    ctx = zorvik.Context()
    release = ctx._release
    del ctx
    gc.collect()
    assert not release.alive


def test_debugging_turns_on_the_memory_log(capfd):
    with zorvik.Context(debugging=True) as ctx:
        ctx.fouriertest([[[2.0]]])
        ctx.debugging_report()
    err = capfd.readouterr().err
    assert err.startswith(
        "Allocating 8 bytes for arr->mem in default space (then allocated: 8 bytes) (new peak).\n"
    )
    assert err.endswith("Peak memory usage for default space: 176 bytes.\n")
    with zorvik.Context(debugging=False) as ctx:
        ctx.fouriertest([[[2.0]]])
        ctx.debugging_report()
    assert capfd.readouterr().err == ""


def test_fft2d_logs_what_a_c_host_with_planes_logs(capfd):
    # The package hands the library interleaved pairs; the memory log is
    # still that of the plane constructor, entry, release and copy-out.
    lib = zorvik._lib
    new_planes = lib.zorvik_new_opaque_arr_c_2d
    new_planes.restype = ctypes.c_void_p
    new_planes.argtypes = [ctypes.c_void_p] * 3 + [ctypes.c_int64] * 2
    z = np.array([[1 - 1j, 2, 3j], [4, 5 + 5j, -6]])
    re, im = np.ascontiguousarray(z.real), np.ascontiguousarray(z.imag)
    logs = []
    for by_planes in (True, False):
        with zorvik.Context(debugging=True) as ctx:
            if by_planes:
                arg = new_planes(ctx._ctx, re.ctypes.data, im.ctypes.data, *z.shape)
                res = ctypes.c_void_p()
                assert lib.zorvik_entry_fft2D(ctx._ctx, ctypes.byref(res), arg) == 0
                lib.zorvik_free_opaque_arr_c_2d(ctx._ctx, arg)
                lib.zorvik_free_opaque_arr_c_2d(ctx._ctx, res)
            else:
                ctx.fft2d(z)
            ctx.debugging_report()
        logs.append(capfd.readouterr().err)
    assert logs[0].startswith(
        "Allocating 48 bytes for arr->mem in default space (then allocated: 48 bytes) (new peak).\n"
        "Allocating 48 bytes for arr->mem in default space (then allocated: 96 bytes) (new peak).\n"
    )
    assert logs[1] == logs[0]


def test_context_shows_its_real_signature():
    signature = inspect.signature(zorvik.Context)
    assert str(signature).startswith(
        "(*, debugging: 'bool' = False, twiddles: 'str' = 'libm', threads: 'int' = 1, "
        "kernel: 'Optional[str]' = None)"
    )


def test_a_setting_the_loaded_library_lacks_is_a_type_error(monkeypatch):
    # Settings at the library's default are not set, so an older library
    # without the setter still serves them.
    monkeypatch.setitem(
        zorvik._settings.SETTINGS, "threads",
        zorvik._settings.Setting("zorvik_context_config_set_speed", zorvik._settings.threads, 1,
                                 True)
    )
    zorvik.Context(threads=1).close()
    with pytest.raises(TypeError, match="needs zorvik_context_config_set_speed, which the loaded"):
        zorvik.Context(threads=2)


@pytest.mark.parametrize("good", [True, False, np.True_, np.False_])
def test_debugging_takes_a_bool(good, capfd):
    with zorvik.Context(debugging=good) as ctx:
        ctx.fouriertest([[[1.0]]])
    assert ("Allocating 8 bytes" in capfd.readouterr().err) == bool(good)


@pytest.mark.parametrize("bad", ["no", "", 1, 0, None, 1.0])
def test_debugging_that_is_not_a_bool_is_a_type_error(bad):
    with pytest.raises(TypeError, match=f"debugging must be a bool, not {re.escape(repr(bad))}"):
        zorvik.Context(debugging=bad)


@pytest.mark.parametrize("bad", ["EXACT", "fma", 1, None])
def test_an_unknown_twiddle_source_is_a_value_error(bad):
    with pytest.raises(ValueError, match="twiddles must be 'libm' or 'exact'"):
        zorvik.Context(twiddles=bad)


@pytest.mark.parametrize("bad", [-1, np.int64(-2), 2.0, np.float64(4), "4", True, np.True_, None])
def test_a_bad_thread_count_is_a_value_error(bad):
    with pytest.raises(ValueError, match="threads must be an int >= 0"):
        zorvik.Context(threads=bad)


@pytest.mark.parametrize("count", [np.int64(4), np.uint8(2), np.int32(0), 3, 2**40])
def test_any_integer_is_a_thread_count(count):
    # As operator.index takes them: numpy's integers too.
    x = np.arange(2 * 64 * 64, dtype=np.float64).reshape(2, 64, 64)
    with zorvik.Context(threads=count) as ctx:
        assert same_bits(ctx.fouriertest(x), zorvik.fouriertest(x))


def test_version_is_the_library_and_the_package_version():
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", zorvik.version())
    assert zorvik.version() == zorvik.__version__
