"""Per-call cost of the Python package over the C interface, at 1024 x 1024
and 64 x 64.

    PYTHONPATH=python ZORVIK_LIBRARY=build/release/libzorvik.so \\
        python3 bench/python_overhead.py [--sizes 1024,64] [--rounds N]

The package's goals: at most 10% over the C call at 1024 x 1024, at most
10 us over it at 64 x 64.

The C call is the sequence a C host makes, through ctypes on the same
library: make the argument handle(s) from planes already in the library's
layout, call the entry, copy the result out into a buffer, release the
handles.  For fft2d that host holds two planes and copies each part out on
its own; the same host holding interleaved pairs (the row "C call,
interleaved") is timed too, against the same baseline.  The package's calls
take a numpy array (complex128 for fft2d, which goes in and comes out
interleaved) and return a new array, or write into out=.  Calls are
interleaved round by round; the table shows medians and each call's time
over its entry's plane C call.
"""

import argparse
import ctypes
import statistics
import time

import numpy as np

import zorvik

lib = zorvik._lib

# The calls of the C host that the package itself does not make.
_p, _i64 = ctypes.c_void_p, ctypes.c_int64
for name, restype, argtypes in [
    ("zorvik_new_opaque_arr_c_2d", _p, [_p, _p, _p, _i64, _i64]),
    ("zorvik_values_f64_2d", ctypes.c_int, [_p, _p, _p]),
]:
    getattr(lib, name).restype = restype
    getattr(lib, name).argtypes = argtypes


def c_fouriertest(ctx, x, y):
    arg = lib.zorvik_new_f64_3d(ctx, x.ctypes.data, *x.shape)
    res = ctypes.c_void_p()
    if lib.zorvik_entry_fouriertest(ctx, ctypes.byref(res), arg) != 0:
        raise RuntimeError("fouriertest failed")
    lib.zorvik_free_f64_3d(ctx, arg)
    lib.zorvik_values_f64_3d(ctx, res, y.ctypes.data)
    lib.zorvik_free_f64_3d(ctx, res)


def c_fft2d(ctx, re, im, out_re, out_im):
    arg = lib.zorvik_new_opaque_arr_c_2d(ctx, re.ctypes.data, im.ctypes.data, *re.shape)
    res = ctypes.c_void_p()
    if lib.zorvik_entry_fft2D(ctx, ctypes.byref(res), arg) != 0:
        raise RuntimeError("fft2D failed")
    lib.zorvik_free_opaque_arr_c_2d(ctx, arg)
    lib.zorvik_values_f64_2d(ctx, lib.zorvik_opaque_arr_c_2d_real(ctx, res), out_re.ctypes.data)
    lib.zorvik_values_f64_2d(ctx, lib.zorvik_opaque_arr_c_2d_imag(ctx, res), out_im.ctypes.data)
    lib.zorvik_free_opaque_arr_c_2d(ctx, res)


def c_fft2d_interleaved(ctx, z, w):
    arg = lib.zorvik_new_opaque_arr_c_2d_interleaved(ctx, z.ctypes.data, *z.shape)
    res = ctypes.c_void_p()
    if lib.zorvik_entry_fft2D(ctx, ctypes.byref(res), arg) != 0:
        raise RuntimeError("fft2D failed")
    lib.zorvik_free_opaque_arr_c_2d(ctx, arg)
    lib.zorvik_values_opaque_arr_c_2d_interleaved(ctx, res, w.ctypes.data)
    lib.zorvik_free_opaque_arr_c_2d(ctx, res)


def measure(n, rounds, cctx, pctx):
    """The medians of every variant at n x n, interleaved round by round."""
    rng = np.random.default_rng(1)
    x = rng.standard_normal((1, n, n))
    y = np.empty_like(x)
    z = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))
    w = np.empty_like(z)
    re, im = np.ascontiguousarray(z.real), np.ascontiguousarray(z.imag)
    out_re, out_im = np.empty_like(re), np.empty_like(im)

    # The package gives the C interface's bits.
    c_fouriertest(cctx, x, y)
    assert np.array_equal(pctx.fouriertest(x), y)
    c_fft2d(cctx, re, im, out_re, out_im)
    got = pctx.fft2d(z)
    assert np.array_equal(got.real, out_re) and np.array_equal(got.imag, out_im)
    c_fft2d_interleaved(cctx, z, w)
    assert np.array_equal(w, got)

    variants = {
        "fouriertest  C call": lambda: c_fouriertest(cctx, x, y),
        "fouriertest  zorvik.fouriertest(x, out=y)": lambda: pctx.fouriertest(x, out=y),
        "fouriertest  zorvik.fouriertest(x)": lambda: pctx.fouriertest(x),
        "fft2d        C call": lambda: c_fft2d(cctx, re, im, out_re, out_im),
        "fft2d        C call, interleaved": lambda: c_fft2d_interleaved(cctx, z, w),
        "fft2d        zorvik.fft2d(z, out=w)": lambda: pctx.fft2d(z, out=w),
        "fft2d        zorvik.fft2d(z)": lambda: pctx.fft2d(z),
    }
    times = {name: [] for name in variants}
    names = list(variants)
    for name in names:  # warm-up: the contexts' block caches fill
        variants[name]()
    for r in range(rounds):
        for name in names[r % len(names) :] + names[: r % len(names)]:
            start = time.perf_counter()
            variants[name]()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="1024,64", help="sizes n of n x n, comma-separated")
    parser.add_argument(
        "--rounds", type=int, default=0, help="interleaved rounds (default: 41 at 1024, more below)"
    )
    args = parser.parse_args()

    cfg = lib.zorvik_context_config_new()
    cctx = lib.zorvik_context_new(cfg)
    lib.zorvik_context_config_free(cfg)
    pctx = zorvik.Context()
    for n in (int(v) for v in args.sizes.split(",")):
        # About a second per variant whatever the size.
        rounds = args.rounds or max(41, 41 * (1024 * 1024) // (n * n) // 8)
        medians = measure(n, rounds, cctx, pctx)
        print(f"{n} x {n}, {rounds} interleaved rounds, medians")
        print(f"| {'call':<44} | {'us':>9} | {'vs C call':>9} | {'us over':>8} |")
        print(f"|{'-' * 46}|{'-' * 11}|{'-' * 11}|{'-' * 10}|")
        for name, median in medians.items():
            base = medians[name.split()[0].ljust(13) + "C call"]
            print(
                f"| {name:<44} | {median * 1e6:9.1f} | {median / base - 1:+8.1%} "
                f"| {(median - base) * 1e6:+8.1f} |"
            )
        print()
    pctx.close()
    lib.zorvik_context_free(cctx)


if __name__ == "__main__":
    main()
