"""Draws the benchmark's --csv as a picture: time against size on one
thread and on every core, and time against threads for each shape of the
threads table, one line per implementation.

    build/release/bench/zorvik_bench --csv speed.csv
    python3 bench/plot_speed.py speed.csv -o bench/speed.png

Needs matplotlib (Debian: python3-matplotlib, in scripts/install-deps bench; a
version manager's python3 may not see it, the distribution's does).  The
CSV has a line per row of the benchmark's tables: table (main, the
one-thread table, or threads), entry, d0, d1, d2, threads, zorvik_ms,
fftw_ms.
"""

import argparse
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

IMPLEMENTATIONS = (("zorvik", "zorvik_ms", "tab:blue"), ("FFTW_MEASURE", "fftw_ms", "tab:orange"))


def read_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        for k in ("d0", "d1", "d2", "threads"):
            r[k] = int(r[k])
        for k in ("zorvik_ms", "fftw_ms"):
            r[k] = float(r[k])
    return rows


def shape_text(r):
    return "%dx%dx%d" % (r["d0"], r["d1"], r["d2"])


def by_size(rows):
    """fouriertest on single square matrices, one thread (both tables) and
    the most threads of the threads table: {threads: {elements: row}}."""
    lines = defaultdict(dict)
    most = max((r["threads"] for r in rows if r["table"] == "threads"), default=1)
    for r in rows:
        if r["entry"] != "fouriertest" or r["d0"] != 1 or r["d1"] != r["d2"]:
            continue
        if r["threads"] in (1, most):
            # The threads table's own one-thread row wins over the main
            # table's where both have the shape: it ran beside the others.
            key = r["d1"] * r["d2"]
            if r["table"] == "threads" or key not in lines[r["threads"]]:
                lines[r["threads"]][key] = r
    return lines


def draw(rows, out):
    threads_rows = [r for r in rows if r["table"] == "threads"]
    shapes = []
    for r in threads_rows:
        key = (r["entry"], shape_text(r))
        if key not in shapes:
            shapes.append(key)
    columns = max(1, (len(shapes) + 1) // 2)
    fig = plt.figure(figsize=(4.2 + 2.6 * columns, 5.2), dpi=90)
    grid = fig.add_gridspec(2, 1 + columns, width_ratios=[1.6] + [1] * columns)

    ax = fig.add_subplot(grid[:, 0])
    for t, line in sorted(by_size(rows).items()):
        sizes = sorted(line)
        for name, field, colour in IMPLEMENTATIONS:
            ax.plot(sizes, [line[s][field] for s in sizes], marker="o", color=colour,
                    linestyle="-" if t == 1 else "--",
                    label="%s, %d thread%s" % (name, t, "" if t == 1 else "s"))
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xlabel("elements (fouriertest, 1 x n x n)")
    ax.set_ylabel("ms per call (median)")
    ax.set_title("time against size")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7)

    for i, (entry, shape) in enumerate(shapes):
        ax = fig.add_subplot(grid[i % 2, 1 + i // 2])
        mine = sorted((r for r in threads_rows if (r["entry"], shape_text(r)) == (entry, shape)),
                      key=lambda r: r["threads"])
        ts = [r["threads"] for r in mine]
        for name, field, colour in IMPLEMENTATIONS:
            ax.plot(ts, [r[field] for r in mine], marker="o", color=colour, label=name)
        ax.set_xscale("log", base=2)
        ax.set_xticks(ts)
        ax.set_xticklabels([str(t) for t in ts], fontsize=7)
        ax.tick_params(axis="y", labelsize=7)
        ax.set_ylim(bottom=0)
        ax.set_title("%s %s" % (entry, shape), fontsize=8)
        ax.grid(True, alpha=0.3)
        if i % 2 == 1 or i == len(shapes) - 1:
            ax.set_xlabel("threads", fontsize=7)
        if i == 0:
            ax.set_ylabel("ms per call", fontsize=7)
            ax.legend(fontsize=6)
    fig.suptitle("zorvik against FFTW_MEASURE: medians of interleaved rounds, time against size "
                 "(left) and against threads (right)", fontsize=10)
    fig.tight_layout()
    fig.savefig(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", help="the file zorvik_bench --csv wrote")
    parser.add_argument("-o", "--output", default="speed.png", help="the PNG to write")
    args = parser.parse_args()
    rows = read_rows(args.csv)
    if not any(r["table"] == "threads" for r in rows):
        sys.exit("%s: no threads table (run the benchmark without --no-threads)" % args.csv)
    draw(rows, args.output)


if __name__ == "__main__":
    main()
