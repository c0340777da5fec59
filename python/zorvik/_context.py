"""The library as loaded, its Error, and Context: one library context with
its own settings, lock and handles."""

from __future__ import annotations

import atexit
import ctypes
import threading
import weakref
from typing import Any, Callable, Optional

import numpy as np
import numpy.typing as npt

from . import _convert, _library
from ._handles import Handles, address, into
from ._settings import SETTINGS

lib, library_path = _library.load()
c_free = _library.c_free()


class Error(RuntimeError):
    """A failure reported by libzorvik; .message is the library's text."""

    message: str

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


# Every open Context, for the fork hooks (_fork.py).
contexts: "weakref.WeakSet[Context]" = weakref.WeakSet()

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
    for c in list(contexts):
        c.close()


atexit.register(_close_at_exit)


def _free_context(lock: threading.Lock, made: list, handles: Handles) -> None:
    # The finalizer is marked dead before this runs, so a call that takes
    # the lock afterwards refuses; one in progress (at interpreter exit, in
    # a daemon thread) is waited for.  Handles go before their context.
    with lock:
        if made and made[0]:
            handles.release_all(made[0])
            lib.zorvik_context_free(made[0])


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
    kernel: the batch kernel the calls run on, "portable", "avx2" or
    "avx512", ahead of ZORVIK_KERNEL; None for the one zorvik.kernel()
    names.  Every kernel gives the same bits.

    Released by close(), at the end of a with block, when the object is
    collected, or at interpreter exit (after the call in progress; a
    daemon thread's call after that ends the thread with SystemExit).  Any
    number of threads may share a context: its calls run one at a time,
    without holding the GIL.

    Raises TypeError when debugging is not a bool, a kernel neither a str
    nor None, or a setting needs a configuration function the loaded
    library lacks; ValueError for a twiddles other than "libm" or "exact",
    a threads that is not an integer >= 0, a kernel this library or CPU
    does not run, or a setting the library refuses; Error when
    ZORVIK_KERNEL names a kernel this CPU cannot run (and kernel is None);
    MemoryError when the library cannot allocate the context.
    """

    def __init__(
        self,
        *,
        debugging: bool = False,
        twiddles: str = "libm",
        threads: int = 1,
        kernel: Optional[str] = None,
    ) -> None:
        given = {
            "debugging": debugging, "twiddles": twiddles, "threads": threads, "kernel": kernel
        }
        setters = []
        for keyword, value in given.items():
            setting = SETTINGS[keyword]
            converted = setting.convert(value)
            if converted == setting.default:
                continue
            try:
                setter = getattr(lib, setting.setter)
            except AttributeError:
                raise TypeError(
                    f"Context({keyword}=...) needs {setting.setter}, which the loaded libzorvik "
                    f"{lib.zorvik_version().decode('ascii')} does not have"
                ) from None
            setter.restype = ctypes.c_int if setting.status else None
            setter.argtypes = [ctypes.c_void_p, setting.argtype]
            setters.append((keyword, setter, converted, setting.refusal))
        # Held across every sequence of library calls, so that a call's
        # error text is its own and the context is never freed while in use.
        self._lock = threading.Lock()
        self._handles = Handles()
        # The finalizer exists before the context does: the context is
        # owned from the moment the library returns it.
        made: list = []
        self._release = weakref.finalize(self, _free_context, self._lock, made, self._handles)
        self._release.atexit = False  # _close_at_exit closes it, see there
        cfg: list = []
        try:
            into(cfg, lib.zorvik_context_config_new)
            if not cfg[0]:
                raise MemoryError("cannot allocate a zorvik configuration")
            for keyword, setter, value, refusal in setters:
                if setter(cfg[0], value):
                    raise ValueError(refusal.format(keyword=keyword, value=given[keyword]))
            into(made, lib.zorvik_context_new, cfg[0])
        finally:
            if cfg:
                lib.zorvik_context_config_free(cfg[0])
        if not made[0]:
            why = lib.zorvik_kernel_error()
            if why is not None:
                raise Error(why.decode("utf-8", "replace"))
            raise MemoryError("cannot allocate a zorvik context")
        self._ctx: int = made[0]
        contexts.add(self)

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
            into(text, lib.zorvik_context_get_error, ctx)
            if not text[0]:
                return Error(f"{what} failed without a message")
            message = ctypes.string_at(text[0]).decode("utf-8", "replace")
        finally:
            if text and text[0]:
                c_free(text[0])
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
            lib.zorvik_debugging_report(self._live())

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
        free = lib.zorvik_free_f64_3d
        with self._lock:
            ctx = self._live()
            handles = self._handles
            handles.release_all(ctx)  # what an interrupted call left
            try:
                res = self._entry(
                    ctx, "fouriertest", lib.zorvik_entry_fouriertest, free,
                    lib.zorvik_new_f64_3d, address(a), *a.shape
                )
                got = lib.zorvik_shape_f64_3d(ctx, res)
                if tuple(got[:3]) != a.shape:
                    raise Error(f"fouriertest returned shape {tuple(got[:3])} for {a.shape}")
                lib.zorvik_values_f64_3d(ctx, res, address(dst))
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
        if a.ndim == 3 and np.may_share_memory(a, dst) and address(a) != address(dst):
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
        source, to = address(a), address(target)
        free = lib.zorvik_free_opaque_arr_c_2d
        with self._lock:
            ctx = self._live()
            handles = self._handles
            handles.release_all(ctx)  # what an interrupted call left
            try:
                for k in range(matrices):
                    # numpy's interleaved pairs go straight in: the library
                    # splits them into its two planes as it copies them.
                    res = self._entry(
                        ctx, "fft2d", lib.zorvik_entry_fft2D, free,
                        lib.zorvik_new_opaque_arr_c_2d_interleaved, source + k * step, rows, cols
                    )
                    for part in (
                        lib.zorvik_opaque_arr_c_2d_real(ctx, res),
                        lib.zorvik_opaque_arr_c_2d_imag(ctx, res),
                    ):
                        got = tuple(lib.zorvik_shape_f64_2d(ctx, part)[:2])
                        if got != (rows, cols):
                            raise Error(f"fft2d returned shape {got} for {(rows, cols)}")
                    if lib.zorvik_values_opaque_arr_c_2d_interleaved(ctx, res, to + k * step):
                        raise self._error(ctx, "fft2d: copying the result out")
                    handles.release(ctx, res)
            finally:
                handles.release_all(ctx)
        if target is not dst:
            np.copyto(dst, target)
        return dst
