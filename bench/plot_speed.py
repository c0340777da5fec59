"""Draws the benchmark's --csv as a picture: zorvik's time over FFTW's
with the same threads (below the line at 1.0 zorvik is faster), against
size, one line per thread count, from the threads table.

    build/release/bench/zorvik_bench --no-cli --csv bench/speed.csv
    python3 bench/plot_speed.py bench/speed.csv -o bench/speed.png

Needs matplotlib (Debian: python3-matplotlib, in scripts/install-deps bench; a
version manager's python3 may not see it, the distribution's does).  The
CSV has a line per row of the benchmark's tables: table (main, the
one-thread table, or threads), entry, d0, d1, d2, threads, zorvik_ms,
fftw_ms, and for the main table arithmetic_floor_ms and memory_floor_ms
(empty where there is none).  Only the threads table is drawn.
"""

import argparse
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

# One colour and one marker a thread count, so that the lines stay apart
# in grey too; counts past the list cycle through it.
STYLES = (("tab:blue", "o"), ("tab:orange", "s"), ("tab:green", "^"), ("tab:red", "D"),
          ("tab:purple", "v"), ("tab:brown", "P"))


def read_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        for k in ("d0", "d1", "d2", "threads"):
            r[k] = int(r[k])
        for k in ("zorvik_ms", "fftw_ms"):
            r[k] = float(r[k])
        r["ratio"] = r["zorvik_ms"] / r["fftw_ms"]
    return rows


def shape_text(r):
    return "%dx%dx%d" % (r["d0"], r["d1"], r["d2"])


def is_square_power_of_two(r):
    n = r["d1"]
    return r["d0"] == 1 and n == r["d2"] and n > 0 and n & (n - 1) == 0


def style(threads, counts):
    return STYLES[counts.index(threads) % len(STYLES)]


def draw_against_size(ax, rows, entry, counts):
    """One line per thread count over the single square matrices of entry."""
    lines = defaultdict(dict)
    for r in rows:
        if r["entry"] == entry and is_square_power_of_two(r):
            lines[r["threads"]][r["d1"]] = r["ratio"]
    sizes = sorted({n for line in lines.values() for n in line})
    for t in counts:
        if t not in lines:
            continue
        ns = sorted(lines[t])
        colour, marker = style(t, counts)
        ax.plot(ns, [lines[t][n] for n in ns], color=colour, marker=marker, markersize=6,
                linewidth=1.6, label="%d thread%s" % (t, "" if t == 1 else "s"))
    ax.set_xscale("log", base=2)
    ax.set_xticks(sizes)
    ax.set_xticklabels([str(n) for n in sizes])
    ax.set_xlabel("n (%s of one n x n matrix)" % entry)
    ax.set_title(entry)


def draw_other_shapes(ax, rows, counts):
    """The stacks and the lengths that are not powers of two, one place
    on the axis each, a marker per thread count."""
    shapes = []
    for r in rows:
        key = (r["entry"], shape_text(r))
        if not is_square_power_of_two(r) and key not in shapes:
            shapes.append(key)
    ratio = {(r["entry"], shape_text(r), r["threads"]): r["ratio"] for r in rows}
    for t in counts:
        xs = [i for i, (e, s) in enumerate(shapes) if (e, s, t) in ratio]
        if not xs:
            continue
        colour, marker = style(t, counts)
        # Markers alone: the shapes have no order that a line could follow.
        ax.plot(xs, [ratio[shapes[i] + (t,)] for i in xs], color=colour, marker=marker,
                markersize=8, linestyle="none", label="%d thread%s" % (t, "" if t == 1 else "s"))
    ax.set_xticks(range(len(shapes)))
    ax.set_xticklabels(["%s\n%s" % (s, e) for e, s in shapes])
    ax.set_xlim(-0.5, len(shapes) - 0.5)
    ax.set_xlabel("shape")
    ax.set_title("stacks, and a length of 1000")


def draw(rows, out):
    rows = [r for r in rows if r["table"] == "threads"]
    counts = sorted({r["threads"] for r in rows})
    panels = [("fouriertest", lambda ax: draw_against_size(ax, rows, "fouriertest", counts)),
              ("fft2D", lambda ax: draw_against_size(ax, rows, "fft2D", counts)),
              ("other", lambda ax: draw_other_shapes(ax, rows, counts))]
    plt.rcParams.update({"font.size": 11})
    fig, axes = plt.subplots(1, len(panels), figsize=(15, 5.4), dpi=100, sharey=True)
    top = max(1.2, max(r["ratio"] for r in rows) * 1.08)
    for ax, (_, paint) in zip(axes, panels):
        paint(ax)
        ax.axhline(1.0, color="black", linewidth=1.2)
        ax.set_ylim(0, top)
        ax.grid(True, alpha=0.3)
    axes[0].set_ylabel("zorvik time / FFTW_MEASURE time\n(same threads; below 1: zorvik faster)")
    axes[0].legend(loc="upper left")
    fig.suptitle("zorvik against FFTW_MEASURE with the same number of threads "
                 "(medians of interleaved rounds)")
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
