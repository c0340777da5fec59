"""Radix-2 Fourier transforms of float64 and complex128 matrices, exact to the bit.

numpy arrays go in and new arrays come out, computed by libzorvik.so:

    >>> import numpy as np, zorvik
    >>> zorvik.fouriertest(np.array([[1.0, 2.0], [3.0, 4.0]]))
    array([[ 4.,  8.],
           [12., 16.]])

fouriertest(x) takes real matrices, one (d1, d2) or a stack (d0, d1, d2);
fft2d(z) takes complex matrices, one (rows, cols) or a stack (d0, rows,
cols).  Each matrix goes through four forward, unscaled radix-2 passes:
along every row, twice along every column, along every row again.  For
extents that are powers of two that is the 2-D discrete Fourier transform
applied twice, up to rounding:

    fouriertest(x) == np.fft.fft2(np.fft.fft2(x)).real
    fft2d(z) == np.fft.fft2(np.fft.fft2(z))

which is each matrix times d1*d2 with both indices reversed modulo their
extents.  Other extents give the radix-2 passes' own result, deterministic
to the bit, but not a discrete Fourier transform: it differs from numpy's.

save(file, x) and load(file) write and read the binary value format of the
zorvik and zorvik-mpi programs.

The module-level functions use one context, made on first use; a Context
of your own holds one library context with its own settings.  Any number
of threads may share a context; calls on one context run one at a time,
calls on separate contexts in parallel.
"""

from __future__ import annotations

import atexit
import ctypes
import operator
import os
import threading
import weakref
from itertools import repeat, starmap
from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _convert, _library
from ._binary import load, save
from ._version import __version__

__all__ = [
    "Context", "Error", "fft2d", "fouriertest", "kernel", "load", "save", "version", "__version__"
]

_lib, library_path = _library.load()
library_path: str
"""Where the loaded libzorvik.so was found."""
_free = _library.c_free()


class Error(RuntimeError):
    """A failure reported by libzorvik; .message is the library's text."""

    message: str

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


def version() -> str:
    """The version of the loaded libzorvik.so, "MAJOR.MINOR.PATCH"."""
    return _lib.zorvik_version().decode("ascii")


def kernel() -> str:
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


def _debugging(value: object) -> int:
    # Only a bool: any non-empty string, "no" included, is true to Python.
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"debugging must be a bool, not {value!r}")
    return 1 if value else 0


_TWIDDLE_SOURCES = {"libm": 0, "exact": 1}  # ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT


def _twiddles(value: object) -> int:
    try:
        return _TWIDDLE_SOURCES[value]  # type: ignore[index]
    except (KeyError, TypeError):
        raise ValueError(f"twiddles must be 'libm' or 'exact', not {value!r}") from None


def _threads(value: object) -> int:
    # Any integer, as operator.index takes it (numpy's included); bool is an
    # int to Python, but threads=True is surely a mistake.
    n = -1
    if not isinstance(value, (bool, np.bool_)):
        try:
            n = operator.index(value)  # type: ignore[arg-type]
        except TypeError:
            pass
    if n < 0:
        raise ValueError(f"threads must be an int >= 0 (0: every available core), not {value!r}")
    # More than the library counts anyway, and past what a C int holds.
    return min(n, 1 << 16)


# The settings of a Context: keyword, the configuration setter of the C
# interface, the conversion of the keyword's value to the setter's int,
# the library's default (a setting at its default is not set, so that a
# library without that setter still serves), and whether the setter
# returns a status (non-zero: the value was refused).
_SETTINGS: Dict[str, Tuple[str, Callable[[object], int], int, bool]] = {
    "debugging": ("zorvik_context_config_set_debugging", _debugging, 0, False),
    "twiddles": ("zorvik_context_config_set_twiddles", _twiddles, 0, True),
    "threads": ("zorvik_context_config_set_num_threads", _threads, 1, True),
}


# Every open Context, for the fork hooks at the end of the module.
_contexts: "weakref.WeakSet[Context]" = weakref.WeakSet()


def _address(a: np.ndarray) -> int:
    """The address of a's first element.  (a.ctypes.data costs a
    microsecond, a third of the package's own time on a small matrix.)"""
    try:
        return ctypes.addressof(ctypes.c_char.from_buffer(a))
    except (TypeError, ValueError):  # read-only or empty
        return a.ctypes.data


def _into(box: list, make: Callable[..., Any], *args: Any) -> None:
    """Appends make(*args) to box, the caller's.  The result goes into the
    list inside C code: the eval loop runs signal handlers (a
    KeyboardInterrupt) as a call returns, so `p = make(...)` can lose p;
    this cannot."""
    box.extend(starmap(make, (args,)))


class _Handles:
    """The library handles a context's calls hold: each is recorded before
    any Python code runs after its constructor returns, so an exception
    raised at any point (a KeyboardInterrupt) leaves it here to be
    released, by the call's cleanup, the next call or close().  Used under
    the context's lock only."""

    __slots__ = ("held",)

    def __init__(self) -> None:
        self.held: list = []  # (free function, handle or c_void_p slot)

    def new(self, free: Callable[..., Any], make: Callable[..., Any], *args: Any) -> Any:
        """A handle from make(*args), null when refused; free releases it."""
        self.held.extend(zip(repeat(free), starmap(make, (args,))))
        return self.held[-1][1]

    def slot(self, free: Callable[..., Any]) -> ctypes.c_void_p:
        """A place an entry function writes its result to, held before the call."""
        place = ctypes.c_void_p()
        self.held.append((free, place))
        return place

    def release(self, ctx: int, handle: Any) -> None:
        for i, (free, h) in enumerate(self.held):
            if h is handle:
                # Out of the list before it is freed: no handler runs in
                # between, and were one to, the handle would leak rather
                # than be freed twice.
                del self.held[i]
                free(ctx, h)
                return

    def release_all(self, ctx: int) -> None:
        while self.held:
            free, h = self.held[-1]
            del self.held[-1]
            free(ctx, h)


def _free_context(lock: threading.Lock, made: list, handles: _Handles) -> None:
    # The finalizer is marked dead before this runs, so a call that takes
    # the lock afterwards refuses; one in progress (at interpreter exit, in
    # a daemon thread) is waited for.  Handles go before their context.
    with lock:
        if made and made[0]:
            handles.release_all(made[0])
            _lib.zorvik_context_free(made[0])


class Context:
    """One libzorvik context: its own memory accounting, lock and settings.

    debugging: with True, the library logs every allocation and release on
    standard error, and debugging_report() writes the peak.
    twiddles: "libm" takes the sines and cosines of the twiddle factors
    from the C library's sincos, fast but machine-dependent in the last
    bits; "exact" takes them correctly rounded, so that results are the
    same bits on every machine.
    threads: the number of threads a call may use, the calling one
    included; 0 for every core the process may run on.  Every result bit
    is the same for every count.

    Released by close(), at the end of a with block, when the object is
    collected, or at interpreter exit (after the call in progress; a
    daemon thread's call after that ends the thread with SystemExit).  Any
    number of threads may share a context: its calls run one at a time,
    without holding the GIL.

    Raises TypeError when debugging is not a bool, or a setting needs a
    configuration function the loaded library lacks; ValueError for a
    twiddles other than "libm" or "exact", a threads that is not an integer
    >= 0, or a setting the library refuses; Error when ZORVIK_KERNEL names a
    kernel this CPU cannot run; MemoryError when the library cannot allocate
    the context.
    """

    def __init__(
        self, *, debugging: bool = False, twiddles: str = "libm", threads: int = 1
    ) -> None:
        given = {"debugging": debugging, "twiddles": twiddles, "threads": threads}
        setters = []
        for keyword, value in given.items():
            name, convert, default, has_status = _SETTINGS[keyword]
            converted = convert(value)
            if converted == default:
                continue
            try:
                setter = getattr(_lib, name)
            except AttributeError:
                raise TypeError(
                    f"Context({keyword}=...) needs {name}, which the loaded libzorvik "
                    f"{version()} does not have"
                ) from None
            setter.restype = ctypes.c_int if has_status else None
            setter.argtypes = [ctypes.c_void_p, ctypes.c_int]
            setters.append((keyword, setter, converted))
        # Held across every sequence of library calls, so that a call's
        # error text is its own and the context is never freed while in use.
        self._lock = threading.Lock()
        self._handles = _Handles()
        # The finalizer exists before the context does: the context is
        # owned from the moment the library returns it.
        made: list = []
        self._release = weakref.finalize(self, _free_context, self._lock, made, self._handles)
        self._release.atexit = False  # _close_at_exit closes it, see there
        cfg: list = []
        try:
            _into(cfg, _lib.zorvik_context_config_new)
            if not cfg[0]:
                raise MemoryError("cannot allocate a zorvik configuration")
            for keyword, setter, value in setters:
                if setter(cfg[0], value):
                    raise ValueError(f"the library refused {keyword}={given[keyword]!r}")
            _into(made, _lib.zorvik_context_new, cfg[0])
        finally:
            if cfg:
                _lib.zorvik_context_config_free(cfg[0])
        if not made[0]:
            why = _lib.zorvik_kernel_error()
            if why is not None:
                raise Error(why.decode("utf-8", "replace"))
            raise MemoryError("cannot allocate a zorvik context")
        self._ctx: int = made[0]
        _contexts.add(self)

    def close(self) -> None:
        """Releases the library context and any handle it still holds; a
        second close does nothing."""
        self._release()

    @property
    def closed(self) -> bool:
        """Whether close() has run."""
        return not self._release.alive

    def __enter__(self) -> "Context":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<zorvik.Context {'closed' if self.closed else 'open'}>"

    def _live(self) -> int:
        if not self._release.alive:
            if _exiting and threading.current_thread() is not threading.main_thread():
                raise SystemExit  # see _close_at_exit
            raise ValueError("operation on a closed zorvik.Context")
        return self._ctx

    def _error(self, ctx: int, what: str) -> Error:
        text: list = []
        try:
            _into(text, _lib.zorvik_context_get_error, ctx)
            if not text[0]:
                return Error(f"{what} failed without a message")
            message = ctypes.string_at(text[0]).decode("utf-8", "replace")
        finally:
            if text and text[0]:
                _free(text[0])
        return Error(message.rstrip("\n"))

    def _entry(
        self,
        ctx: int,
        name: str,
        entry: Callable[..., int],
        free: Callable[..., int],
        make: Callable[..., Any],
        *args: Any,
    ) -> ctypes.c_void_p:
        """The place holding entry's result on make(ctx, *args), held until
        the call's cleanup; the argument is released once entry returns.
        Under the lock."""
        handles = self._handles
        arg = handles.new(free, make, ctx, *args)
        if not arg:
            raise self._error(ctx, f"{name}: making the argument")
        res = handles.slot(free)
        if entry(ctx, ctypes.byref(res), arg):
            raise self._error(ctx, name)
        handles.release(ctx, arg)
        return res

    def debugging_report(self) -> None:
        """With debugging on, writes the context's peak memory line on
        standard error.  Raises ValueError on a closed context."""
        with self._lock:
            _lib.zorvik_debugging_report(self._live())

    def fouriertest(
        self, x: npt.ArrayLike, *, out: Optional[npt.NDArray[np.float64]] = None
    ) -> npt.NDArray[np.float64]:
        """zorvik.fouriertest on this context (see there); also raises
        ValueError on a closed context."""
        a = _convert.real_input(x)
        shape = a.shape
        if a.ndim == 2:
            a = a.reshape((1,) + shape)
        dst = _convert.output(out, shape, np.float64, "fouriertest")
        free = _lib.zorvik_free_f64_3d
        with self._lock:
            ctx = self._live()
            handles = self._handles
            handles.release_all(ctx)  # what an interrupted call left
            try:
                res = self._entry(
                    ctx, "fouriertest", _lib.zorvik_entry_fouriertest, free,
                    _lib.zorvik_new_f64_3d, _address(a), *a.shape
                )
                got = _lib.zorvik_shape_f64_3d(ctx, res)
                if tuple(got[:3]) != a.shape:
                    raise Error(f"fouriertest returned shape {tuple(got[:3])} for {a.shape}")
                _lib.zorvik_values_f64_3d(ctx, res, _address(dst))
            finally:
                handles.release_all(ctx)
        return dst

    def fft2d(
        self, z: npt.ArrayLike, *, out: Optional[npt.NDArray[np.complex128]] = None
    ) -> npt.NDArray[np.complex128]:
        """zorvik.fft2d on this context (see there); also raises
        ValueError on a closed context."""
        a = _convert.complex_input(z)
        rows, cols = a.shape[-2:]
        dst = _convert.output(out, a.shape, np.complex128, "fft2d")
        # Matrix k is copied into the library before out[k] is written, so
        # out may be z itself; out overlapping z any other way would
        # overwrite matrices not yet read.
        if a.ndim == 3 and np.may_share_memory(a, dst) and _address(a) != _address(dst):
            a = a.copy()
        # The library writes doubles: a misaligned out gets the result by way
        # of an aligned copy.
        target = dst if dst.flags.aligned else np.empty(a.shape, np.complex128)
        matrices = 1 if a.ndim == 2 else a.shape[0]
        # Empty matrices have empty results: one call checks the extents,
        # not one per matrix (hours for d0 = 2**33).
        if rows * cols == 0:
            matrices = min(matrices, 1)
        step = rows * cols * 16
        source, into = _address(a), _address(target)
        free = _lib.zorvik_free_opaque_arr_c_2d
        with self._lock:
            ctx = self._live()
            handles = self._handles
            handles.release_all(ctx)  # what an interrupted call left
            try:
                for k in range(matrices):
                    # numpy's interleaved pairs go straight in: the library
                    # splits them into its two planes as it copies them.
                    res = self._entry(
                        ctx, "fft2d", _lib.zorvik_entry_fft2D, free,
                        _lib.zorvik_new_opaque_arr_c_2d_interleaved, source + k * step, rows, cols
                    )
                    for part in (
                        _lib.zorvik_opaque_arr_c_2d_real(ctx, res),
                        _lib.zorvik_opaque_arr_c_2d_imag(ctx, res),
                    ):
                        got = tuple(_lib.zorvik_shape_f64_2d(ctx, part)[:2])
                        if got != (rows, cols):
                            raise Error(f"fft2d returned shape {got} for {(rows, cols)}")
                    if _lib.zorvik_values_opaque_arr_c_2d_interleaved(
                        ctx, res, into + k * step
                    ):
                        raise self._error(ctx, "fft2d: copying the result out")
                    handles.release(ctx, res)
            finally:
                handles.release_all(ctx)
        if target is not dst:
            np.copyto(dst, target)
        return dst


_default: Optional[Context] = None
_default_lock = threading.Lock()

# Interpreter exit releases every open context, each after the call in
# progress on it.  A daemon thread that calls one afterwards ends with
# SystemExit, which threads end on quietly, instead of printing a "closed
# zorvik.Context" traceback; the main thread (an atexit function that runs
# later) still gets the ValueError.  This hook, not the finalizers' own at
# exit, releases them, so that the flag is up before the first one goes.
_exiting = False


def _close_at_exit() -> None:
    global _exiting
    _exiting = True
    for c in list(_contexts):
        c.close()


atexit.register(_close_at_exit)


def _default_context() -> Context:
    global _default
    if _default is None:
        with _default_lock:
            if _default is None:
                _default = Context()
    return _default


# os.fork(): a lock held by another thread would stay held in the child,
# where that thread does not exist.  The library waits for its own calls in
# progress; the package's locks, held across a sequence of calls, are
# taken here before the fork (so it waits for those sequences) and released
# after it on both sides.  Every forking thread takes _default_lock first,
# so two forks never take the contexts' locks in different orders.  The
# contexts are held too: one collected meanwhile would wait for its own
# lock in its finalizer.
_held_for_fork: list = []


def _before_fork() -> None:
    _default_lock.acquire()
    # A context made while this waits is taken on the next round.
    while True:
        new = [c for c in list(_contexts) if all(c is not h for h in _held_for_fork)]
        if not new:
            break
        for c in new:
            c._lock.acquire()
            _held_for_fork.append(c)


def _after_fork() -> None:
    while _held_for_fork:
        _held_for_fork.pop()._lock.release()
    _default_lock.release()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(
        before=_before_fork, after_in_parent=_after_fork, after_in_child=_after_fork
    )


def fouriertest(
    x: npt.ArrayLike, *, out: Optional[npt.NDArray[np.float64]] = None
) -> npt.NDArray[np.float64]:
    """Four radix-2 passes over every real matrix of x; the real part.

    Each matrix goes through forward, unscaled radix-2 transforms along
    every row, twice along every column and along every row again; the
    result is the real part of the last.  For power-of-two d1 and d2 that
    is, up to rounding, the 2-D DFT applied twice, which is the matrix
    times d1*d2 with both indices reversed modulo their extents:

        fouriertest(x) == np.fft.fft2(np.fft.fft2(x)).real
        fouriertest(x) == d1 * d2 * np.roll(x[..., ::-1, ::-1], 1, axis=(-2, -1))

    >>> import numpy as np, zorvik
    >>> x = np.random.default_rng(1).standard_normal((3, 8, 16))
    >>> np.allclose(zorvik.fouriertest(x), np.fft.fft2(np.fft.fft2(x)).real)
    True

    Warning: an extent that is not a power of two gives the radix-2 passes'
    own result: deterministic, the same bits on every call, but not a
    discrete Fourier transform, and not numpy's:

    >>> y = np.random.default_rng(1).standard_normal((6, 10))
    >>> np.allclose(zorvik.fouriertest(y), np.fft.fft2(np.fft.fft2(y)).real)
    False

    x: a real array of shape (d0, d1, d2), or (d1, d2) taken as d0 = 1,
    converted as numpy.asarray converts it: lists, bool, integer and other
    real dtypes, other byte orders and non-contiguous views become float64.
    out: None for a new array, or a C-contiguous, writeable float64 array
    of x's shape that receives the result; it may be x itself.

    Returns the float64 result, of x's shape (out when given).

    Raises TypeError for complex input, a dtype that does not convert to
    float64 (strings, dates), an object array holding anything but real
    numbers (None, strings), or an out that is not a numpy array or not
    float64; ValueError for x of another rank, or an out of another shape,
    not C-contiguous or read-only; zorvik.Error with the library's message
    when the library fails (memory it cannot obtain, an extent past 32
    bits).  A refused call leaves out untouched.
    """
    return _default_context().fouriertest(x, out=out)


def fft2d(
    z: npt.ArrayLike, *, out: Optional[npt.NDArray[np.complex128]] = None
) -> npt.NDArray[np.complex128]:
    """Four radix-2 passes over every complex matrix of z, both parts kept.

    Each matrix goes through forward, unscaled radix-2 transforms along
    every row, twice along every column and along every row again.  For
    power-of-two rows n and cols m that is, up to rounding, the 2-D DFT
    applied twice, which is the matrix times n*m with both indices reversed
    modulo their extents:

        fft2d(z) == np.fft.fft2(np.fft.fft2(z))
        fft2d(z) == n * m * np.roll(z[..., ::-1, ::-1], 1, axis=(-2, -1))

    >>> import numpy as np, zorvik
    >>> rng = np.random.default_rng(2)
    >>> z = rng.standard_normal((2, 4, 8)) + 1j * rng.standard_normal((2, 4, 8))
    >>> np.allclose(zorvik.fft2d(z), np.fft.fft2(np.fft.fft2(z)))
    True

    Warning: an extent that is not a power of two gives the radix-2 passes'
    own result: deterministic, the same bits on every call, but not a
    discrete Fourier transform, and not numpy's.

    z: a complex matrix (rows, cols) or a stack of them (d0, rows, cols),
    converted to complex128 as numpy.asarray converts it (real input
    included); a stack is transformed matrix by matrix in one call.
    out: None for a new array, or a C-contiguous, writeable complex128
    array of z's shape that receives the result; it may be z itself.

    Returns the complex128 result, of z's shape (out when given).

    Raises TypeError for a dtype that does not convert to complex128, an
    object array holding anything but numbers (None, strings), or an out
    that is not a numpy array or not complex128; ValueError for z of
    another rank, or an out of another shape, not C-contiguous or
    read-only; zorvik.Error with the library's message when the library
    fails (memory it cannot obtain, an extent past 32 bits).  Arguments
    refused before the library runs leave out untouched; when the library
    fails on matrix k of a stack, the matrices of out before k hold their
    results.
    """
    return _default_context().fft2d(z, out=out)


from . import fft  # noqa: E402  (numpy.fft's transforms and the scipy.fft backend; needs Context)
