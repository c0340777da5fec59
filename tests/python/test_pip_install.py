"""pip install --no-build-isolation ./python, offline, into a virtual
environment that sees the system's numpy and setuptools."""

import os
import shutil
import subprocess
import sys

import pytest

import zorvik
from conftest import SOURCE_DIR, needs


def test_pip_installs_the_package_offline_into_a_venv(tmp_path):
    source = os.path.join(needs(SOURCE_DIR, "the source tree"), "python")
    # A copy, so that the build leaves nothing in the source tree.
    package = tmp_path / "python"
    shutil.copytree(
        source, package, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info")
    )
    venv = tmp_path / "venv"
    made = subprocess.run(
        [sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
        capture_output=True,
        text=True,
    )
    if made.returncode != 0:
        pytest.skip(f"no venv module: {made.stderr.strip()}")
    python = str(venv / "bin" / "python")
    if subprocess.run([python, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip("pip is not installed for this interpreter (Debian: python3-pip)")

    env = dict(
        os.environ, PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1"
    )
    env.pop("PYTHONPATH", None)
    done = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(package)],
        capture_output=True,
        text=True,
        env=env,
        cwd=tmp_path,
    )
    assert done.returncode == 0, done.stdout + done.stderr

    env["ZORVIK_LIBRARY"] = zorvik.library_path
    code = (
        "import zorvik, importlib.metadata as m; print(zorvik.__file__); "
        "print(m.version('zorvik'), zorvik.version()); print(zorvik.fft2d([[1.0, 2.0, 3.0]]).tolist())"
    )
    done = subprocess.run(
        [python, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path
    )
    assert done.returncode == 0, done.stderr
    where, versions, result = done.stdout.splitlines()
    assert where.startswith(str(venv)) and where.endswith(os.path.join("zorvik", "__init__.py"))
    assert versions == f"{zorvik.__version__} {zorvik.__version__}"
    assert result == "[[(2+0j), (4+0j), (3+0j)]]"
