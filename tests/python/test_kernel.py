"""zorvik.kernel() and ZORVIK_KERNEL, in child interpreters: the kernel
names the variable gives, and the Error for one that cannot run."""

import os
import subprocess
import sys

import pytest

import zorvik

SCRIPT = """
import zorvik
try:
    print(zorvik.kernel())
    zorvik.Context()
except zorvik.Error as e:
    print("Error:", e.message)
"""


def child(value):
    environ = dict(os.environ)
    environ.pop("ZORVIK_KERNEL", None)
    if value is not None:
        environ["ZORVIK_KERNEL"] = value
    result = subprocess.run([sys.executable, "-c", SCRIPT], env=environ, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_the_default_is_the_widest_kernel_here():
    default = child(None)
    assert default in ("avx512\n", "avx2\n", "portable\n")
    assert child("") == default
    # Widest: every kernel narrower than the default runs here too.
    order = ["avx512", "avx2", "portable"]
    for name in order[order.index(default.strip()):]:
        assert child(name) == name + "\n"


@pytest.mark.parametrize("name", ["portable", "avx2", "avx512"])
def test_the_variable_names_the_kernel(name):
    out = child(name)
    # A kernel this CPU lacks is the library's Error, with its reason.
    assert out in (name + "\n", f"Error: ZORVIK_KERNEL={name}: this CPU has no "
                   + ("AVX2" if name == "avx2" else "AVX-512F") + "\n"), out
    if name == "portable":
        assert out == "portable\n"


def test_an_unknown_kernel_is_an_error():
    assert child("fast") == "Error: ZORVIK_KERNEL=fast: no such kernel (portable, avx2 or avx512)\n"
    # The reason survives a long value, which is cut instead.
    assert child("f" * 300) == (
        "Error: ZORVIK_KERNEL=" + "f" * 64 + "... (300 bytes): no such kernel (portable, avx2 or "
        "avx512)\n"
    )


CONTEXT_SCRIPT = """
import sys
import numpy as np, zorvik
x = np.random.default_rng(3).standard_normal((2, 16, 32))
want = zorvik.Context(kernel="portable").fouriertest(x)
for name in sys.argv[1:]:
    try:
        with zorvik.Context(kernel=name) as ctx:
            print(name, np.array_equal(ctx.fouriertest(x), want, equal_nan=True))
    except ValueError as e:
        print(name, "ValueError:", e)
"""


def test_a_context_takes_its_kernel_ahead_of_the_variable():
    # The variable names a kernel no context can run; a context that names
    # its own is made all the same, and every kernel it runs gives the
    # portable kernel's bits.
    environ = dict(os.environ, ZORVIK_KERNEL="fast")
    names = ["portable", "avx2", "avx512", "fast"]
    result = subprocess.run([sys.executable, "-c", CONTEXT_SCRIPT] + names, env=environ,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "portable True"
    for name, line in zip(names[1:3], lines[1:3]):
        assert line in (f"{name} True", f"{name} ValueError: kernel='{name}' is no kernel of the "
                        "library that this CPU runs"), line
    assert lines[3] == "fast ValueError: kernel='fast' is no kernel of the library that this CPU runs"


@pytest.mark.parametrize("bad", [1, b"avx2", ["portable"]])
def test_a_kernel_that_is_not_a_str_is_a_type_error(bad):
    with pytest.raises(TypeError, match="kernel must be a str or None"):
        zorvik.Context(kernel=bad)


def test_kernel_none_is_the_default():
    with zorvik.Context(kernel=None) as ctx:
        assert ctx.fouriertest([[1.0, 2.0], [3.0, 4.0]]).tolist() == [[4.0, 8.0], [12.0, 16.0]]
