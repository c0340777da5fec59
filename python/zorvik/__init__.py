"""Radix-2 Fourier transforms of float64 and complex128 matrices, exact to the bit.

numpy arrays go in and new arrays come out, computed by libzorvik.so:

    >>> import numpy as np, zorvik
    >>> zorvik.fouriertest(np.array([[1.0, 2.0], [3.0, 4.0]]))
    array([[ 4.,  8.],
           [12., 16.]])

fouriertest(x) takes a stack of real matrices of shape (d0, d1, d2), or one
matrix (d1, d2); fft2d(z) takes a complex matrix (rows, cols).  Both run a
row pass, two column passes and a row pass of forward unscaled radix-2
transforms, so for power-of-two extents the result is the input times
d1*d2 with both indices reversed modulo their extents.  Inputs are taken as
numpy.asarray takes them and converted to float64 or complex128; out=
writes into an existing array of exactly the result's shape and dtype.

The module-level functions use one context, made on first use; a Context
of your own holds one library context with its own settings.  Any number
of threads may share a context; calls on one context run one at a time,
calls on separate contexts in parallel.
"""

import ctypes
import threading
import weakref

import numpy as np

from . import _library
from ._version import __version__

__all__ = ["Context", "Error", "fft2d", "fouriertest", "kernel", "version", "__version__"]

_lib, library_path = _library.load()
_free = _library.c_free()


class Error(RuntimeError):
    """A failure reported by libzorvik; .message is the library's text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def version():
    """The version of the loaded libzorvik.so, "MAJOR.MINOR.PATCH"."""
    return _lib.zorvik_version().decode("ascii")


def kernel():
    """The batch kernel new contexts run on: "avx512", "avx2" or "portable".

    The environment variable ZORVIK_KERNEL names it, when set and not empty;
    otherwise it is the widest one this CPU runs.  Every kernel gives the same
    bits.  Raises Error when ZORVIK_KERNEL names an unknown kernel or one this
    CPU cannot run (Context() then raises it too).
    """
    name = _lib.zorvik_kernel()
    if name is None:
        raise Error(_lib.zorvik_kernel_error().decode("utf-8", "replace"))
    return name.decode("ascii")


def _flag(value):
    return 1 if value else 0


_TWIDDLE_SOURCES = {"libm": 0, "exact": 1}  # ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT


def _twiddles(value):
    try:
        return _TWIDDLE_SOURCES[value]
    except (KeyError, TypeError):
        raise ValueError(f"twiddles must be 'libm' or 'exact', not {value!r}") from None


def _threads(value):
    # bool is an int to Python, but threads=True is surely a mistake.
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise ValueError(f"threads must be an int >= 0 (0: every available core), not {value!r}")
    # More than the library counts anyway, and past what a C int holds.
    return min(value, 1 << 16)


# The configuration settings a Context takes, one line each: keyword, the
# configuration setter of the C interface, the conversion of the keyword's
# value to the setter's int, and whether the setter returns a status (non-zero:
# the value was refused).  A setting not given is not set.
_SETTINGS = {
    "debugging": ("zorvik_context_config_set_debugging", _flag, False),
    "twiddles": ("zorvik_context_config_set_twiddles", _twiddles, True),
    "threads": ("zorvik_context_config_set_num_threads", _threads, True),
}


def _free_context(lock, ctx):
    # The finalizer is marked dead before this runs, so a call that takes
    # the lock afterwards refuses; one in progress (at interpreter exit, in
    # a daemon thread) is waited for.
    with lock:
        _lib.zorvik_context_free(ctx)


class Context:
    """One libzorvik context: its own memory accounting, lock and settings.

    Context(debugging=False, twiddles="libm", threads=1): with debugging
    on, the library logs every allocation and release on standard error;
    with twiddles="exact" the sines and cosines of the twiddle factors are
    correctly rounded, so results are the same bits on every machine
    ("libm": the C library's sincos, as fast but machine-dependent in the
    last bits); threads is the number of threads a call may use, the
    calling one included (0: every core the process may run on), with the
    same result bits for every count.

    Released by close(), at the end of a with block, or when the object is
    collected; calls on a closed context raise ValueError.  Any number of
    threads may share a context: its calls run one at a time.
    """

    def __init__(self, **settings):
        setters = []
        for keyword, value in settings.items():
            if keyword not in _SETTINGS:
                raise TypeError(f"Context() got an unexpected keyword argument {keyword!r}")
            name, convert, has_status = _SETTINGS[keyword]
            try:
                setter = getattr(_lib, name)
            except AttributeError:
                raise TypeError(
                    f"Context({keyword}=...) needs {name}, which the loaded libzorvik "
                    f"{version()} does not have"
                ) from None
            setter.restype = ctypes.c_int if has_status else None
            setter.argtypes = [ctypes.c_void_p, ctypes.c_int]
            setters.append((keyword, setter, convert(value)))
        cfg = _lib.zorvik_context_config_new()
        if not cfg:
            raise MemoryError("cannot allocate a zorvik configuration")
        try:
            for keyword, setter, value in setters:
                if setter(cfg, value):
                    raise ValueError(f"the library refused {keyword}={settings[keyword]!r}")
            ctx = _lib.zorvik_context_new(cfg)
        finally:
            _lib.zorvik_context_config_free(cfg)
        if not ctx:
            why = _lib.zorvik_kernel_error()
            if why is not None:
                raise Error(why.decode("utf-8", "replace"))
            raise MemoryError("cannot allocate a zorvik context")
        self._ctx = ctx
        # Held across every sequence of library calls, so that a call's
        # error text is its own and the context is never freed while in use.
        self._lock = threading.Lock()
        self._release = weakref.finalize(self, _free_context, self._lock, ctx)

    def close(self):
        """Releases the library context; later calls do nothing."""
        self._release()

    @property
    def closed(self):
        return not self._release.alive

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"<zorvik.Context {'closed' if self.closed else 'open'}>"

    def _live(self):
        if not self._release.alive:
            raise ValueError("operation on a closed zorvik.Context")
        return self._ctx

    def _error(self, ctx, what):
        text = _lib.zorvik_context_get_error(ctx)
        if not text:
            return Error(f"{what} failed without a message")
        try:
            message = ctypes.string_at(text).decode("utf-8", "replace")
        finally:
            _free(text)
        return Error(message.rstrip("\n"))

    def _entry(self, ctx, entry, arg, free, name):
        """The result of entry(arg); arg, fresh from its constructor (null
        when refused), is released either way."""
        if not arg:
            raise self._error(ctx, f"{name}: making the argument")
        res = ctypes.c_void_p()
        try:
            if entry(ctx, ctypes.byref(res), arg) != 0:
                raise self._error(ctx, name)
        finally:
            free(ctx, arg)
        return res

    def debugging_report(self):
        """With debugging on, writes the context's peak memory line on standard error."""
        with self._lock:
            _lib.zorvik_debugging_report(self._live())

    def fouriertest(self, x, *, out=None):
        """The four passes over every matrix of x, real part out; see zorvik.fouriertest."""
        a = _real_input(x)
        shape = a.shape
        if a.ndim == 2:
            a = a.reshape((1,) + shape)
        dst = _output(out, shape, np.float64, "fouriertest")
        with self._lock:
            ctx = self._live()
            arg = _lib.zorvik_new_f64_3d(ctx, a.ctypes.data, *a.shape)
            res = self._entry(
                ctx, _lib.zorvik_entry_fouriertest, arg, _lib.zorvik_free_f64_3d, "fouriertest"
            )
            try:
                got = _lib.zorvik_shape_f64_3d(ctx, res)
                if tuple(got[:3]) != a.shape:
                    raise Error(f"fouriertest returned shape {tuple(got[:3])} for {a.shape}")
                _lib.zorvik_values_f64_3d(ctx, res, dst.ctypes.data)
            finally:
                _lib.zorvik_free_f64_3d(ctx, res)
        return dst

    def fft2d(self, z, *, out=None):
        """The four passes over a complex matrix, both parts kept; see zorvik.fft2d."""
        a = _complex_input(z)
        rows, cols = a.shape
        dst = _output(out, a.shape, np.complex128, "fft2d")
        # The library writes doubles: a misaligned out gets the result by way
        # of an aligned copy.
        target = dst if dst.flags.aligned else np.empty(a.shape, np.complex128)
        with self._lock:
            ctx = self._live()
            # numpy's interleaved pairs go straight in: the library splits
            # them into its two planes as it copies them.
            arg = _lib.zorvik_new_opaque_arr_c_2d_interleaved(ctx, a.ctypes.data, rows, cols)
            res = self._entry(
                ctx, _lib.zorvik_entry_fft2D, arg, _lib.zorvik_free_opaque_arr_c_2d, "fft2d"
            )
            try:
                for part in (
                    _lib.zorvik_opaque_arr_c_2d_real(ctx, res),
                    _lib.zorvik_opaque_arr_c_2d_imag(ctx, res),
                ):
                    got = _lib.zorvik_shape_f64_2d(ctx, part)
                    if tuple(got[:2]) != a.shape:
                        raise Error(f"fft2d returned shape {tuple(got[:2])} for {a.shape}")
                if _lib.zorvik_values_opaque_arr_c_2d_interleaved(ctx, res, target.ctypes.data):
                    raise self._error(ctx, "fft2d: copying the result out")
            finally:
                _lib.zorvik_free_opaque_arr_c_2d(ctx, res)
        if target is not dst:
            np.copyto(dst, target)
        return dst


def _converted(x, kinds, dtype, name):
    a = np.asarray(x)
    kind = a.dtype.kind
    if kind == "O":
        # Python numbers in an object array: convert as numpy would, and
        # refuse what does not convert (complex numbers to float64, None).
        try:
            return a.astype(dtype)
        except (TypeError, ValueError) as e:
            raise TypeError(
                f"{name}: cannot convert the array's objects to {dtype.__name__}: {e}"
            ) from None
    if kind not in kinds:
        raise TypeError(f"{name}: cannot convert an array of {a.dtype} to {dtype.__name__}")
    return a


def _real_input(x):
    a = np.asarray(x)
    if a.dtype.kind == "c":
        raise TypeError(
            f"fouriertest takes real matrices; converting {a.dtype} to float64 would drop the "
            "imaginary parts (fft2d takes a complex matrix)"
        )
    a = _converted(a, "biuf", np.float64, "fouriertest")
    if a.ndim not in (2, 3):
        raise ValueError(
            f"fouriertest takes an array of shape (d0, d1, d2) or (d1, d2); got {a.ndim} dimensions"
        )
    return np.ascontiguousarray(a, dtype=np.float64)


def _complex_input(z):
    a = _converted(z, "biufc", np.complex128, "fft2d")
    if a.ndim != 2:
        raise ValueError(f"fft2d takes an array of shape (rows, cols); got {a.ndim} dimensions")
    # C-contiguous and aligned: the library reads it as pairs of doubles.
    return np.require(a, np.complex128, ["C_CONTIGUOUS", "ALIGNED"])


def _output(out, shape, dtype, name):
    if out is None:
        return np.empty(shape, dtype)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"{name}: out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"{name}: out has dtype {out.dtype}; the result is {np.dtype(dtype)}")
    if out.shape != shape:
        raise ValueError(f"{name}: out has shape {out.shape}; the result has shape {shape}")
    if not out.flags.c_contiguous:
        raise ValueError(f"{name}: out must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError(f"{name}: out is read-only")
    return out


_default = None
_default_lock = threading.Lock()


def _default_context():
    global _default
    if _default is None:
        with _default_lock:
            if _default is None:
                _default = Context()
    return _default


def fouriertest(x, *, out=None):
    """Row pass, two column passes and row pass over every matrix of x; the real part.

    x: a real array of shape (d0, d1, d2), or (d1, d2) taken as d0 = 1, as
    numpy.asarray takes it; integers and other real dtypes are converted
    to float64, complex input is a TypeError.  Returns a new float64 array
    of x's shape, or out: a C-contiguous, writeable float64 array of that
    shape, which may be x itself.  For power-of-two d1 and d2 the result is
    d1*d2 * x[..., (d1 - i) % d1, (d2 - j) % d2], up to rounding.
    """
    return _default_context().fouriertest(x, out=out)


def fft2d(z, *, out=None):
    """The same four passes over a complex matrix, both parts kept.

    z: an array of shape (rows, cols), converted to complex128.  Returns a
    new complex128 array of that shape, or out (C-contiguous, writeable,
    complex128, that shape; may be z itself).  For power-of-two rows n and
    cols m the result is n*m * z[(n - i) % n, (m - j) % m], up to rounding.
    """
    return _default_context().fft2d(z, out=out)
