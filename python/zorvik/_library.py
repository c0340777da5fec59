"""Finding libzorvik.so and declaring the part of its C interface the package calls."""

import ctypes
import ctypes.util
import os

from ._version import __version__

_MAJOR = __version__.split(".")[0]
SONAME = "libzorvik.so." + _MAJOR
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

_p = ctypes.c_void_p
_i64 = ctypes.c_int64

# Every function the package calls, with its result and argument types.
# Handles and contexts are plain addresses: ctypes never builds a record.
PROTOTYPES = {
    "zorvik_version": (ctypes.c_char_p, []),
    "zorvik_kernel": (ctypes.c_char_p, []),
    "zorvik_kernel_error": (ctypes.c_char_p, []),
    "zorvik_context_config_new": (_p, []),
    "zorvik_context_config_free": (None, [_p]),
    "zorvik_context_new": (_p, [_p]),
    "zorvik_context_free": (None, [_p]),
    # The text is malloc'd and ours once handed out: c_void_p, so that it
    # can be freed after it is read.
    "zorvik_context_get_error": (_p, [_p]),
    "zorvik_debugging_report": (None, [_p]),
    # The entries on the package's arrays, one call each: ctx, out, in,
    # then the extents.
    "zorvik_entry_fouriertest_buffers": (ctypes.c_int, [_p, _p, _p, _i64, _i64, _i64]),
    "zorvik_entry_fft2D_buffers": (ctypes.c_int, [_p, _p, _p, _i64, _i64]),
}


def _declare(lib, where):
    for name, (restype, argtypes) in PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise ImportError(
                f"zorvik: the library {where} has no function {name}: it is not libzorvik "
                f"{_MAJOR}.x, or older than this package ({__version__})"
            ) from None
        function.restype = restype
        function.argtypes = argtypes
    found = lib.zorvik_version().decode("ascii", "replace")
    if found.split(".")[0] != _MAJOR:
        raise ImportError(
            f"zorvik: the library {where} is version {found}; this package ({__version__}) "
            f"needs {_MAJOR}.x"
        )
    return lib


def _open(path, where):
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise ImportError(f"zorvik: cannot load {path} ({where}): {e}") from None
    return _declare(lib, f"{path} ({where})")


def load(package_dir=PACKAGE_DIR, environ=os.environ, system_names=None):
    """The loaded library and the place it came from.

    The path in ZORVIK_LIBRARY, when set, overrides the rest; then the
    library beside the package (where the wheel puts it and cmake --install
    links it), then the system's search (LD_LIBRARY_PATH, the ldconfig
    cache).  A library that is found but does not load, or is not a
    compatible libzorvik, is an ImportError at once: a named file is never
    passed over for another one.
    """
    looked = []
    path = environ.get("ZORVIK_LIBRARY")
    if path:
        return _open(path, "ZORVIK_LIBRARY"), path
    looked.append("ZORVIK_LIBRARY: not set")
    for name in (SONAME, "libzorvik.so"):
        path = os.path.join(package_dir, name)
        if os.path.exists(path):
            return _open(path, "beside the package"), path
        looked.append(f"{path} (beside the package): not there")
    if system_names is None:
        system_names = [SONAME]
        found = ctypes.util.find_library("zorvik")
        if found and found != SONAME:
            system_names.append(found)
    for name in system_names:
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            looked.append(f"{name} (system search): {e}")
            continue
        return _declare(lib, f"{name} (system search)"), name
    raise ImportError(
        "zorvik: cannot find libzorvik.so; looked at\n  "
        + "\n  ".join(looked)
        + "\nInstall zorvik with pip or cmake --install, or set ZORVIK_LIBRARY to the "
        "library's path."
    )


def c_free():
    """The C library's free, which releases the error texts the library hands out."""
    free = ctypes.CDLL(None).free
    free.restype = None
    free.argtypes = [_p]
    return free
