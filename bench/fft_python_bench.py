"""zorvik.fft against scipy.fft, and the package's cost over the C call.

    cmake --build --preset release --target fft_c_host
    PYTHONPATH=python ZORVIK_LIBRARY=build/release/libzorvik.so \\
        python3 bench/fft_python_bench.py [--threads 1,4] [--rounds N] [--csv FILE]
        [--only SUBSTRING] [--host build/release/bench/fft_c_host.so]

Speed: each row is one call on one array, timed against scipy.fft with the
same workers (1, then each count of --threads), interleaved call by call
round after round; the table gives medians and zorvik's time over
scipy's.  Each side has its best form: out of place (scipy's default), and
for the complex transforms also in place (overwrite_x=True, with
norm="ortho" so that repeating it keeps the values' size), the faster of
the two counted.  Goals: at most 0.7x scipy.fft's time, 1.0x for the
primes.

Overhead: zorvik.fft.fft2 and rfft2 at 64 x 64 and 1024 x 1024 against the
same transform called from C (bench/fft_c_host.c, timed in C on arrays it
already holds) and from ctypes with prepared arguments.  Goals: at most
10 us over the C call at 64 x 64, at most 10% at 1024 x 1024.

The CPU (lscpu's model name) heads the output; name it beside any figure.
"""

import argparse
import ctypes
import os
import platform
import statistics
import sys
import time

import numpy as np
import scipy.fft

import zorvik
import zorvik.fft as zf

# (name, function, shape, keyword arguments, real input): issue 29's
# powers of two and issue 30's other lengths.
CASES = [
    ("1024 rows of 1024, axis -1", "fft", (1024, 1024), {"axis": -1}, False),
    ("1024 rows of 1024, axis 0", "fft", (1024, 1024), {"axis": 0}, False),
    ("fft2 1024^2", "fft2", (1024, 1024), {}, False),
    ("fftn 128^3", "fftn", (128, 128, 128), {}, False),
    ("rfft2 1024^2", "rfft2", (1024, 1024), {}, True),
    ("rfftn 128^3", "rfftn", (128, 128, 128), {}, True),
    ("10923 rows of 96", "fft", (10923, 96), {}, False),
    ("10486 rows of 100", "fft", (10486, 100), {}, False),
    ("2731 rows of 384", "fft", (2731, 384), {}, False),
    ("1049 rows of 1000", "fft", (1049, 1000), {}, False),
    ("683 rows of 1536", "fft", (683, 1536), {}, False),
    ("350 rows of 3000", "fft", (350, 3000), {}, False),
    ("fft2 1000^2", "fft2", (1000, 1000), {}, False),
    ("fftn 96^3", "fftn", (96, 96, 96), {}, False),
    ("fftn 100^3", "fftn", (100, 100, 100), {}, False),
    ("1039 rows of 1009 (prime)", "fft", (1039, 1009), {}, False),
    ("256 rows of 4099 (prime)", "fft", (256, 4099), {}, False),
]
PRIME = "(prime)"


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def interleaved(variants, rounds, budget):
    """Median seconds of each variant, called in turn round after round
    (the order rotating), until rounds are done or budget seconds pass."""
    names = list(variants)
    times = {name: [] for name in names}
    for name in names:
        variants[name]()  # warm-up: plans, caches, page faults
    deadline = time.perf_counter() + budget
    for r in range(rounds):
        for name in names[r % len(names):] + names[: r % len(names)]:
            start = time.perf_counter()
            variants[name]()
            times[name].append(time.perf_counter() - start)
        if r >= 4 and time.perf_counter() > deadline:
            break
    return {name: statistics.median(t) for name, t in times.items()}, len(times[names[0]])


def speed(threads, rounds, only, csv_rows):
    rng = np.random.default_rng(7)
    print("| case | workers | zorvik ms | scipy ms | zorvik / scipy | goal | rounds |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for label, name, shape, kwargs, real in CASES:
        if only and only not in label:
            continue
        x = rng.standard_normal(shape)
        if not real:
            x = x + 1j * rng.standard_normal(shape)
        z_f, s_f = getattr(zf, name), getattr(scipy.fft, name)
        for workers in threads:
            variants = {
                "zorvik": lambda: z_f(x, workers=workers, **kwargs),
                "scipy": lambda: s_f(x, workers=workers, **kwargs),
            }
            if not real:  # in place: each side's own array, kept in size by ortho
                zx, sx = x.copy(), x.copy()
                variants["zorvik in place"] = lambda: z_f(
                    zx, workers=workers, overwrite_x=True, norm="ortho", **kwargs)
                variants["scipy in place"] = lambda: s_f(
                    sx, workers=workers, overwrite_x=True, norm="ortho", **kwargs)
            medians, done = interleaved(variants, rounds, 20.0)
            ours = min(v for k, v in medians.items() if k.startswith("zorvik"))
            theirs = min(v for k, v in medians.items() if k.startswith("scipy"))
            goal = 1.0 if PRIME in label else 0.7
            ratio = ours / theirs
            mark = "met" if ratio <= goal else "missed"
            print(f"| {label} | {workers} | {ours * 1e3:.3f} | {theirs * 1e3:.3f} | "
                  f"{ratio:.2f}x | {goal}x {mark} | {done} |", flush=True)
            csv_rows.append(("speed", label, workers, ours, theirs, ratio, goal))


_p, _i32, _i64 = ctypes.c_void_p, ctypes.c_int32, ctypes.c_int64


def overhead(host_path, rounds, csv_rows):
    host = ctypes.CDLL(host_path)
    host.fft_c_host_seconds.restype = ctypes.c_double
    host.fft_c_host_seconds.argtypes = [_p, ctypes.c_int, _i64, _i32, _p, _p, _p, _p, _i32, _p,
                                        _p, ctypes.c_int]
    lib = zorvik._lib
    direct = {"c2c": lib.zorvik_dft_c2c, "r2c": lib.zorvik_dft_r2c}
    for f in direct.values():
        f.restype = ctypes.c_int
        f.argtypes = [_p, _i32, _p, _p, _p, _p, _p, _p, _i32, _p, _p, ctypes.c_int, ctypes.c_int]
    ctx = zorvik.Context()
    raw = ctx._live()
    rng = np.random.default_rng(8)
    print("| call | n x n | us per call | over the C call |")
    print("|---|---:|---:|---:|")
    for n in (64, 1024):
        for name, kind, code in (("fft2", "c2c", 0), ("rfft2", "r2c", 1)):
            real = kind == "r2c"
            x = rng.standard_normal((n, n)) if real else rng.standard_normal((n, n)) + 0j
            out_shape = (n, n // 2 + 1) if real else (n, n)
            y = np.empty(out_shape, np.complex128)
            in_shape = (ctypes.c_int64 * 2)(n, n)
            o_shape = (ctypes.c_int64 * 2)(*out_shape)
            lengths = (ctypes.c_int64 * 2)(n, n)
            axes = (ctypes.c_int32 * 2)(0, 1)
            calls = max(1, (1 << 16) // (n * n) * 16)
            f = getattr(zf, name)

            def c_host():
                t = host.fft_c_host_seconds(raw, code, calls, 2, x.ctypes.data, in_shape,
                                            y.ctypes.data, o_shape, 2, axes, lengths, -1)
                if t < 0:
                    raise RuntimeError("the C host's call failed")

            def ctypes_call():
                for _ in range(calls):
                    direct[kind](raw, 2, x.ctypes.data, in_shape, None, y.ctypes.data, o_shape,
                                 None, 2, axes, lengths, -1, 0)

            def package():
                for _ in range(calls):
                    f(x, context=ctx)

            assert np.array_equal(f(x, context=ctx), (c_host(), y)[1])
            medians, _ = interleaved(
                {"C host": c_host, "ctypes": ctypes_call, "zorvik.fft": package},
                rounds * 4, 20.0)
            base = medians["C host"] / calls
            for variant in ("C host", "ctypes", "zorvik.fft"):
                per = medians[variant] / calls
                print(f"| {variant} {name} | {n} | {per * 1e6:.1f} | "
                      f"{per - base:+.2e} s ({per / base - 1:+.1%}) |", flush=True)
                csv_rows.append(("overhead", f"{variant} {name}", n, per, base, per / base, None))
    ctx.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--threads", default="1,4", help="workers counts, comma-separated")
    parser.add_argument("--rounds", type=int, default=15, help="interleaved rounds at most")
    parser.add_argument("--only", default="", help="only the speed rows whose name has this")
    parser.add_argument("--host", default=None, help="the built fft_c_host.so (overhead table)")
    parser.add_argument("--csv", default=None, help="also write the figures to this CSV file")
    parser.add_argument("--no-overhead", action="store_true")
    parser.add_argument("--no-speed", action="store_true")
    args = parser.parse_args()
    print(f"CPU: {cpu_name()}, {os.cpu_count()} CPUs; Python {sys.version.split()[0]}, numpy "
          f"{np.__version__}, scipy {scipy.__version__}, libzorvik {zorvik.version()} "
          f"({zorvik.kernel()} kernel)\n")
    rows = []
    if not args.no_speed:
        speed([int(t) for t in args.threads.split(",")], args.rounds, args.only, rows)
        print()
    if not args.no_overhead:
        here = os.path.dirname(os.path.abspath(zorvik.library_path))
        host = args.host or os.path.join(here, "bench", "fft_c_host.so")
        overhead(host, args.rounds, rows)
    if args.csv:
        with open(args.csv, "w") as f:
            f.write("table,case,workers_or_n,zorvik_s,baseline_s,ratio,goal\n")
            for row in rows:
                f.write(",".join("" if v is None else str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
