"""A KeyboardInterrupt at any point of a call leaves no library memory
behind: a timer raises it in the main thread at many moments of a large
call, and after each the context's accounting (its memory log) is back to
0 bytes and the process's resident memory stays bounded."""

import os
import re
import signal
import time
import traceback

import numpy as np
import pytest

import zorvik

PACKAGE_DIR = os.path.dirname(zorvik.__file__)
rng = np.random.default_rng(5)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def interrupted(call, delay):
    """call() with a KeyboardInterrupt raised delay seconds in; the
    exception, or None when the call ended first."""

    def raise_interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, raise_interrupt)
    try:
        try:
            signal.setitimer(signal.ITIMER_REAL, delay)
            call()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except KeyboardInterrupt as e:
        return e
    finally:
        signal.signal(signal.SIGALRM, previous)
    return None


def landing(e):
    """The package's source line where the interrupt was raised, if there."""
    frames = traceback.extract_tb(e.__traceback__)
    frames = [f for f in frames if f.filename.startswith(PACKAGE_DIR)]
    return frames[-1].line if frames else None


# Handles of 4 MiB (x) and 2 MiB (each matrix of z), in calls of some
# 40 ms.  Few rows: the memory log of a call has a few lines per row.
x = rng.standard_normal((1, 1, 2**19))
z = rng.standard_normal((4, 1, 2**17)) + 1j * rng.standard_normal((4, 1, 2**17))


@pytest.mark.parametrize(
    "name, call",
    [
        ("fouriertest", lambda ctx: ctx.fouriertest(x)),
        ("fft2d of a stack", lambda ctx: ctx.fft2d(z)),
    ],
)
def test_an_interrupt_at_any_moment_leaves_nothing_allocated(name, call, capfd):
    with zorvik.Context(debugging=True) as ctx:
        want = call(ctx)  # the block caches fill
        took = []
        for _ in range(3):
            start = time.perf_counter()
            call(ctx)
            took.append(time.perf_counter() - start)
        took = sorted(took)[1]
        capfd.readouterr()
        baseline = resident_bytes()
        landed = set()
        highest = 0
        # Spaced geometrically: making the argument takes a small part of
        # the call, at its start.
        for delay in np.geomspace(took / 2000, took * 1.1, 80):
            e = interrupted(lambda: call(ctx), delay)
            if e is not None:
                landed.add(landing(e))
            figures = re.findall(r"allocated: (\d+) bytes", capfd.readouterr().err)
            held = figures[-1] if figures else "0"
            assert held == "0", f"{name}, {delay * 1e3:.2f} ms in: {held} bytes held"
            highest = max(highest, resident_bytes() - baseline)
        # Every handle was released and the context still computes.
        assert np.array_equal(call(ctx), want, equal_nan=True)
    # The sweep reached the moment at which a call holding handles in
    # Python would lose one: right after the library call returned.
    assert any(line and "lib.zorvik_entry_" in line for line in landed), landed
    # One lost handle is 2 or 4 MiB; the sweep makes 80 chances.
    assert highest < 32 << 20, f"resident memory grew by {highest >> 20} MiB"

