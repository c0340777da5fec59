"""zorvik.save and zorvik.load: the bytes of the command line's binary
format, round trips through it, and every kind of bad file refused with
what is wrong and without reading past the value."""

import io
import os
import struct
import subprocess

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
