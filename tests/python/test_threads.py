"""Several Python threads: sharing one context, each on its own, racing for
the default context and racing a close.  Every result has the bits of a
single-threaded run."""

import subprocess
import sys
import threading

import numpy as np
import pytest

import zorvik
from conftest import same_bits

rng = np.random.default_rng(7)
inputs = [rng.standard_normal((2, 32, 16)) for _ in range(6)]
complex_inputs = [a[0] + 1j * a[1] for a in inputs]
with zorvik.Context() as _alone:
    wanted = [_alone.fouriertest(a) for a in inputs]
    wanted_complex = [_alone.fft2d(z) for z in complex_inputs]


def run_threads(count, work):
    """Runs work(k) on count threads started together; returns their failures."""
    start = threading.Barrier(count)
    failures = []

    def body(k):
        start.wait()
        try:
            work(k)
        except BaseException as e:  # noqa: B036 - every failure must reach the test
            failures.append(repr(e))

    threads = [threading.Thread(target=body, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def check_calls(ctx, k, rounds=15):
    for r in range(rounds):
        i = (k + r) % len(inputs)
        out = np.empty_like(inputs[i])
        assert same_bits(ctx.fouriertest(inputs[i]), wanted[i])
        assert same_bits(ctx.fouriertest(inputs[i], out=out), wanted[i])
        assert same_bits(ctx.fft2d(complex_inputs[i]), wanted_complex[i])


def test_threads_sharing_one_context():
    with zorvik.Context() as ctx:
        assert run_threads(8, lambda k: check_calls(ctx, k)) == []


def test_threads_each_on_its_own_context():
    def work(k):
        with zorvik.Context() as ctx:
            check_calls(ctx, k)

    assert run_threads(8, work) == []


def test_threads_sharing_one_context_each_get_their_own_errors():
    # The library keeps an error text per thread; each failure's message
    # names the extent that thread passed.
    def work(k, ctx):
        for r in range(10):
            wide = 2**32 + 100 * k + r
            try:
                ctx.fft2d(np.empty((0, wide), np.complex128))
            except zorvik.Error as e:
                assert e.message == (
                    f"Entry point fft2D: dimension 1 of the argument is {wide}, which does not "
                    "fit in 32 bits."
                )
            else:
                raise AssertionError("no error")
            assert same_bits(ctx.fouriertest(inputs[k % 6]), wanted[k % 6])

    with zorvik.Context() as ctx:
        assert run_threads(8, lambda k: work(k, ctx)) == []
        assert zorvik._lib.zorvik_context_get_error(ctx._ctx) is None


def test_threads_sharing_the_default_context_made_on_first_use(monkeypatch):
    monkeypatch.setattr(zorvik, "_default", None)
    seen = []

    def work(k):
        check_calls(zorvik, k, rounds=5)
        seen.append(zorvik._default)

    assert run_threads(8, work) == []
    assert len(seen) == 8 and all(ctx is seen[0] for ctx in seen)
    seen[0].close()


def test_a_close_racing_calls_fails_them_cleanly():
    ctx = zorvik.Context()
    closed_seen = []

    def work(k):
        if k == 0:
            ctx.close()
            return
        while True:
            try:
                assert same_bits(ctx.fft2d(complex_inputs[k % 6]), wanted_complex[k % 6])
            except ValueError as e:
                assert "closed" in str(e)
                closed_seen.append(k)
                return

    assert run_threads(6, work) == []
    assert sorted(closed_seen) == [1, 2, 3, 4, 5]


@pytest.mark.parametrize("threads", [0, 2, 3, 8])
def test_worker_threads_give_the_bits_of_one_thread(threads):
    # Large enough that the passes go to the workers.
    x = rng.standard_normal((2, 128, 256))
    z = x[0] + 1j * x[1]
    with zorvik.Context() as one, zorvik.Context(threads=threads) as many:
        assert same_bits(many.fouriertest(x), one.fouriertest(x))
        assert same_bits(many.fft2d(z), one.fft2d(z))


def test_daemon_threads_in_a_call_at_interpreter_exit_print_nothing():
    # The default context is released at exit, after the call in progress;
    # a daemon thread's next call must not print a "closed" traceback.
    script = """
import threading, time
import numpy as np, zorvik
x = np.ones((1, 256, 256))
def work():
    while True:
        zorvik.fouriertest(x)
for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.1)
"""
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=120)
        assert (done.returncode, done.stderr) == (0, "")
