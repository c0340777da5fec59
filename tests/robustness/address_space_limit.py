"""The command line out of memory for real, under `ulimit -v`.

Usage: address_space_limit.py ZORVIK_EXE

A valid binary value of 64 MiB of elements needs the same again for each
buffer on the way: the reader's copy, the input handle, and the blocks of
the computation.  The program's own address space is measured first (while
it waits for input); each run then gets room for a whole number of buffers
and a half, so the first buffer that does not fit is known, and the program
must end with that buffer's message, status 1 and nothing on standard
output.
"""
import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cli_cases  # noqa: E402

ROWS, COLS = 2048, 4096
BUFFER = 8 * ROWS * COLS  # 64 MiB
VALUE = b"b\x02\x03 f64" + struct.pack("<qqq", 1, ROWS, COLS) + bytes(BUFFER)


def waiting_address_space():
    """Bytes of address space the program has mapped when it blocks on its
    input, before reading anything."""
    proc = subprocess.Popen([cli_cases.EXE, "-e", "fouriertest"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        status = "/proc/%d/status" % proc.pid
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with open(status) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            # Sleeping in a read once the dynamic loader is done.
            if fields["State"].strip().startswith("S") and os.path.basename(
                    os.readlink("/proc/%d/exe" % proc.pid)) == os.path.basename(cli_cases.EXE):
                return int(fields["VmSize"].split()[0]) * 1024
            time.sleep(0.05)
        raise AssertionError("the program never waited for its input")
    finally:
        proc.kill()
        proc.wait()


def run_limited(limit_bytes):
    script = 'ulimit -v %d && exec "$0" -e fouriertest' % (limit_bytes // 1024)
    proc = subprocess.run(["sh", "-c", script, cli_cases.EXE], input=VALUE, capture_output=True,
                          timeout=300)
    return proc.returncode, proc.stdout, proc.stderr.decode("latin-1")


def no_room(tag):
    return "%s: Cannot allocate %d bytes for %s in default space: out of memory.\n" % (
        cli_cases.EXE, BUFFER, tag)


class AddressSpaceLimit(unittest.TestCase):
    def test_first_buffer_that_does_not_fit_is_named(self):
        base = waiting_address_space()
        # Buffers in the order they are taken: the reader's, the input
        # handle's, then the computation's result, row results real and
        # imaginary.
        cases = [
            (0, "%s: binary-input: Failed to allocate array of size %d.\n" % (cli_cases.EXE, BUFFER)),
            (1, no_room("arr->mem")),
            (4, no_room("row_im")),
        ]
        for fitting, err in cases:
            with self.subTest(buffers_that_fit=fitting):
                status, out, got = run_limited(base + fitting * BUFFER + BUFFER // 2)
                self.assertEqual(got, err)
                self.assertEqual(out, b"")
                self.assertEqual(status, 1)


if __name__ == "__main__":
    cli_cases.main()
