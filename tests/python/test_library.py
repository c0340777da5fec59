"""Where the package finds libzorvik.so: ZORVIK_LIBRARY, which overrides
the rest, then beside itself, then the system's search; and an ImportError
that names every place."""

import os
import shutil
import subprocess
import sys

import pytest

import zorvik
from zorvik import _library

LIBRARY = os.path.realpath(zorvik.library_path)


def test_nothing_found_names_every_place_it_looked(tmp_path):
    with pytest.raises(ImportError) as caught:
        _library.load(str(tmp_path), environ={}, system_names=["libzorvik-absent.so.0"])
    text = str(caught.value)
    assert f"{tmp_path}/{_library.SONAME} (beside the package): not there" in text
    assert f"{tmp_path}/libzorvik.so (beside the package): not there" in text
    assert "ZORVIK_LIBRARY: not set" in text
    assert "libzorvik-absent.so.0 (system search)" in text
    assert "set ZORVIK_LIBRARY" in text


def test_zorvik_library_overrides_the_library_beside_the_package(tmp_path):
    os.symlink("/nonexistent/libzorvik.so.0", tmp_path / _library.SONAME)
    lib, path = _library.load(str(tmp_path), environ={"ZORVIK_LIBRARY": LIBRARY})
    assert path == LIBRARY
    assert lib.zorvik_version().decode() == zorvik.version()


def test_the_library_beside_the_package_comes_before_the_system_search(tmp_path):
    os.symlink(LIBRARY, tmp_path / _library.SONAME)
    # An empty ZORVIK_LIBRARY is no override.
    lib, path = _library.load(str(tmp_path), environ={"ZORVIK_LIBRARY": ""}, system_names=[LIBRARY])
    assert path == str(tmp_path / _library.SONAME)


@pytest.mark.parametrize(
    "value, text",
    [
        ("/nonexistent/libzorvik.so", "cannot load /nonexistent/libzorvik.so (ZORVIK_LIBRARY)"),
        # Loads, but is not libzorvik.
        ("libm.so.6", "libm.so.6 (ZORVIK_LIBRARY) has no function zorvik_version"),
    ],
)
def test_a_named_library_that_does_not_serve_is_an_import_error(tmp_path, value, text):
    with pytest.raises(ImportError, match="zorvik: ") as caught:
        _library.load(str(tmp_path), environ={"ZORVIK_LIBRARY": value}, system_names=[LIBRARY])
    assert text in str(caught.value)


def run_import(package_parent, **env):
    environ = {
        k: v for k, v in os.environ.items() if k not in ("ZORVIK_LIBRARY", "LD_LIBRARY_PATH")
    }
    environ.update(env, PYTHONPATH=str(package_parent))
    code = "import zorvik; print(zorvik.library_path); print(zorvik.fouriertest([[1.0, 2.0], [3.0, 4.0]]).tolist())"
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environ)


def copy_of_the_package(tmp_path):
    shutil.copytree(
        os.path.dirname(zorvik.__file__),
        tmp_path / "zorvik",
        ignore=shutil.ignore_patterns("__pycache__", "*.so*"),
    )
    return tmp_path


def test_the_system_search_follows_ld_library_path(tmp_path):
    parent = copy_of_the_package(tmp_path)
    done = run_import(parent, LD_LIBRARY_PATH=os.path.dirname(LIBRARY))
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{_library.SONAME}\n[[4.0, 8.0], [12.0, 16.0]]\n"


def test_importing_without_a_usable_library_raises_import_error(tmp_path):
    parent = copy_of_the_package(tmp_path)
    done = run_import(parent, ZORVIK_LIBRARY=str(tmp_path / "missing.so"))
    assert done.returncode == 1
    assert f"ImportError: zorvik: cannot load {tmp_path}/missing.so (ZORVIK_LIBRARY)" in done.stderr
