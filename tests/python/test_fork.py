"""os.fork() with contexts in use: the child computes on the contexts it
inherited (worker threads of the parent's included) and closes them; a
fork while another thread is inside a call waits for that call, and the
child goes on with the same context.  Every child reports through its exit
status and is waited for a bounded time."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import zorvik
from conftest import same_bits

if not hasattr(os, "fork"):
    pytest.skip("no os.fork here", allow_module_level=True)

CHILD_SECONDS = 60

rng = np.random.default_rng(19)
small = rng.standard_normal((2, 64, 32))
with zorvik.Context() as _alone:
    small_wanted = _alone.fouriertest(small)


def child_status(body):
    """Runs body() in a child of os.fork(): its exit status, 0 when body
    returns true; a child still running after CHILD_SECONDS is killed and
    fails the test."""
    pid = os.fork()
    if pid == 0:
        status = 2
        try:
            signal.alarm(CHILD_SECONDS)
            status = 0 if body() else 1
        finally:
            os._exit(status)
    deadline = time.monotonic() + CHILD_SECONDS + 10
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail(f"the child did not end within {CHILD_SECONDS + 10} s")


def test_a_child_computes_on_inherited_contexts_and_closes_them():
    ctx = zorvik.Context(threads=4)
    # The parent's workers exist now, and the default context too.
    assert same_bits(ctx.fouriertest(small), small_wanted)
    assert same_bits(zorvik.fouriertest(small), small_wanted)

    def child():
        ok = same_bits(ctx.fouriertest(small), small_wanted)
        ok = ok and same_bits(zorvik.fouriertest(small), small_wanted)
        ctx.close()
        return ok and ctx.closed

    assert child_status(child) == 0
    # A child that only closes what it inherited.
    assert child_status(lambda: ctx.close() or True) == 0
    assert same_bits(ctx.fouriertest(small), small_wanted)
    ctx.close()


def test_a_fork_during_a_call_waits_for_it():
    big = rng.standard_normal((8, 512, 512))
    with zorvik.Context(threads=2) as ctx:
        started = time.monotonic()
        wanted = ctx.fouriertest(big)
        seconds = time.monotonic() - started
        inside = threading.Event()
        results = []

        def call():
            inside.set()
            results.append(ctx.fouriertest(big))

        caller = threading.Thread(target=call)
        caller.start()
        inside.wait()
        # Well inside the call, which takes some `seconds` on its own.
        time.sleep(seconds / 4)

        def child():
            ok = same_bits(ctx.fouriertest(small), small_wanted)
            ctx.close()
            return ok

        status = child_status(child)
        caller.join()
        assert status == 0
        assert same_bits(results[0], wanted)
