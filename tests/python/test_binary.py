"""zorvik.save and zorvik.load: the bytes of the command line's binary
format, round trips through it, and every kind of bad file refused with
what is wrong and without reading past the value."""

import errno
import io
import os
import pathlib
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import zorvik
from conftest import EXECUTABLE, binary_value, needs, same_bits

rng = np.random.default_rng(31)


def saved(x):
    f = io.BytesIO()
    zorvik.save(f, x)
    return f.getvalue()


def cli(value):
    exe = needs(EXECUTABLE, "the command line")
    return subprocess.run(
        [exe, "-e", "fouriertest", "-b"], input=value, capture_output=True, check=True
    ).stdout


def values(shape):
    x = rng.standard_normal(shape)
    flat = x.reshape(-1)
    specials = [np.inf, -np.inf, np.nan, -0.0, 5e-324]
    flat[: min(flat.size, 5)] = specials[: min(flat.size, 5)]
    return x


@pytest.mark.parametrize(
    "shape",
    [(1, 1, 1), (0, 3, 4), (2, 0, 5), (3, 4, 0), (0, 0, 0), (1, 4, 4), (3, 5, 6), (2, 1, 7)],
)
def test_save_and_load_speak_the_command_lines_bytes(shape, tmp_path):
    x = values(shape)
    value = saved(x)
    # The test's own writer, and the layout: 31 header bytes, 8 per element.
    assert value == binary_value(x) and len(value) == 31 + 8 * x.size
    printed = cli(value)
    y = zorvik.fouriertest(x)
    assert printed == saved(y) + b"\n"
    # Read back from a file object, with and without the newline, and from a path.
    assert same_bits(zorvik.load(io.BytesIO(printed)), y)
    (tmp_path / "with").write_bytes(printed)
    (tmp_path / "without").write_bytes(printed[:-1])
    for path in (tmp_path / "with", str(tmp_path / "without")):
        got = zorvik.load(path)
        assert got.dtype == np.float64 and got.shape == shape and same_bits(got, y)


def test_the_one_element_value_is_the_documented_39_bytes():
    assert saved([[[1.0]]]) == bytes.fromhex(
        "62 02 03 20 66 36 34" + " 01 00 00 00 00 00 00 00" * 3 + " 00 00 00 00 00 00 f0 3f"
    )


@pytest.mark.parametrize("shape", [(), (5,), (3, 4), (2, 1, 3, 2), (1, 0, 2, 2, 1)])
def test_other_ranks_round_trip_with_their_own_header(shape):
    x = values(shape)
    value = saved(x)
    assert value[2] == len(shape) and len(value) == 7 + 8 * len(shape) + 8 * x.size
    assert same_bits(zorvik.load(io.BytesIO(value)), x)


def test_save_converts_like_fouriertest(tmp_path):
    x = np.arange(24).reshape(2, 3, 4)
    want = saved(x.astype(np.float64))
    for same in (x.tolist(), x.astype(">i4"), np.asfortranarray(x), x.astype(np.float32)):
        assert saved(same) == want
    # A path: the file is created or truncated.
    path = tmp_path / "x.bin"
    path.write_bytes(b"older and longer" * 100)
    zorvik.save(path, x)
    assert path.read_bytes() == want


def test_a_file_object_gets_the_value_at_its_position_and_gives_back_exactly_it(tmp_path):
    a, b = values((1, 2, 3)), values((2, 2, 2))
    path = tmp_path / "two.bin"
    # Unbuffered: a raw file may take fewer bytes than offered per write.
    with open(path, "wb", buffering=0) as f:
        f.write(b"  \n")
        zorvik.save(f, a)
        f.write(b"\n")
        zorvik.save(f, b)
        f.write(b"\nrest")
    with open(path, "rb") as f:
        # Blanks before a value are skipped, as the command line skips them.
        assert same_bits(zorvik.load(f), a)
        assert same_bits(zorvik.load(f), b)
        assert f.read() == b"\nrest"


class Pipe(io.RawIOBase):
    """A stream that cannot seek and hands out at most 5 bytes per read."""

    def __init__(self, data):
        self.data = memoryview(data)

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), 5, len(self.data))
        b[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


def test_a_stream_that_cannot_seek_is_read_piece_by_piece():
    x = values((2, 3, 4))
    pipe = Pipe(saved(x) + b"\nnext")
    assert same_bits(zorvik.load(pipe), x)
    assert pipe.read() == b"\nnext"


def header(dims, kind=b" f64", version=2, rank=None):
    rank = len(dims) if rank is None else rank
    return b"b" + struct.pack("<bb", version, rank) + kind + struct.pack(f"<{len(dims)}q", *dims)


ones = np.ones(4).tobytes()
bad_files = {
    "empty": (b"", "no value: the file is empty"),
    "blanks only": (b" \n\t", "no value: the file is empty"),
    "text": (b"[[1.0]]", "bad header: the value starts with b'['"),
    "marker only": (b"b", "truncated: the file ends inside the header"),
    "short type": (b"b\x02\x03 f6", "truncated: the file ends inside the header"),
    "version 1": (header([1, 1, 1], version=1) + ones, "version 1; only version 2"),
    "version 255": (header([1, 1, 1], version=-1) + ones, "version -1; only version 2"),
    "negative rank": (header([], rank=-3), "bad header: the rank is -3"),
    "i32 elements": (header([1, 2, 2], b" i32") + bytes(16), "the elements are i32, not f64"),
    "bool elements": (header([1, 1, 1], b"bool") + b"\x01", "the elements are bool, not f64"),
    "unknown type": (header([1, 1, 1], b"f64 ") + ones[:8], "unknown element type b'f64 '"),
    "one dimension of three": (header([2], rank=3), "truncated: the file ends inside the dim"),
    "half a dimension": (header([2, 2], rank=3)[:-4], "truncated: the file ends inside the dim"),
    "negative dimension": (header([1, -2, -3]), "dimension 1 is -2, which is negative"),
    "too many bytes": (header([2**31, 2**31, 2]), "holds more bytes than fit in 64 bits"),
    "3 of 4 elements": (header([2, 2, 1]) + ones[:24], "the shape (2, 2, 1) takes 32 bytes"),
    "half an element": (header([1, 1, 1]) + ones[:4], "the shape (1, 1, 1) takes 8 bytes"),
    # Promises 8 TiB: refused without allocating it.
    "huge promise": (header([1, 2**20, 2**20]) + ones, "takes 8796093022208 bytes"),
    # Shapes numpy cannot make, even of no element.
    "more dimensions than numpy's": (header([1] * 65) + ones[:8], "numpy cannot hold the shape"),
    "empty, past numpy's sizes": (header([0, 2**62, 2**62]), "numpy cannot hold the shape"),
}
# Bytes after the value: only a path knows where its file ends.
one, two = saved(np.ones((1, 1, 1))), saved(np.ones((1, 1, 2)))
bad_paths = {
    "two newlines": (two, b"\n\n"),
    "an element too many": (two, ones[:8]),
    "two values": (one, one),
}


@pytest.mark.parametrize("name", bad_files)
@pytest.mark.parametrize("reader", ["path", "file object", "pipe"])
def test_a_bad_file_is_a_value_error_saying_what_is_wrong(name, reader, tmp_path):
    data, text = bad_files[name]
    if reader == "path":
        (tmp_path / "bad").write_bytes(data)
        source = tmp_path / "bad"
    else:
        source = io.BytesIO(data) if reader == "file object" else Pipe(data)
    with pytest.raises(ValueError) as caught:
        zorvik.load(source)
    assert str(caught.value).startswith("zorvik.load: ") and text in str(caught.value)


@pytest.mark.parametrize("name", bad_paths)
def test_a_path_with_bytes_after_the_value_is_a_value_error(name, tmp_path):
    value, extra = bad_paths[name]
    (tmp_path / "bad").write_bytes(value + extra)
    with pytest.raises(ValueError, match="size does not match its header"):
        zorvik.load(tmp_path / "bad")
    # From a file object the value is read and the rest left.
    f = io.BytesIO(value + extra)
    zorvik.load(f)
    assert f.read() == extra


def test_a_truncated_stream_reports_what_arrived():
    with pytest.raises(ValueError, match=r"takes 32 bytes of elements; the file ends after 24"):
        zorvik.load(Pipe(header([2, 2, 1]) + ones[:24]))
    with pytest.raises(ValueError, match=r"takes 32 bytes of elements; the file holds 24"):
        zorvik.load(io.BytesIO(header([2, 2, 1]) + ones[:24]))


@pytest.mark.parametrize(
    "x, text",
    [
        (np.ones((1, 2, 2), np.complex128), "drop the imaginary parts"),
        ([[[1.0, None]]], "holds None"),
        (np.array([[["1.5"]]], dtype=object), "holds '1.5'"),
        (np.array([[["a"]]]), "cannot convert an array of <U1"),
    ],
)
def test_save_refuses_what_is_not_real_and_writes_nothing(x, text, tmp_path):
    path = tmp_path / "x.bin"
    with pytest.raises(TypeError, match=text):
        zorvik.save(path, x)
    assert not os.path.exists(path)


# zorvik.save to a path: a temporary file beside the target, renamed over
# it once whole, so that a failed save leaves the older file as it was.

def needs_root():
    if os.geteuid() != 0:
        pytest.skip("needs root (a mount namespace, files of other users)")


def in_namespace(tmp_path, script, options):
    """Runs the Python script with a tmpfs mounted on tmp_path/disk with
    these options, in a mount namespace of its own (gone with it)."""
    needs_root()
    disk = tmp_path / "disk"
    disk.mkdir()
    mount = 'mount -t tmpfs -o %s tmpfs "$1"' % options
    namespace = ["unshare", "-m", "--propagation", "private", "sh", "-c"]
    probe = subprocess.run(namespace + [mount, "sh", str(disk)], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip(f"no mount namespace with a tmpfs here: {probe.stderr.strip()}")
    return subprocess.run(
        namespace + [mount + ' && exec "$2" -c "$3" "$1"', "sh", str(disk), sys.executable, script],
        capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("options", [
    "size=64k",  # 1 MiB of elements on a 64 KiB disk
    "size=4m,nr_inodes=2",  # no inode for the temporary file
])
def test_a_save_that_fails_leaves_the_older_file_whole_and_nothing_else(tmp_path, options):
    done = in_namespace(tmp_path, """
import errno, os, sys
import numpy as np, zorvik
disk = sys.argv[1]
path = os.path.join(disk, "x.bin")
with open(path, "wb") as f:
    f.write(b"the older file")
try:
    zorvik.save(path, np.ones((1, 256, 512)))
except OSError as e:
    assert e.errno == errno.ENOSPC, e
else:
    raise AssertionError("the save did not fail")
with open(path, "rb") as f:
    assert f.read() == b"the older file"
assert os.listdir(disk) == ["x.bin"], os.listdir(disk)
print("checked")
""", options)
    assert (done.returncode, done.stdout, done.stderr) == (0, "checked\n", "")


def test_an_interrupted_save_leaves_the_older_file_whole_and_nothing_else(tmp_path, monkeypatch):
    path = tmp_path / "x.bin"
    path.write_bytes(b"the older file")
    real_write = zorvik._binary._write

    def interrupted(f, head, data):
        f.write(head)  # part of the value, then Ctrl-C
        raise KeyboardInterrupt

    monkeypatch.setattr(zorvik._binary, "_write", interrupted)
    with pytest.raises(KeyboardInterrupt):
        zorvik.save(path, np.ones((1, 4, 4)))
    assert path.read_bytes() == b"the older file" and os.listdir(tmp_path) == ["x.bin"]
    monkeypatch.setattr(zorvik._binary, "_write", real_write)
    zorvik.save(path, np.ones((1, 4, 4)))
    assert path.read_bytes() == saved(np.ones((1, 4, 4)))


def test_a_replaced_file_keeps_its_links_mode_owner_and_group(tmp_path):
    x = np.ones((1, 2, 2))
    # A link, dangling or not, is written through, as the shell's > would.
    os.symlink("made", tmp_path / "dangling")
    zorvik.save(tmp_path / "dangling", x)
    assert os.readlink(tmp_path / "dangling") == "made"
    assert (tmp_path / "made").read_bytes() == saved(x)
    assert stat.S_IMODE(os.stat(tmp_path / "made").st_mode) == 0o666 & ~current_umask()
    # Every mode bit the owner may set, the special ones included.
    for mode in (0o640, 0o755, 0o4755, 0o2775, 0o1777):
        os.chmod(tmp_path / "made", mode)
        zorvik.save(tmp_path / "dangling", x)
        assert stat.S_IMODE(os.stat(tmp_path / "made").st_mode) == mode, oct(mode)
    assert sorted(os.listdir(tmp_path)) == ["dangling", "made"]
    if os.geteuid() == 0:
        os.chown(tmp_path / "made", 65534, 65534)
        os.chmod(tmp_path / "made", 0o6755)
        zorvik.save(tmp_path / "made", x)
        st = os.stat(tmp_path / "made")
        assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (65534, 65534, 0o6755)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.fixture
def shared_folder():
    """A folder of root's, 0755, that other users reach (pytest's own are
    root's alone)."""
    needs_root()
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    yield pathlib.Path(folder)
    shutil.rmtree(folder)


def test_a_file_one_may_write_in_a_folder_one_may_not_is_written_in_place(shared_folder):
    # As > would: the folder takes no temporary file, the file is written.
    folder = shared_folder
    path = folder / "x.bin"
    path.write_bytes(b"the older file")
    os.chown(path, 65534, 65534)
    script = "import sys, numpy as np, zorvik; zorvik.save(sys.argv[1], np.ones((1, 2, 2)))"
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, timeout=120, user=65534, group=65534)
    assert (done.returncode, done.stderr) == (0, "")
    assert path.read_bytes() == saved(np.ones((1, 2, 2))) and os.listdir(folder) == ["x.bin"]
    # Where neither works, the error names the file.
    os.chmod(path, 0o444)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, timeout=120, user=65534, group=65534)
    assert done.returncode == 1 and f"Permission denied: '{path}'" in done.stderr
