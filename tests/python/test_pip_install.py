"""pip wheel builds the package with its library, offline, and the wheel
installed into a fresh virtual environment runs the README's example with
nothing of the build tree in reach.

The example is the ```python block that follows the line
<!-- example: installed package --> in README.md, and its output the
```text block after it."""

import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import zorvik
from conftest import SOURCE_DIR, needs

MARKER = "<!-- example: installed package -->"


def readme_example(source):
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    at = text.find(MARKER)
    assert at >= 0, f"README.md has no line {MARKER} before the example"
    found = re.compile(r"\s*```python\n(.*?)```\s*(?:Output:)?\s*```text\n(.*?)```", re.S).match(
        text, at + len(MARKER)
    )
    assert found, f"no ```python block and ```text block after {MARKER}"
    return found.group(1), found.group(2)


def clean_environment(**extra):
    """The environment without anything that points at the build tree or
    configures pip or Python from outside."""
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("PIP_", "PYTHON", "ZORVIK_")) and k != "LD_LIBRARY_PATH"
    }
    env.update(
        PIP_CONFIG_FILE=os.devnull,
        PIP_NO_CACHE_DIR="1",
        PIP_NO_INPUT="1",
        PIP_DISABLE_PIP_VERSION_CHECK="1",
        PYTHONNOUSERSITE="1",
        **extra,
    )
    return env


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args}:\n{done.stdout}\n{done.stderr}"
    return done


def test_the_wheel_carries_the_library_and_runs_the_readme_example(tmp_path):
    source = needs(SOURCE_DIR, "the source tree")
    code, output = readme_example(source)
    # A copy: pip builds in the tree it is given, and the tests of several
    # presets may run at once.
    tree = tmp_path / "source"
    shutil.copytree(
        source,
        tree,
        ignore=shutil.ignore_patterns(".git", "build", "__pycache__", "*.egg-info"),
        symlinks=True,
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
    # Debian's numpy, setuptools, wheel and pip, seen through the system
    # site directory: nothing is downloaded.
    for module, package in [("pip", "python3-pip"), ("wheel", "python3-wheel")]:
        if subprocess.run([python, "-c", f"import {module}"], capture_output=True).returncode:
            pytest.skip(f"no {module} for this interpreter (Debian: {package})")

    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    env = clean_environment(CMAKE_BUILD_PARALLEL_LEVEL=jobs)
    wheels = tmp_path / "wheels"
    run(
        [python, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps"]
        + ["-w", str(wheels), str(tree)],
        env=env,
        cwd=tmp_path,
    )
    (wheel,) = wheels.iterdir()
    # Tagged for this platform, not "any", and holding the library.
    version = re.escape(zorvik.__version__)
    assert re.fullmatch(rf"zorvik-{version}-py3-none-linux_\w+\.whl", wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        info = z.read(f"zorvik-{zorvik.__version__}.dist-info/WHEEL").decode()
    assert "zorvik/libzorvik.so.0" in names and "zorvik/py.typed" in names
    assert "Root-Is-Purelib: false" in info

    run([python, "-m", "pip", "install", "--no-index", str(wheel)], env=env, cwd=tmp_path)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    env = clean_environment()
    done = run([python, "-c", code], env=env, cwd=elsewhere)
    assert done.stdout == output
    where = run(
        [python, "-c", "import zorvik; print(zorvik.__file__); print(zorvik.library_path)"],
        env=env,
        cwd=elsewhere,
    ).stdout.splitlines()
    python_dir = f"python{sys.version_info[0]}.{sys.version_info[1]}"
    package = venv / "lib" / python_dir / "site-packages" / "zorvik"
    assert where == [str(package / "__init__.py"), str(package / "libzorvik.so.0")]


def test_a_checkout_built_once_builds_again_after_a_move(tmp_path):
    # The first build leaves its CMake cache under build/pip; in the moved
    # tree that cache names the old folders, which CMake refuses.
    source = needs(SOURCE_DIR, "the source tree")
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode:
        pytest.skip("no pip for this interpreter (Debian: python3-pip)")
    first, moved = tmp_path / "first", tmp_path / "moved"
    shutil.copytree(
        source,
        first,
        ignore=shutil.ignore_patterns(".git", "build", "__pycache__", "*.egg-info"),
        symlinks=True,
    )
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    env = clean_environment(CMAKE_BUILD_PARALLEL_LEVEL=jobs)
    wheel = [sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index"]
    wheel += ["--no-deps", "-w"]
    # Only the configuration of the first build matters: its compiler
    # launcher, false, stops it at the first file.
    stopped = subprocess.run(
        wheel + [str(tmp_path / "wheels1"), "."],
        env=dict(env, CMAKE_ARGS="-DCMAKE_CXX_COMPILER_LAUNCHER=false"),
        cwd=first,
        capture_output=True,
    )
    assert stopped.returncode != 0
    assert list((first / "build" / "pip").glob("*/libzorvik/CMakeCache.txt"))
    first.rename(moved)
    run(wheel + [str(tmp_path / "wheels2"), "."], env=env, cwd=moved)
    (built,) = (tmp_path / "wheels2").iterdir()
    with zipfile.ZipFile(built) as z:
        assert "zorvik/libzorvik.so.0" in z.namelist()
