"""The source package: `python3 -m build --sdist` makes it offline from a copy
of the tree, it holds every file the tree holds (so no room the build needs
can be left out of MANIFEST.in), its executable files start with #!, and
pip installs it into a fresh virtual environment, building the library
from it."""

import os
import re
import subprocess
import sys
import tarfile

import pytest

import zorvik
from conftest import SOURCE_DIR, needs
from test_pip_install import clean_environment, copy_tree, run

# Tracked, but for the repository and CI only.
NOT_SHIPPED = re.compile(r"\.ci/.*|\.git.*")


def tracked(source):
    """The files git tracks in the source tree, or None without git."""
    done = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
    if done.returncode != 0:
        return None
    return {name for name in done.stdout.decode().split("\0") if name}


def rooms(source):
    """The folders that the tree's CMakeLists.txt files add, relative to the top."""
    found = set()
    for top, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if d not in ("build", "venv", "dist") and not d.startswith(".")]
        if "CMakeLists.txt" in files:
            with open(os.path.join(top, "CMakeLists.txt")) as f:
                for name in re.findall(r"^\s*add_subdirectory\(\s*([\w/.-]+)", f.read(), re.M):
                    found.add(os.path.relpath(os.path.join(top, name), source))
    return found


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    source = needs(SOURCE_DIR, "the source tree")
    if subprocess.run([sys.executable, "-c", "import build"], capture_output=True).returncode:
        pytest.skip("no build module for this interpreter (Debian: python3-build)")
    work = tmp_path_factory.mktemp("sdist")
    tree = work / "source"
    copy_tree(source, tree)
    run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "-o", str(work / "dist"), "."],
        env=clean_environment(), cwd=tree)
    (tarball,) = (work / "dist").iterdir()
    assert tarball.name == f"zorvik-{zorvik.__version__}.tar.gz"
    with tarfile.open(tarball) as t:
        members = {
            m.name.split("/", 1)[1]: m for m in t.getmembers() if "/" in m.name and m.isfile()
        }
        heads = {name: t.extractfile(m).read(2) for name, m in members.items() if m.mode & 0o111}
    return source, tarball, members, heads


def test_the_source_package_holds_the_tree(sdist):
    source, _, members, heads = sdist
    missing = sorted(r for r in rooms(source) if f"{r}/CMakeLists.txt" not in members)
    assert not missing, f"MANIFEST.in leaves out the rooms {missing}"
    files = tracked(source)
    if files is None:
        pytest.skip("no git here to list the tree's files (the rooms are all there)")
    missing = sorted(f for f in files if not NOT_SHIPPED.fullmatch(f) and f not in members)
    assert not missing, f"MANIFEST.in leaves out {missing}"
    # Modes kept, and each executable runs by its own first line.
    assert heads, "no executable file in the source package"
    assert [name for name, head in heads.items() if head != b"#!"] == []


def test_pip_installs_the_source_package(sdist, tmp_path):
    _, tarball, _, _ = sdist
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
    python = str(venv / "bin" / "python")
    for module, package in [("pip", "python3-pip"), ("wheel", "python3-wheel")]:
        if subprocess.run([python, "-c", f"import {module}"], capture_output=True).returncode:
            pytest.skip(f"no {module} for this interpreter (Debian: {package})")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    env = clean_environment(CMAKE_BUILD_PARALLEL_LEVEL=jobs)
    run([python, "-m", "pip", "install", "--no-build-isolation", str(tarball)],
        env=env, cwd=tmp_path)
    check = "import zorvik; print(zorvik.__file__); print(zorvik.fft2d([[1.0, 2.0, 3.0]]).tolist())"
    where, result = run([python, "-c", check], env=env, cwd=tmp_path).stdout.splitlines()
    assert where.startswith(str(venv)) and result == "[[(2+0j), (4+0j), (3+0j)]]"
