"""The binary value format in numpy: zorvik.save and zorvik.load.

A value is the byte b"b", the version byte 2, the rank r as a signed byte,
the element type as 4 ASCII characters (" f64"), r little-endian int64
dimensions outermost first, then the elements row-major as little-endian
IEEE 754 doubles; nothing follows.  The command line writes a newline after
it, which is not part of the value.
"""

from __future__ import annotations

import os
import stat
import struct
from typing import BinaryIO, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._convert import real_array

PathOrFile = Union[str, bytes, os.PathLike, BinaryIO]

_MARKER = b"b"
_VERSION = 2
_F64 = b" f64"
# The other element types of the format, for the message that names them.
_OTHER_TYPES = {
    b"  i8": "i8",
    b" i16": "i16",
    b" i32": "i32",
    b" i64": "i64",
    b"  u8": "u8",
    b" u16": "u16",
    b" u32": "u32",
    b" u64": "u64",
    b" f32": "f32",
    b"bool": "bool",
}
# What the command line skips before the marker.
_BLANKS = b" \t\n\v\f\r"
# Elements are read in pieces of this many bytes from a stream whose length
# is not known, so that a header promising more than the stream holds costs
# no more memory than the stream does.
_PIECE = 1 << 24


def _is_path(file: object) -> bool:
    return isinstance(file, (str, bytes, os.PathLike))


def header(shape: Tuple[int, ...]) -> bytes:
    """The header of an f64 value of this shape."""
    return (
        _MARKER
        + struct.pack("<Bb", _VERSION, len(shape))
        + _F64
        + struct.pack(f"<{len(shape)}q", *shape)
    )


def save(file: PathOrFile, array: npt.ArrayLike) -> None:
    """Writes array to file in the binary value format, as float64.

    The bytes are exactly those ``zorvik -b`` prints for a value of that
    shape and those elements, without the newline it adds, and what
    ``zorvik -e fouriertest`` and ``zorvik-mpi -i`` read.  Both programs
    take rank 3, a stack of matrices ``(d0, d1, d2)``: save one matrix m as
    ``m[np.newaxis]``.  Other ranks are written with their own shape, which
    load reads back.

    file: a path or a binary file object with a write method; the value is
    written at the object's position.  A path gets the value in a
    temporary file beside it (".NAME.XXXXXXXX"), renamed over it once
    complete: a save that fails (a full disk, Ctrl-C) leaves the file that
    was there as it was, and no temporary file.  As the shell's ">" does,
    a symbolic link is written through (a dangling one makes its target),
    and a file that is replaced keeps its mode bits, and its owner and
    group where the caller may set them.  A device or a pipe, and a file
    the caller may write in a folder where he may not create one, are
    written in place, which a failure can leave partly written.
    array: converted as fouriertest converts its argument (real dtypes and
    Python real numbers to float64).

    Raises TypeError for complex input, a dtype that does not convert to
    float64, or an object array holding anything but real numbers (None,
    strings); OSError when the file cannot be opened or written.  Nothing
    is written when the array is refused.
    """
    a = real_array(array, "save")
    data = np.asarray(a, dtype="<f8", order="C")  # (ascontiguousarray makes rank 0 rank 1)
    head = header(data.shape)
    if _is_path(file):
        _save_path(os.fspath(file), head, data)
    else:
        _write(file, head, data)


def _save_path(path: Union[str, bytes], head: bytes, data: np.ndarray) -> None:
    target = os.path.realpath(os.fsdecode(path))  # its links followed, dangling ones too
    try:
        old: Optional[os.stat_result] = os.stat(target)
    except FileNotFoundError:
        old = None
    made = None
    if old is None or stat.S_ISREG(old.st_mode):
        made = _temporary_beside(target, path)
    if made is None:
        # No rename over a device or a pipe, and no room for a temporary
        # file: written in place, as open() writes, with its own errors.
        with open(path, "wb") as f:
            _write(f, head, data)
        return
    fd, temporary = made
    try:
        with os.fdopen(fd, "wb") as f:
            if old is not None:
                _keep_owner_and_mode(f.fileno(), old)
            _write(f, head, data)
            f.flush()
            # A disk that fills up may say so only now.
            os.fsync(f.fileno())
        os.replace(temporary, target)
    except BaseException:  # Ctrl-C included: the older file stays, alone
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _temporary_beside(target: str, shown: Union[str, bytes]) -> Optional[Tuple[int, str]]:
    """A new file beside target, (descriptor, path), with the mode a new
    file gets (0666 less the umask, the folder's default ACL); None when
    the caller may not make one there (or there is no such folder), for
    open() to say so or to write in place.  Any other failure (a full disk)
    is raised under the name shown: the older file stays."""
    folder, name = os.path.split(target)
    for _ in range(100):
        path = os.path.join(folder, f".{name}.{os.urandom(4).hex()}")
        try:
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), path
        except FileExistsError:
            continue
        except (PermissionError, FileNotFoundError, NotADirectoryError):
            return None
        except OSError as e:
            raise OSError(e.errno, e.strerror, shown) from None
    return None


def _keep_owner_and_mode(fd: int, old: os.stat_result) -> None:
    """What the replaced file had, as far as the caller may set it: the
    owner and group, then (a change of owner clears the set-ID bits) the
    mode bits."""
    for uid, gid in ((old.st_uid, old.st_gid), (-1, old.st_gid)):
        try:
            os.fchown(fd, uid, gid)
            break
        except OSError:
            continue
    os.fchmod(fd, stat.S_IMODE(old.st_mode))


def _write(f: BinaryIO, head: bytes, data: np.ndarray) -> None:
    for chunk in (memoryview(head), memoryview(data.reshape(-1)).cast("B")):
        done = 0
        # A raw (unbuffered) file object may take fewer bytes than offered.
        while done < len(chunk):
            n = f.write(chunk[done:])
            if n is None:
                raise OSError("zorvik.save: the file object took no bytes (non-blocking?)")
            done += n


def load(file: PathOrFile) -> npt.NDArray[np.float64]:
    """Reads one value in the binary value format as a float64 array.

    Reads what save writes and what ``zorvik -b`` and ``zorvik-mpi -o``
    write, with or without the newline the command line adds.  Blanks
    before the marker are skipped, as the command line skips them.  The
    result has the value's rank and shape (three dimensions for the
    programs' values) and native byte order.

    file: a path, or a binary file object with a read method.  From a file
    object exactly the value is read: nothing past its last element, so a
    following load reads the next value.  A path must hold one value and
    nothing after it but one optional newline.

    Raises ValueError, its text starting with "zorvik.load:" and saying
    what is wrong, for a file that is empty or ends inside the header or
    the elements (truncated), a bad header (no b"b" marker, a version
    other than 2, a negative rank, an unknown element type, a negative
    dimension, a shape whose element count does not fit in 64 bits, a
    shape numpy cannot hold: more dimensions than it has, a size past its
    index type), elements that are not f64, and a path with bytes after
    the value; OSError when the file cannot be opened or read.
    """
    if _is_path(file):
        with open(file, "rb") as f:
            return _read(f, whole=True)
    return _read(file, whole=False)


def _remaining(f: BinaryIO) -> Optional[int]:
    """The bytes from f's position to its end, when f can tell."""
    try:
        if not f.seekable():
            return None
        here = f.tell()
        end = f.seek(0, os.SEEK_END)
        f.seek(here)
    except (AttributeError, OSError, ValueError):
        return None
    return end - here


def _read(f: BinaryIO, whole: bool) -> npt.NDArray[np.float64]:
    """One value from f; whole: f holds that value and nothing else."""
    start = f.read(1)
    while start and start in _BLANKS:
        start = f.read(1)
    if not start:
        raise ValueError("zorvik.load: no value: the file is empty")
    if start != _MARKER:
        raise ValueError(f"zorvik.load: bad header: the value starts with {start!r}, not b'b'")
    fixed = _exactly(f, 6, "the header")
    version, rank = struct.unpack("<bb", fixed[:2])
    if version != _VERSION:
        raise ValueError(
            f"zorvik.load: bad header: the file uses version {version}; "
            f"only version {_VERSION} is understood"
        )
    if rank < 0:
        raise ValueError(f"zorvik.load: bad header: the rank is {rank}, which is negative")
    kind = fixed[2:6]
    if kind != _F64:
        if kind in _OTHER_TYPES:
            raise ValueError(
                f"zorvik.load: the elements are {_OTHER_TYPES[kind]}, not f64: "
                "only f64 values are read"
            )
        raise ValueError(f"zorvik.load: bad header: unknown element type {kind!r}")
    shape = struct.unpack(f"<{rank}q", _exactly(f, 8 * rank, "the dimensions"))
    for i, d in enumerate(shape):
        if d < 0:
            raise ValueError(f"zorvik.load: bad header: dimension {i} is {d}, which is negative")
    count = 0 if 0 in shape else int(np.prod(shape, dtype=object))
    want = 8 * count
    if want >= 1 << 63:
        raise ValueError(
            f"zorvik.load: bad header: the shape {shape} holds more bytes than fit in 64 bits"
        )
    try:
        # numpy's own limits: its number of dimensions, and a size past its
        # index type even of no element.
        empty = np.empty(shape if count == 0 else (0,) * rank, dtype="<f8")
    except ValueError as e:
        raise ValueError(f"zorvik.load: numpy cannot hold the shape {shape}: {e}") from None
    have = _remaining(f)
    if have is not None and have < want:
        raise ValueError(
            f"zorvik.load: truncated: the shape {shape} takes {want} bytes of elements; "
            f"the file holds {have}"
        )
    if count == 0:
        a = empty
    elif have is not None:
        a = np.empty(shape, dtype="<f8")
        _read_into(f, memoryview(a.reshape(-1)).cast("B"), shape)
    else:
        # A stream of unknown length: the memory grows with what arrives,
        # not with what the header promises.
        buf = bytearray()
        while len(buf) < want:
            piece = f.read(min(_PIECE, want - len(buf)))
            if not piece:
                raise _short(shape, want, len(buf))
            buf += piece
        a = np.frombuffer(buf, dtype="<f8").reshape(shape)
    if whole:
        rest = f.read(2)
        if rest not in (b"", b"\n"):
            raise ValueError(
                f"zorvik.load: the file's size does not match its header: more bytes follow "
                f"the {want} bytes of elements of shape {shape} than one newline"
            )
    return a.astype(np.float64, copy=False)


def _short(shape: Tuple[int, ...], want: int, got: int) -> ValueError:
    return ValueError(
        f"zorvik.load: truncated: the shape {shape} takes {want} bytes of elements; "
        f"the file ends after {got}"
    )


def _exactly(f: BinaryIO, n: int, what: str) -> bytes:
    data = f.read(n) if n else b""
    while len(data) < n:
        more = f.read(n - len(data))
        if not more:
            raise ValueError(f"zorvik.load: truncated: the file ends inside {what}")
        data += more
    return data


def _read_into(f: BinaryIO, dst: memoryview, shape: Tuple[int, ...]) -> None:
    done = 0
    readinto = getattr(f, "readinto", None)
    while done < len(dst):
        piece = dst[done : done + _PIECE]
        if readinto is not None:
            n = readinto(piece)
        else:
            data = f.read(len(piece))
            n = len(data)
            piece[:n] = data
        if not n:
            raise _short(shape, len(dst), done)
        done += n
