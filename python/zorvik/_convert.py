"""Arguments as numpy.asarray takes them, converted to float64 or complex128;
what would convert into a wrong number silently is refused."""

from __future__ import annotations

import decimal
import numbers
from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt


# What an object array may hold.  numpy would turn None into NaN and "1.5"
# into 1.5; Decimal is a real number that numbers.Real leaves out.
_REAL = (numbers.Real, np.bool_, decimal.Decimal)
_NUMBER = (numbers.Complex, np.bool_, decimal.Decimal)


def _numbers_only(a: np.ndarray, kinds: Tuple[type, ...], what: str, name: str) -> None:
    for value in a.flat:
        if not isinstance(value, kinds):
            raise TypeError(
                f"{name}: the array holds {value!r} ({type(value).__name__}), "
                f"which is not a {what}"
            )


def _converted(x: npt.ArrayLike, kinds: str, dtype: type, name: str) -> np.ndarray:
    a = np.asarray(x)
    kind = a.dtype.kind
    if kind == "O":
        if dtype is np.float64:
            _numbers_only(a, _REAL, "real number", name)
        else:
            _numbers_only(a, _NUMBER, "number", name)
        try:
            return a.astype(dtype)
        except (TypeError, ValueError, OverflowError) as e:
            raise TypeError(
                f"{name}: cannot convert the array's objects to {dtype.__name__}: {e}"
            ) from None
    if kind not in kinds:
        raise TypeError(f"{name}: cannot convert an array of {a.dtype} to {dtype.__name__}")
    return a


def real_array(x: npt.ArrayLike, name: str) -> np.ndarray:
    """x as a real array of any rank (not yet float64 or contiguous)."""
    a = np.asarray(x)
    if a.dtype.kind == "c":
        raise TypeError(
            f"{name} takes real values; converting {a.dtype} to float64 would drop the "
            "imaginary parts" + (" (fft2d takes complex matrices)" if name == "fouriertest" else "")
        )
    return _converted(a, "biuf", np.float64, name)


F64 = np.dtype(np.float64)
C128 = np.dtype(np.complex128)


def _ready(x: object, dtype: np.dtype) -> bool:
    # The common case, without the general conversions' microseconds.
    # numpy's native dtypes are single objects; one that only equals them
    # takes the general way, to the same array.
    if type(x) is not np.ndarray or x.dtype is not dtype or not 2 <= x.ndim <= 3:
        return False
    flags = x.flags
    return flags.c_contiguous and flags.aligned


def real_input(x: npt.ArrayLike) -> np.ndarray:
    """The argument of fouriertest: C-contiguous float64, rank 2 or 3."""
    if _ready(x, F64):
        return x  # type: ignore[return-value]
    a = real_array(x, "fouriertest")
    if a.ndim not in (2, 3):
        raise ValueError(
            f"fouriertest takes an array of shape (d0, d1, d2) or (d1, d2); got {a.ndim} dimensions"
        )
    return np.ascontiguousarray(a, dtype=np.float64)


def complex_input(z: npt.ArrayLike) -> np.ndarray:
    """The argument of fft2d: C-contiguous, aligned complex128, rank 2 or 3."""
    if _ready(z, C128):
        return z  # type: ignore[return-value]
    a = _converted(z, "biufc", np.complex128, "fft2d")
    if a.ndim not in (2, 3):
        raise ValueError(
            f"fft2d takes an array of shape (rows, cols) or (d0, rows, cols); got {a.ndim} "
            "dimensions"
        )
    # The library reads it as pairs of doubles.
    return np.require(a, np.complex128, ["C_CONTIGUOUS", "ALIGNED"])


def output(out: Optional[np.ndarray], shape: Tuple[int, ...], dtype: np.dtype, name: str) -> np.ndarray:
    """out checked against the result's shape and dtype, or a new array."""
    if out is None:
        return np.empty(shape, dtype)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"{name}: out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"{name}: out has dtype {out.dtype}; the result is {dtype}")
    if out.shape != shape:
        raise ValueError(f"{name}: out has shape {out.shape}; the result has shape {shape}")
    flags = out.flags
    if not flags.c_contiguous:
        raise ValueError(f"{name}: out must be C-contiguous")
    if not flags.writeable:
        raise ValueError(f"{name}: out is read-only")
    return out
