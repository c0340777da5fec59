"""Builds libzorvik.so with CMake, the library alone, and puts it inside the
package, so that the wheel carries it and `import zorvik` needs nothing
else.  The metadata is in pyproject.toml.

CMAKE_ARGS adds options to the configuration (a compiler, a launcher);
CMAKE_GENERATOR and CMAKE_BUILD_PARALLEL_LEVEL are CMake's own.
"""

import os
import shlex
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1: the wheel package's
    from wheel.bdist_wheel import bdist_wheel

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))


def _major():
    about = {}
    with open(os.path.join(SOURCE_DIR, "python", "zorvik", "_version.py")) as f:
        exec(f.read(), about)
    return about["__version__"].split(".")[0]


def _strip(build_dir):
    """The strip program of the CMake build's toolchain, else the one on PATH."""
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_STRIP:") and line.split("=", 1)[1].strip():
                return line.split("=", 1)[1].strip()
    strip = shutil.which("strip")
    if strip is None:
        raise SystemExit("zorvik: building the package needs strip (Debian: binutils)")
    return strip


def _drop_foreign_cache(build_dir):
    """Empties build_dir when its CMake cache was made for other folders (a
    checkout moved or copied after a build), which CMake refuses to reuse;
    a cache of this source and this build folder is kept, and so is an
    incremental build."""
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.exists(cache):
        return
    wanted = {
        "CMAKE_HOME_DIRECTORY": os.path.realpath(SOURCE_DIR),
        "CMAKE_CACHEFILE_DIR": os.path.realpath(build_dir),
    }
    found = {}
    with open(cache, encoding="utf-8", errors="replace") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            key = name.split(":")[0]
            if key in wanted:
                found[key] = os.path.realpath(value)
    if found != wanted:
        shutil.rmtree(build_dir)


class build_py_with_library(build_py):
    """build_py, then libzorvik.so built into the package as its soname."""

    def run(self):
        super().run()
        cmake = shutil.which("cmake")
        if cmake is None:
            raise SystemExit("zorvik: building the package needs CMake 3.25 or later on PATH")
        build_dir = os.path.join(self.get_finalized_command("build").build_temp, "libzorvik")
        _drop_foreign_cache(build_dir)
        configure = [
            cmake,
            "-S",
            SOURCE_DIR,
            "-B",
            build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DZORVIK_BUILD_TESTS=OFF",
            "-DZORVIK_BUILD_BENCH=OFF",
            "-DZORVIK_WITH_MPI=OFF",
            "-DZORVIK_INSTALL_PYTHON=OFF",
        ]
        fresh = not os.path.exists(os.path.join(build_dir, "CMakeCache.txt"))
        if fresh and "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", build_dir, "--target", "zorvik"], check=True)
        # The file the soname names, copied (a wheel holds no links) to
        # where the package looks first, without its symbol table and
        # debugging sections (1.03 MB with them).
        soname = "libzorvik.so." + _major()
        target = os.path.join(self.build_lib, "zorvik", soname)
        shutil.copyfile(os.path.join(build_dir, soname), target)
        os.chmod(target, 0o755)
        subprocess.run([_strip(build_dir), "--strip-unneeded", target], check=True)


class with_library(Distribution):
    """A distribution that holds compiled code: the package installs into
    the platform's library directory and its wheel is for this platform."""

    def has_ext_modules(self):
        return True


class platform_wheel(bdist_wheel):
    """The package reaches its library through ctypes, not Python's C
    interface, so any Python 3 of the platform can use the wheel."""

    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


setup(
    distclass=with_library,
    cmdclass={"build_py": build_py_with_library, "bdist_wheel": platform_wheel},
    # Apart from build/<preset> and the library-only build/lib of the
    # C interface's notes (docs/c-api.md), which setuptools' own build/lib would collide with.
    options={"build": {"build_base": os.path.join("build", "pip")}},
)
