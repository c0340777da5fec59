"""Per-call cost of the Python package over a C host making the same calls,
at 1024 x 1024 and 64 x 64.

    cmake --build --preset release --target python_overhead_host
    PYTHONPATH=python ZORVIK_LIBRARY=build/release/libzorvik.so \\
        /usr/bin/python3 bench/python_overhead.py [--sizes 1024,64] [--rounds N] [--cpu K] \\
        [--five-calls]

The package's goals: at most 10% over the C host at 1024 x 1024, at most
10 us over it at 64 x 64.

The C host (bench/python_overhead_host.c, linked against the same
libzorvik.so) is a program of its own making the calls the package makes,
zorvik_entry_fouriertest_buffers and zorvik_entry_fft2D_buffers: the
argument made from its own data, the entry, the result copied into its own
memory, both handles released; for fft2d from and to interleaved pairs, as
numpy holds complex128 and the package hands it over; with --five-calls
also the five calls with handles that each of those stands for.  It times
each call in its own process when asked, so its calls and the package's
are interleaved in one run, in a new random order each round (an order
kept from round to round gives the call after the host's a cold start
every time); the table shows medians and each call over its entry's
one-call C host.  --cpu K keeps both processes on CPU K.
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


def measure(program, n, rounds, five_calls):
    """The medians of every variant at n x n, interleaved round by round."""
    rng = np.random.default_rng(1)
    x = rng.standard_normal((1, n, n))
    y = np.empty_like(x)
    z = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))
    w = np.empty_like(z)
    host = Host(program, n, x, z)
    # The package gives the C host's bits.
    assert np.array_equal(zorvik.fouriertest(x), host.results[0])
    assert np.array_equal(zorvik.fft2d(z), host.results[1])

    variants = {
        "fouriertest  C host, one call": lambda: host.call(b"F"),
        "fouriertest  C host, five calls": lambda: host.call(b"f"),
        "fouriertest  zorvik.fouriertest(x, out=y)": timed(lambda: zorvik.fouriertest(x, out=y)),
        "fouriertest  zorvik.fouriertest(x)": timed(lambda: zorvik.fouriertest(x)),
        "fft2d        C host, one call": lambda: host.call(b"Z"),
        "fft2d        C host, five calls": lambda: host.call(b"z"),
        "fft2d        zorvik.fft2d(z, out=w)": timed(lambda: zorvik.fft2d(z, out=w)),
        "fft2d        zorvik.fft2d(z)": timed(lambda: zorvik.fft2d(z)),
    }
    if not five_calls:
        # Each process idles while the other computes: more host calls
        # make the package's colder.
        variants = {name: f for name, f in variants.items() if "five calls" not in name}
    times = {name: [] for name in variants}
    names = list(variants)
    for name in names:  # warm-up: the contexts' block caches fill
        variants[name]()
    order = np.random.default_rng(2)
    for _ in range(rounds):
        for i in order.permutation(len(names)):
            times[names[i]].append(variants[names[i]]())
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
    parser.add_argument("--five-calls", action="store_true",
                        help="also time the C host's five calls with handles per entry")
    args = parser.parse_args()
    program = args.host or os.path.join(
        os.path.dirname(zorvik.library_path), "bench", "python_overhead_host"
    )
    if not os.access(program, os.X_OK):
        parser.error(f"no C host at {program} (build the python_overhead_host target, or --host)")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})  # the host inherits it

    print(f"library {zorvik.library_path}, kernel {zorvik.kernel()}, C host {program}")
    for n in (int(v) for v in args.sizes.split(",")):
        # About a second per variant whatever the size.
        rounds = args.rounds or max(41, 41 * (1024 * 1024) // (n * n) // 8)
        medians = measure(program, n, rounds, args.five_calls)
        print(f"{n} x {n}, {rounds} interleaved rounds, medians")
        print(f"| {'call':<44} | {'us':>9} | {'vs C host':>9} | {'us over':>8} |")
        print(f"|{'-' * 46}|{'-' * 11}|{'-' * 11}|{'-' * 10}|")
        for name, median in medians.items():
            base = medians[name.split()[0].ljust(13) + "C host, one call"]
            print(
                f"| {name:<44} | {median * 1e6:9.1f} | {median / base - 1:+8.1%} "
                f"| {(median - base) * 1e6:+8.1f} |"
            )
        print()


if __name__ == "__main__":
    main()
