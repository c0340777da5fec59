"""os.fork() with contexts in use: a lock held by another thread would stay
held in the child, where that thread does not exist.  The library waits for
its own calls in progress; the package's locks, held across a sequence of
calls, are taken here before the fork (so it waits for those sequences) and
released after it on both sides."""

from __future__ import annotations

import os
import threading

from ._context import contexts

# Taken first by every forking thread, so two forks never take the
# contexts' locks in different orders; also the lock under which the
# module functions make their default context.
default_lock = threading.Lock()

# The contexts are held too: one collected meanwhile would wait for its own
# lock in its finalizer.
_held_for_fork: list = []


def _before_fork() -> None:
    default_lock.acquire()
    # A context made while this waits is taken on the next round.
    while True:
        new = [c for c in list(contexts) if all(c is not h for h in _held_for_fork)]
        if not new:
            break
        for c in new:
            c._lock.acquire()
            _held_for_fork.append(c)


def _after_fork() -> None:
    while _held_for_fork:
        _held_for_fork.pop()._lock.release()
    default_lock.release()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(
        before=_before_fork, after_in_parent=_after_fork, after_in_child=_after_fork
    )
