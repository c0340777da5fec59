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
