"""Per-call cost of the Python package over a C host making the same calls,
at 1024 x 1024 and 64 x 64.

    cmake --build --preset release --target python_overhead_host
    PYTHONPATH=python ZORVIK_LIBRARY=build/release/libzorvik.so \\
        /usr/bin/python3 bench/python_overhead.py [--sizes 1024,64] [--rounds N] [--cpu K]

The package's goals: at most 10% over the C host at 1024 x 1024, at most
10 us over it at 64 x 64.

The C host (bench/python_overhead_host.c, linked against the same
libzorvik.so) is a program of its own doing what a C program does per call:
make the argument from its own data, call the entry, copy the result into
its own memory, release both handles; for fft2d from and to interleaved
pairs, as numpy holds complex128 and the package hands it over.  It times
each call in its own process when asked, so its calls and the package's
are interleaved round by round in one run; the table shows medians and
each call over its entry's C host call.  --cpu K keeps both processes on
CPU K.
"""

import argparse
import os
import statistics
import subprocess
import time

import numpy as np

import zorvik


class Host:
    """The C host for n x n, holding x and z; call(letter) is one timed call."""

    def __init__(self, program, n, x, z):
        self.proc = subprocess.Popen(
            [program, str(n)], stdin=subprocess.PIPE, stdout=subprocess.PIPE
        )
        self.proc.stdin.write(x.tobytes() + z.tobytes())
        self.proc.stdin.flush()
        y = np.frombuffer(self.proc.stdout.read(x.nbytes), np.float64).reshape(x.shape)
        w = np.frombuffer(self.proc.stdout.read(z.nbytes), np.complex128).reshape(z.shape)
        self.results = y, w

    def call(self, letter):
        self.proc.stdin.write(letter)
        self.proc.stdin.flush()
        return int(self.proc.stdout.readline()) * 1e-9

    def close(self):
        self.proc.stdin.close()
        if self.proc.wait() != 0:
            raise RuntimeError(f"the C host exited {self.proc.returncode}")


def timed(f):
    def run():
        start = time.perf_counter()
        f()
        return time.perf_counter() - start

    return run


def measure(program, n, rounds, ctx):
    """The medians of every variant at n x n, interleaved round by round."""
    rng = np.random.default_rng(1)
    x = rng.standard_normal((1, n, n))
    y = np.empty_like(x)
    z = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))
    w = np.empty_like(z)
    host = Host(program, n, x, z)
    # The package gives the C host's bits.
    assert np.array_equal(ctx.fouriertest(x), host.results[0])
    assert np.array_equal(ctx.fft2d(z), host.results[1])

    variants = {
        "fouriertest  C host": lambda: host.call(b"f"),
        "fouriertest  zorvik.fouriertest(x, out=y)": timed(lambda: ctx.fouriertest(x, out=y)),
        "fouriertest  zorvik.fouriertest(x)": timed(lambda: ctx.fouriertest(x)),
        "fft2d        C host": lambda: host.call(b"z"),
        "fft2d        zorvik.fft2d(z, out=w)": timed(lambda: ctx.fft2d(z, out=w)),
        "fft2d        zorvik.fft2d(z)": timed(lambda: ctx.fft2d(z)),
    }
    times = {name: [] for name in variants}
    names = list(variants)
    for name in names:  # warm-up: the contexts' block caches fill
        variants[name]()
    for r in range(rounds):
        for name in names[r % len(names) :] + names[: r % len(names)]:
            times[name].append(variants[name]())
    host.close()
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="1024,64", help="sizes n of n x n, comma-separated")
    parser.add_argument(
        "--rounds", type=int, default=0, help="interleaved rounds (default: 41 at 1024, more below)"
    )
    parser.add_argument("--host", help="the C host (default: bench/python_overhead_host beside "
                        "the package's library)")
    parser.add_argument("--cpu", type=int, help="run both processes on this CPU")
    args = parser.parse_args()
    program = args.host or os.path.join(
        os.path.dirname(zorvik.library_path), "bench", "python_overhead_host"
    )
    if not os.access(program, os.X_OK):
        parser.error(f"no C host at {program} (build the python_overhead_host target, or --host)")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})  # the host inherits it

    ctx = zorvik.Context()
    print(f"library {zorvik.library_path}, kernel {zorvik.kernel()}, C host {program}")
    for n in (int(v) for v in args.sizes.split(",")):
        # About a second per variant whatever the size.
        rounds = args.rounds or max(41, 41 * (1024 * 1024) // (n * n) // 8)
        medians = measure(program, n, rounds, ctx)
        print(f"{n} x {n}, {rounds} interleaved rounds, medians")
        print(f"| {'call':<44} | {'us':>9} | {'vs C host':>9} | {'us over':>8} |")
        print(f"|{'-' * 46}|{'-' * 11}|{'-' * 11}|{'-' * 10}|")
        for name, median in medians.items():
            base = medians[name.split()[0].ljust(13) + "C host"]
            print(
                f"| {name:<44} | {median * 1e6:9.1f} | {median / base - 1:+8.1%} "
                f"| {(median - base) * 1e6:+8.1f} |"
            )
        print()
    ctx.close()


if __name__ == "__main__":
    main()
