"""The README's Python set-up, run as it stands there in a copy of the tree,
with a version manager's python3 first on PATH where the machine has one:
the venv it makes builds the package offline, and every Python block of the
README, run with the venv's interpreter from the top of the tree, prints
what the README says.  Then the wheel: tagged for the platform, its library
stripped, its description naming what that library links; installed into
a second venv, it runs the README's first example with nothing of the tree
in reach.

The set-up is the ```sh block after <!-- example: python set-up --> in
README.md; the first example the ```python block after <!-- example:
installed package -->, with its output in the ```text block after it."""

import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import zorvik
from conftest import EXECUTABLE, SOURCE_DIR, needs
from test_readme import examples

# What every C++ program on Linux links; anything else the description names.
RUNTIME = {"libc", "libm", "libstdc++", "libgcc_s", "ld-linux-x86-64", "ld-linux-aarch64"}


def block_after(text, marker, language, output=False):
    """The ```language block after the line marker, and with output=True
    the ```text block that follows it."""
    at = text.find(marker)
    assert at >= 0, f"README.md has no line {marker}"
    pattern = rf"\s*```{language}\n(.*?)```"
    if output:
        pattern += r"\s*(?:Output:)?\s*```text\n(.*?)```"
    found = re.compile(pattern, re.S).match(text, at + len(marker))
    assert found, f"no ```{language} block after {marker}"
    return found.groups() if output else found.group(1)


def readme():
    with open(os.path.join(needs(SOURCE_DIR, "the source tree"), "README.md")) as f:
        return f.read()


def clean_environment(**extra):
    """The environment without anything that points at the build tree or
    configures pip or Python from outside; pip stays offline."""
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("PIP_", "PYTHON", "ZORVIK_", "VIRTUAL_ENV"))
        and k != "LD_LIBRARY_PATH"
    }
    env.update(
        PIP_CONFIG_FILE=os.devnull,
        PIP_NO_CACHE_DIR="1",
        PIP_NO_INDEX="1",
        PIP_NO_INPUT="1",
        PIP_DISABLE_PIP_VERSION_CHECK="1",
        PYTHONNOUSERSITE="1",
        **extra,
    )
    return env


def version_manager_path(path):
    """PATH with a version manager's python3 first, where there is one:
    pyenv's shims, else the first python3 on PATH that is not the
    distribution's."""
    dirs = path.split(os.pathsep)
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    candidates = [os.path.join(root, "shims")] + dirs
    for d in candidates:
        python3 = os.path.join(d, "python3")
        if os.access(python3, os.X_OK) and not os.path.realpath(python3).startswith("/usr/"):
            return os.pathsep.join([d] + [x for x in dirs if x != d]), python3
    return path, None


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args}:\n{done.stdout}\n{done.stderr}"
    return done


def copy_tree(source, tree):
    # pip builds in the tree it is given, and the tests of several presets
    # may run at once.
    shutil.copytree(
        source,
        tree,
        ignore=shutil.ignore_patterns(".git", "build", "venv", "dist", "__pycache__", "*.egg-info"),
        symlinks=True,
    )


def elf_facts(path):
    """(section names, NEEDED libraries) of an ELF file, as readelf lists them."""
    readelf = shutil.which("readelf")
    assert readelf, "no readelf (Debian: binutils)"
    sections = run([readelf, "-SW", path]).stdout
    dynamic = run([readelf, "-dW", path]).stdout
    return (
        set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", sections, re.M)),
        re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic),
    )


def test_the_readme_set_up_builds_the_package_and_its_examples_run(tmp_path):
    source = needs(SOURCE_DIR, "the source tree")
    exe = needs(EXECUTABLE, "the command line")
    text = readme()
    block = block_after(text, "<!-- example: python set-up -->", "sh")
    setup = [line.split("#")[0].strip() for line in block.splitlines()]
    # The packages are the machine's business; the rest runs as written.
    assert setup[0] == "scripts/install-deps python", setup
    setup = setup[1:]
    assert any(" -m venv " in line for line in setup), setup
    assert any("pip install" in line for line in setup), setup

    tree = tmp_path / "source"
    copy_tree(source, tree)
    path, manager = version_manager_path(os.environ.get("PATH", ""))
    print("first python3 on PATH:", manager or "the distribution's")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    env = clean_environment(PATH=path, CMAKE_BUILD_PARALLEL_LEVEL=jobs)
    if manager:
        # The case the README guards against: that python3 cannot set up.
        first = run(["sh", "-c", "command -v python3"], env=env).stdout.strip()
        assert os.path.dirname(first) == path.split(os.pathsep)[0], first
    for line in setup:
        run(["sh", "-c", line], env=env, cwd=tree)

    # The program the README's first command builds, where it builds it.
    (tree / "build" / "release").mkdir(parents=True, exist_ok=True)
    os.symlink(exe, tree / "build" / "release" / "zorvik")
    python = str(tree / "venv" / "bin" / "python")
    where = run([python, "-c", "import zorvik; print(zorvik.__file__)"], env=env, cwd=tree)
    assert where.stdout.startswith(str(tree / "venv")), where.stdout
    for code, output in examples([str(tree / "README.md")]):
        done = subprocess.run(
            [python, "-c", code], capture_output=True, text=True, env=env, cwd=tree
        )
        assert done.returncode == 0, f"{code}\n{done.stderr}"
        assert done.stdout == output, code

    # The wheel, from the same tree and venv (the library's build is reused).
    wheels = tmp_path / "wheels"
    run([python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", str(wheels), "."],
        env=env, cwd=tree)
    (wheel,) = wheels.iterdir()
    version = re.escape(zorvik.__version__)
    assert re.fullmatch(rf"zorvik-{version}-py3-none-linux_\w+\.whl", wheel.name), wheel.name
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        info = z.read(f"zorvik-{zorvik.__version__}.dist-info/WHEEL").decode()
        metadata = z.read(f"zorvik-{zorvik.__version__}.dist-info/METADATA").decode()
        library = tmp_path / "libzorvik.so.0"
        library.write_bytes(z.read("zorvik/libzorvik.so.0"))
    assert "zorvik/py.typed" in names and "Root-Is-Purelib: false" in info
    sections, needed = elf_facts(library)
    assert not {".symtab", ".debug_info", ".debug_line"} & sections, sorted(sections)
    summary = re.search(r"^Summary: (.*)$", metadata, re.M).group(1)
    linked = {re.sub(r"\.so.*", "", n) for n in needed} - RUNTIME
    # MPFR brings GMP, which the library does not name itself.
    for lib in linked | {"libgmp"}:
        assert lib in summary, f"the wheel's description does not name {lib}: {summary}"

    # Installed alone into a fresh venv, the wheel runs the first example.
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
    wheel_python = str(venv / "bin" / "python")
    if subprocess.run([wheel_python, "-c", "import pip"], capture_output=True).returncode:
        pytest.skip("no pip for this interpreter (Debian: python3-pip)")
    run([wheel_python, "-m", "pip", "install", "--no-deps", str(wheel)], env=env, cwd=tmp_path)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    code, output = block_after(text, "<!-- example: installed package -->", "python", output=True)
    done = run([wheel_python, "-c", code], env=env, cwd=elsewhere)
    assert done.stdout == output
    where = run(
        [wheel_python, "-c", "import zorvik; print(zorvik.__file__); print(zorvik.library_path)"],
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
