"""The command line out of memory: under `ulimit -v`, and with one heap
request refused at a time.

Usage: out_of_memory.py ZORVIK_EXE REFUSE_REQUEST_LIBRARY [unittest args]

Under the limit: a valid binary value of 64 MiB of elements needs the same again for each
buffer on the way: the reader's copy, the input handle, and the blocks of
the computation.  The program's own address space is measured first (while
it waits for input); each run then gets room for a whole number of buffers
and a half, so the first buffer that does not fit is known, and the program
must end with that buffer's message, status 1 and nothing on standard
output.

One request refused: refuse_request.c, preloaded, refuses heap request n
of the whole process (the program's, the library's, and those of the C
and C++ libraries for them).  Each scenario's requests are counted first;
then every one of them is refused in turn.  The program must end without
a signal, either with status 1, a message about memory on standard error
and nothing on standard output, or, when the C or C++ library itself got
around the refusal (a stdio buffer, the emergency pool of exceptions),
with exactly the output of a run without refusal.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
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


PRELOAD = None  # the refuse_request library, from the command line

SMALL = [[[1.0, 2.0], [3.0, 4.0]]]
SMALL_TEXT = b"[[[1.0, 2.0], [3.0, 4.0]]]"
SMALL_BINARY = cli_cases.binary([1, 2, 2], [1.0, 2.0, 3.0, 4.0])
SMALL_OUT = b"[[[4.000000f64, 8.000000f64], [12.000000f64, 16.000000f64]]]\n"
# Objects whose own fallbacks may get around a refusal: the C and C++
# runtimes, and libzorvik, whose passes go around a refused scratch by
# taking the vectors one at a time (with the same bits).  The program is
# not among them: every refusal there is a failure.
RUNTIME_LIBRARIES = re.compile(r"/(libc|libstdc\+\+|ld-linux[^/]*|libzorvik)\.so[^/]*$")
ABOUT_MEMORY = re.compile(r"allocate|memory", re.IGNORECASE)


def run_refusing(args, stdin, refused, report):
    """Runs the program with request `refused` refused (-1: none).
    Returns (status, stdout, stderr, refusal), refusal being (bytes,
    object) or None, and the number of requests the process made."""
    env = dict(os.environ, LD_PRELOAD=PRELOAD, REFUSE_REPORT=report)
    if refused >= 0:
        env["REFUSE_REQUEST"] = str(refused)
    proc = subprocess.run([cli_cases.EXE] + args, input=stdin, capture_output=True, env=env,
                          timeout=60)
    refusal, count = None, None
    with open(report) as f:
        for line in f:
            words = line.split()
            if words[0] == "refused":
                refusal = (int(words[2]), words[3])
            elif words[0] == "requests":
                count = int(words[1])
    return proc.returncode, proc.stdout, proc.stderr.decode("latin-1"), refusal, count


class RefusedRequests(unittest.TestCase):
    def check_every_refusal(self, args, stdin, out, err="", status=0):
        """Counts the scenario's requests, then refuses each in turn."""
        with tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "report")
            args = [a.replace("{tmp}", tmp) for a in args]
            got = run_refusing(args, stdin, -1, report)
            self.assertEqual(got[:4], (status, out, err.replace("{prog}", cli_cases.EXE), None))
            count = got[4]
            self.assertGreater(count, 5)
            failed = absorbed = 0
            for n in range(count + 1):
                with self.subTest(refused_request=n):
                    code, got_out, got_err, refusal, _ = run_refusing(args, stdin, n, report)
                    if n == count:
                        # One past the last: nothing is refused, so the
                        # count was complete.
                        self.assertIsNone(refusal)
                        self.assertEqual((code, got_out), (status, out))
                        continue
                    self.assertIsNotNone(refusal)
                    self.assertIn(code, (0, 1), "ended by a signal or an odd status")
                    if code == 1 and (status == 0 or got_err != err.replace("{prog}",
                                                                            cli_cases.EXE)):
                        failed += 1
                        self.assertEqual(got_out, b"")
                        self.assertTrue(got_err.startswith(cli_cases.EXE + ": "), got_err)
                        self.assertTrue(got_err.endswith("\n"), got_err)
                        self.assertRegex(got_err, ABOUT_MEMORY)
                    else:
                        absorbed += 1
                        self.assertEqual((code, got_out, got_err),
                                         (status, out, err.replace("{prog}", cli_cases.EXE)))
                        self.assertRegex(refusal[1], RUNTIME_LIBRARIES,
                                         "a refusal in the program went unreported")
            # Most requests are the program's and the library's own.
            self.assertGreater(failed, absorbed)

    def test_text_input(self):
        self.check_every_refusal(FT, SMALL_TEXT, SMALL_OUT)

    def test_binary_input_binary_output(self):
        self.check_every_refusal(FT + ["-b"], SMALL_BINARY, cli_cases.binary(
            [1, 2, 2], [4.0, 8.0, 12.0, 16.0]) + b"\n")

    def test_runs_and_runtime_file(self):
        self.check_every_refusal(FT + ["-r", "2", "-t", "{tmp}/times"], SMALL_TEXT, SMALL_OUT)

    def test_refused_inputs(self):
        # The refusal may take the message's own memory; then the message
        # about memory replaces the reader's.
        self.check_every_refusal(FT, b"[[[1.5f32]]]", b"", cli_cases.BAD_TEXT, 1)
        self.check_every_refusal(FT, cli_cases.binary([1, 1, 1], [1.0], version=1), b"",
                                 "{prog}: binary-input: File uses version 1, but I only "
                                 "understand version 2.\n", 1)


FT = cli_cases.FT


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: %s ZORVIK_EXE REFUSE_REQUEST_LIBRARY [unittest args]" % sys.argv[0])
    PRELOAD = os.path.abspath(sys.argv.pop(2))
    cli_cases.main()
