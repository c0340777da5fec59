"""The public names of zorvik and zorvik.fft: each module's __all__ is the
list below, dir() shows no other name without an underscore (no numpy,
ctypes, os or typing names brought in by an import), and docs/python.md
documents every one."""

import os
import re

import pytest

import zorvik
import zorvik.fft
from conftest import SOURCE_DIR, needs

PUBLIC = {
    "zorvik": [
        "Context", "Error", "fft", "fft2d", "fouriertest", "kernel", "library_path", "load",
        "save", "version", "__version__",
    ],
    "zorvik.fft": [
        "fft", "ifft", "fft2", "ifft2", "fftn", "ifftn", "rfft", "irfft", "rfft2", "irfft2",
        "rfftn", "irfftn", "hfft", "ihfft", "hfft2", "ihfft2", "hfftn", "ihfftn", "fftfreq",
        "rfftfreq", "fftshift", "ifftshift", "next_fast_len", "backend",
    ],
}
MODULES = {"zorvik": zorvik, "zorvik.fft": zorvik.fft}


@pytest.mark.parametrize("name", PUBLIC)
def test_all_and_dir_show_the_public_names_alone(name):
    module, public = MODULES[name], PUBLIC[name]
    assert sorted(module.__all__) == sorted(public)
    assert len(set(module.__all__)) == len(module.__all__)
    shown = {n for n in dir(module) if not n.startswith("_")}
    assert shown == {n for n in public if not n.startswith("_")}
    # Every name of __all__ is there: `from zorvik import *` takes them.
    assert all(hasattr(module, n) for n in module.__all__)


def test_docs_python_md_documents_every_public_name():
    with open(os.path.join(needs(SOURCE_DIR, "the source tree"), "docs", "python.md")) as f:
        text = f.read()
    for name, public in PUBLIC.items():
        for n in public:
            # `zorvik.NAME`, `zorvik.fft.NAME` or, in the list of zorvik.fft's
            # transforms, `NAME`: in backquotes, maybe called.
            written = rf"`({re.escape(name)}\.)?{re.escape(n)}[`(]"
            assert re.search(written, text), f"docs/python.md does not name {name}.{n}"
