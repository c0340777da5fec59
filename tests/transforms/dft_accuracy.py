"""The accuracy table of the plain transforms against numpy.fft.

For each length, kind (numpy's fft, ifft, rfft, irfft) and seed: random
normal inputs (numpy.random.default_rng([n, kind, seed])), numpy's
outputs, and dft_accuracy (the C++ program beside this script) for the
relative RMS errors of numpy and of the plain transforms with both
twiddle sources against a long-double reference.  Prints per length the
ratio of the plain transforms' error to numpy's, the largest over the
seeds, and a summary per kind and source.

    dft_accuracy.py --program build/release/tests/transforms/dft_accuracy [--long]

--check exits 1 when a ratio exceeds 1 anywhere but at the lengths whose
transform ties numpy's (TIES)."""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

KINDS = ["fft", "ifft", "rfft", "irfft"]
PRIMES = [67, 97, 127, 257, 509, 1009, 4099]
SMOOTH = [96, 100, 360, 384, 1000, 1536, 2187, 3000, 3125, 10800]  # 2^a 3^b 5^c
SHORT = sorted(set(range(1, 65)) | set(PRIMES) | {1 << k for k in range(7, 15)} | set(SMOOTH))
LONG = [1 << k for k in range(15, 21)] + [65537, 248832, 390625, 531441, 1000000, 1048573]
# The complex 8-point transform's minimal operations admit no order that
# rounds less than numpy's: the ratio is 1 up to the sample's noise.
TIES = {(8, "fft"): 1.01, (8, "ifft"): 1.01}


def write_cases(folder, lengths, seeds, values):
    """The inputs and numpy's outputs; the case lines, longest first."""
    cases = []
    for n in sorted(lengths, reverse=True):
        rows = max(1, values // n)
        for ki, kind in enumerate(KINDS):
            if kind == "irfft" and n == 1:
                continue  # numpy has no irfft to one value
            for seed in seeds:
                rng = np.random.default_rng([n, ki, seed])
                count = n // 2 + 1 if kind == "irfft" else n
                x = rng.standard_normal((rows, count))
                if kind != "rfft":
                    x = x + 1j * rng.standard_normal((rows, count))
                y = np.fft.irfft(x, n) if kind == "irfft" else getattr(np.fft, kind)(x)
                base = os.path.join(folder, f"{n}_{kind}_{seed}")
                np.ascontiguousarray(x).tofile(base + ".x")
                np.ascontiguousarray(y).tofile(base + ".np")
                cases.append(f"{n} {kind} {seed} {rows}\n")
    return cases


def measure(program, folder, cases, jobs):
    """The lines of dft_accuracy over the cases, on `jobs` processes."""
    parts = [cases[i::jobs] for i in range(jobs) if cases[i::jobs]]

    def run(i):
        path = os.path.join(folder, f"cases{i}.txt")
        with open(path, "w") as f:
            f.writelines(parts[i])
        done = subprocess.run([program, path, folder], check=True, capture_output=True, text=True)
        return done.stdout.splitlines()

    with concurrent.futures.ThreadPoolExecutor(len(parts)) as pool:
        return [line for lines in pool.map(run, range(len(parts))) for line in lines]


def ratios(lines):
    """(n, kind) -> [largest ratio over the seeds for libm, for exact]."""
    table = {}
    for line in lines:
        n, kind, _, numpy, libm, exact = line.split()
        numpy, ours = float(numpy), (float(libm), float(exact))
        r = [o / numpy if numpy > 0 else (1.0 if o == 0 else float("inf")) for o in ours]
        old = table.get((int(n), kind), [0.0, 0.0])
        table[(int(n), kind)] = [max(a, b) for a, b in zip(old, r)]
    return table


def report(table):
    lengths = sorted({n for n, _ in table})
    print("ratio of the plain transforms' relative RMS error to numpy's, largest over the seeds")
    print("      n " + "".join(f"{k + '/libm':>12s}{k + '/exact':>12s}" for k in KINDS))
    for n in lengths:
        cells = []
        for kind in KINDS:
            r = table.get((n, kind))
            cells.append(" " * 24 if r is None else f"{r[0]:12.3f}{r[1]:12.3f}")
        print(f"{n:7d} " + "".join(cells))
    print("\nkind   source  above 1  median  largest")
    for kind in KINDS:
        for s, source in enumerate(["libm", "exact"]):
            rs = [(r[s], n) for (n, k), r in table.items() if k == kind]
            above = sorted(n for r, n in rs if r > 1.0)
            worst = max(rs)
            print(f"{kind:6s} {source:6s} {len(above):4d}/{len(rs):<4d} "
                  f"{statistics.median(r for r, _ in rs):6.3f}  {worst[0]:.3f} (n = {worst[1]})"
                  + (f"  above 1: {above}" if above else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the dft_accuracy executable")
    parser.add_argument("--lengths", type=lambda s: [int(v) for v in s.split(",")],
                        help="comma-separated lengths instead of the issues' table")
    parser.add_argument("--long", action="store_true", help="add the lengths from 2^15 to 2^20")
    parser.add_argument("--seeds", type=int, default=2)
    parser.add_argument("--values", type=int, default=1 << 17,
                        help="values per case: rows of n, at least one (default 2^17)")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--check", action="store_true", help="exit 1 where a ratio exceeds 1")
    args = parser.parse_args()
    if np.finfo(np.longdouble).nmant < 60:
        print("dft_accuracy: the reference needs an 80-bit long double", file=sys.stderr)
        return 77
    lengths = args.lengths or SHORT + (LONG if args.long else [])
    with tempfile.TemporaryDirectory() as folder:
        cases = write_cases(folder, lengths, range(1, args.seeds + 1), args.values)
        table = ratios(measure(args.program, folder, cases, args.jobs))
    report(table)
    if args.check:
        over = [(n, k, r) for (n, k), r in sorted(table.items()) if max(r) > TIES.get((n, k), 1.0)]
        if over:
            print(f"\nabove numpy's error (n, kind, [libm, exact]): {over}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
