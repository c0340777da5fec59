"""zorvik-mpi against the command line, under mpiexec with a given number of
ranks.

    run_mpi_cli.py ZORVIK ZORVIK_MPI RANKS MPIEXEC [MPIEXEC_FLAGS...] [-- unittest args]

Every file zorvik-mpi writes must be byte for byte what `zorvik -e
fouriertest -b` prints for the same input, less the newline after it; every
damaged header gets the command line's binary-reader message; every other
failure one message on standard error and status 1 (255 for a missing
option argument), with nothing written.  MPIEXEC_FLAGS must keep mpiexec's
own notices off standard error (Open MPI: -q), which is compared exactly.
"""
import errno
import os
import random
import re
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cli_cases  # noqa: E402
import mpi_jobs  # noqa: E402  (beside this script)

ZORVIK = ZORVIK_MPI = None
RANKS = 1
MPIEXEC = []  # the launcher and its flags, without the rank count
FT = ["-e", "fouriertest"]


def zorvik(args, stdin):
    """The command line's (status, stdout, stderr), without AddressSanitizer's
    notes on the allocations it refuses."""
    proc = subprocess.run([ZORVIK] + args, input=stdin, capture_output=True, timeout=120)
    err = cli_cases.SANITIZER_NOTE.sub("", proc.stderr.decode("latin-1"))
    return proc.returncode, proc.stdout, err


def zorvik_mpi(args, cwd, limits=""):
    """Runs zorvik-mpi on RANKS ranks, each behind the shell commands
    `limits` (ulimit ...); (status, stdout, stderr), the status being the
    one every rank ended with (the test fails when they differ)."""
    return mpi_jobs.run_job(MPIEXEC, RANKS, ZORVIK_MPI, args, cwd, shell=limits)[:3]


def values(count, seed):
    """Doubles with every mantissa bit in use, and a few specials."""
    rng = random.Random(seed)
    v = [rng.uniform(-4.0, 4.0) for _ in range(count)]
    for k, special in enumerate([float("inf"), -0.0, float("nan"), 5e-324]):
        if k * 37 + 3 < count and count > 16:
            v[k * 37 + 3] = special
    return v


def binary_message(text):
    """The command line's message for a value its binary reader refused, as
    zorvik-mpi must print it behind its own name."""
    return text.replace(ZORVIK + ": ", "{prog}: ", 1)


class Work(mpi_jobs.Scratch):
    def run_mpi(self, args, limits=""):
        return zorvik_mpi(args, self.path, limits)

    def expect_failure(self, args, err, status=1, absent="out"):
        got_status, out, got_err = self.run_mpi(args)
        self.assertEqual(got_err, err.replace("{prog}", ZORVIK_MPI).replace("{dir}", self.path))
        self.assertEqual(out, b"")
        self.assertEqual(got_status, status)
        if absent:
            self.assertFalse(self.exists(absent), "a failed run wrote " + absent)


class Files(Work):
    SHAPES = [(1, 1, 1), (2, 3, 5), (1, 7, 13), (3, 5, 9), (1, 64, 64), (1, 1000, 24),
              (2, 1, 9), (1, 2, 40), (1, 40, 2), (0, 4, 8), (2, 0, 5), (3, 4, 0)]

    def same_as_zorvik(self, data, args=(), name="in", zorvik_args=()):
        status, ref, err = zorvik(FT + ["-b"] + list(zorvik_args), data)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(ref[-1:], b"\n")
        self.write(name, data)
        status, out, err = self.run_mpi(FT + ["-i", name, "-o", "out"] + list(args))
        self.assertEqual((status, out, err), (0, b"", ""))
        self.assertEqual(self.read("out"), ref[:-1])

    def test_each_file_is_the_binary_output_less_its_newline(self):
        for k, shape in enumerate(self.SHAPES):
            with self.subTest(shape=shape):
                n = shape[0] * shape[1] * shape[2]
                self.same_as_zorvik(cli_cases.binary(shape, values(n, k)))

    def test_blanks_before_the_marker_and_bytes_after_the_value_are_accepted(self):
        value = cli_cases.binary((2, 3, 5), values(30, 7))
        for name, data in {"blanks": b" \t\n\r\v\f" * 3 + value,
                           "many blanks": b" " * 70000 + value,
                           "a newline after": value + b"\n",
                           "bytes after": value + b"\x00" * 17}.items():
            with self.subTest(name):
                self.same_as_zorvik(data)

    def test_runs_write_one_line_each_and_the_same_result(self):
        self.same_as_zorvik(cli_cases.binary((1, 9, 12), values(108, 3)),
                            ["-r", "3", "-t", "times"])
        lines = self.read("times").decode()
        self.assertRegex(lines, r"\A(-?[0-9]+\n){3}\Z")

    def test_threads_and_twiddles_reach_every_rank(self):
        # Rows long enough that each rank's passes go to its workers.
        value = cli_cases.binary((1, 512, 512), values(512 * 512, 11))
        for threads in ("0", "3"):
            with self.subTest(threads=threads):
                self.same_as_zorvik(value, ["--threads", threads])
        self.same_as_zorvik(value, ["--twiddles", "exact", "--threads", "2"],
                            zorvik_args=["--twiddles", "exact"])

    def test_shared_memory_gives_the_same_files(self):
        # Several runs: the later ones find the first one's shared slabs.
        for shape in ((1, 130, 200), (3, 7, 33)):
            with self.subTest(shape=shape):
                value = cli_cases.binary(shape, values(shape[0] * shape[1] * shape[2], 13))
                self.same_as_zorvik(value, ["--share-memory", "-r", "2"])
        value = cli_cases.binary((1, 256, 256), values(256 * 256, 17))
        self.same_as_zorvik(value, ["--share-memory", "--threads", "3"])

    def test_a_longer_output_file_is_cut_and_names_of_one_letter_work(self):
        self.write("o", b"x" * 10000)
        value = cli_cases.binary((1, 4, 4), values(16, 5))
        self.write("i", value)
        status, out, err = self.run_mpi(FT + ["-i", "i", "-o", "o"])
        self.assertEqual((status, out, err), (0, b"", ""))
        self.assertEqual(self.read("o"), zorvik(FT + ["-b"], value)[1][:-1])

    def test_the_output_may_replace_the_input(self):
        value = cli_cases.binary((2, 6, 3), values(36, 9))
        self.write("same", value)
        status, out, err = self.run_mpi(FT + ["-i", "same", "-o", "same"])
        self.assertEqual((status, out, err), (0, b"", ""))
        self.assertEqual(self.read("same"), zorvik(FT + ["-b"], value)[1][:-1])


    def test_help_is_printed_once_and_nothing_runs(self):
        # Words after --help are not looked at, the input is not opened.
        status, out, err = self.run_mpi(FT + ["-i", "absent", "-o", "out", "--help", "-x"])
        self.assertEqual((status, err), (0, ""))
        text = out.decode()
        self.assertTrue(text.startswith("Usage: %s -e fouriertest -i INPUT -o OUTPUT" % ZORVIK_MPI),
                        text[:200])
        self.assertEqual(text.count("Usage:"), 1)
        for option in ("--entry-point", "--input", "--output", "--runs", "--write-runtime-to",
                       "--threads", "--twiddles", "--share-memory", "--help", "--version"):
            self.assertIn(option, text)
        self.assertFalse(self.exists("out"))

    def test_version_prints_the_lines_of_zorvik_once(self):
        status, lines, err = zorvik(["--version"], b"")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(lines.startswith(b"zorvik "), lines)
        for args in (["--version"], FT + ["-i", "absent", "-o", "out", "--vers", "-x"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_mpi(args), (0, lines, ""))
        self.assertFalse(self.exists("out"))


class RuntimeFile(Work):
    """-t as for zorvik: rank 0 writes one line per timed run, flushed as
    it is written, and a line that does not arrive fails the run."""

    VALUE = cli_cases.binary((1, 128, 128), values(128 * 128, 21))

    def test_the_lines_are_in_the_file_after_each_run(self):
        # The file is a pipe: its reader takes the first line while the
        # runs go on, and closes its end.  Rank 0's next line then fails
        # (SIGPIPE ignored: EPIPE), and the job stops with the result
        # unwritten.  Lines held back until the end would instead reach the
        # reader after the last run (200 lines fit in any stdio buffer),
        # and the job would succeed.  A run of this size takes milliseconds,
        # ample time for the reader to close.
        self.write("in", cli_cases.binary((1, 512, 512), raw=bytes(8 * 512 * 512)))
        times = os.path.join(self.path, "times")
        os.mkfifo(times)
        first = []

        def take_one_line():
            with open(times, "rb") as pipe:
                first.append(pipe.readline())

        reader = threading.Thread(target=take_one_line)
        reader.start()
        try:
            status, out, err = self.run_mpi(FT + ["-i", "in", "-o", "out", "-r", "200",
                                                  "-t", times], limits="trap '' PIPE; ")
        finally:
            if reader.is_alive():  # the program never opened the pipe
                os.close(os.open(times, os.O_WRONLY | os.O_NONBLOCK))
            reader.join()
        self.assertRegex(first[0].decode(), r"\A-?[0-9]+\n\Z")
        self.assertEqual((status, out, err), (1, b"", "%s: Cannot write to %s: %s\n"
                                              % (ZORVIK_MPI, times, os.strerror(errno.EPIPE))))
        self.assertFalse(self.exists("out"))

    def test_a_full_disk_fails_the_run_before_the_result_is_written(self):
        self.write("in", self.VALUE)
        self.expect_failure(FT + ["-i", "in", "-o", "out", "-r", "2", "-t", "/dev/full"],
                            "{prog}: Cannot write to /dev/full: %s\n" % os.strerror(errno.ENOSPC))


def damaged_values():
    """Every header truncation of a small value, a few into its elements,
    and two bit flips of every header byte: {name: bytes}."""
    value = cli_cases.binary((2, 2, 1), [1.0, 2.0, 3.0, 4.0])
    cases = {}
    for length in list(range(32)) + [39, 62]:
        cases["cut to %d bytes" % length] = value[:length]
    for at in range(31):
        for bit in sorted({at % 8, 7}):
            flipped = bytearray(value)
            flipped[at] ^= 1 << bit
            cases["byte %d bit %d flipped" % (at, bit)] = bytes(flipped)
    return cases


# The line before the message on an unknown option.
USAGE = ("Usage: {prog}: [-e/--entry-point NAME] [-i/--input FILE] [-o/--output FILE] "
         "[-r/--runs INT] [-t/--write-runtime-to FILE] [--threads N] [--twiddles exact|libm] "
         "[--share-memory] [--help] [--version]\n")


class Refusals(Work):
    TEXT = ("{prog}: Cannot read {dir}/in: zorvik-mpi reads values in the binary format only, "
            "and this one is text (its first non-blank byte is not \"b\").\n")
    BLANK = ("{prog}: Cannot read {dir}/in: zorvik-mpi reads values in the binary format only, "
             "and this file is empty or blank.\n")

    def expected_for(self, data):
        """What zorvik-mpi must say about `data`, from what zorvik says.  It
        never holds the whole array, so where zorvik cannot allocate one
        that the file is too short for, it names the short file instead."""
        status, out, err = zorvik(FT + ["-b"], data)
        if status == 0:
            return None, out[:-1]
        if err == cli_cases.BAD_TEXT.replace("{prog}", ZORVIK):
            return (self.BLANK if data.strip(b" \t\n\r\v\f") == b"" else self.TEXT), None
        big = re.fullmatch(re.escape(ZORVIK) + r": binary-input: Failed to allocate array of size "
                           r"([0-9]+)\.\n", err)
        if big:
            n = int(big.group(1)) // 8
            got = max(0, len(data) - 31) // 8
            return ("{prog}: binary-input: tried to read %d elements of an array, but only got "
                    "%d elements.\n" % (n, got)), None
        return binary_message(err), None

    def test_damaged_headers_get_the_binary_readers_messages(self):
        # Spread over the four rank counts, each run takes every fourth.
        for k, (name, data) in enumerate(sorted(damaged_values().items())):
            if k % 4 != RANKS - 1:
                continue
            with self.subTest(name):
                err, out = self.expected_for(data)
                self.write("in", data)
                if out is not None:
                    status, stdout, stderr = self.run_mpi(FT + ["-i", "in", "-o", "out"])
                    self.assertEqual((status, stdout, stderr), (0, b"", ""))
                    self.assertEqual(self.read("out"), out)
                else:
                    self.expect_failure(FT + ["-i", self.path + "/in", "-o", "out"], err)

    def test_bad_files_and_arguments(self):
        good = cli_cases.binary((1, 2, 2), [1.0, 2.0, 3.0, 4.0])
        huge = cli_cases.binary((1, 1 << 32, 0))
        negative = cli_cases.binary((-1, -2, 1), raw=b"\x00" * 16)
        cases = {
            # name: (input bytes or None, arguments, stderr, status)
            "missing input": (None, FT + ["-i", "{dir}/in", "-o", "out"],
                              "{prog}: Cannot open {dir}/in: No such file or directory\n", 1),
            "input is a folder": ("folder", FT + ["-i", "{dir}", "-o", "out"],
                                  "{prog}: Cannot read {dir}: Is a directory\n", 1),
            "text input": (b"[[[1.0, 2.0]]]", FT + ["-i", "{dir}/in", "-o", "out"],
                           self.TEXT, 1),
            "empty input": (b"", FT + ["-i", "{dir}/in", "-o", "out"], self.BLANK, 1),
            "an extent beyond 32 bits": (huge, FT + ["-i", "{dir}/in", "-o", "out"],
                                         binary_message(zorvik(FT + ["-b"], huge)[2]), 1),
            "negative extents": (negative, FT + ["-i", "{dir}/in", "-o", "out"],
                                 "{prog}: Entry point fouriertest: dimension 0 of the argument "
                                 "is -1, which is negative.\n", 1),
            "output folder missing": (good, FT + ["-i", "{dir}/in", "-o", "{dir}/no/out"],
                                      "{prog}: Cannot open {dir}/no/out: No such file or "
                                      "directory\n", 1),
            "output is a folder": (good, FT + ["-i", "{dir}/in", "-o", "{dir}"],
                                   "{prog}: Cannot open {dir}: Is a directory\n", 1),
            "runtime file refused": (good, FT + ["-i", "in", "-o", "out", "-t", "{dir}/no/t"],
                                     "{prog}: Cannot open {dir}/no/t: No such file or "
                                     "directory\n", 1),
            "no input named": (good, FT + ["-o", "out"], "{prog}: Need an input file: -i FILE\n",
                               1),
            "no output named": (good, FT + ["-i", "in"], "{prog}: Need an output file: -o FILE\n",
                                1),
            "no entry point": (good, ["-i", "in", "-o", "out"],
                               "No entry point 'main'.  Select another with --entry-point.  "
                               "Options are:\nfouriertest\nfft2D\n", 1),
            "fft2D": (good, ["-e", "fft2D", "-i", "in", "-o", "out"],
                      "{prog}: Cannot read input #0 of type arr_c_2d\n", 1),
            "runs 0": (good, FT + ["-i", "in", "-o", "out", "-r", "0"],
                       "{prog}: Need a positive number of runs, not 0\n", 1),
            "runs beyond 32 bits": (good, FT + ["-i", "in", "-o", "out", "-r", "4294967297"],
                                    "{prog}: Need at most 2147483647 runs, not 4294967297\n", 1),
            "threads negative": (good, FT + ["-i", "in", "-o", "out", "--threads", "-2"],
                                 "{prog}: Need a number of threads from 0 (every available core) "
                                 "up, not -2\n", 1),
            "threads not a number": (good, FT + ["-i", "in", "-o", "out", "--threads=4x"],
                                     "{prog}: Need a number of threads from 0 (every available "
                                     "core) up, not 4x\n", 1),
            "twiddles unknown": (good, FT + ["-i", "in", "-o", "out", "--twiddles", "fast"],
                                 "{prog}: Need exact or libm for --twiddles, not fast\n", 1),
            "missing argument": (good, FT + ["-i", "in", "-o"],
                                 "{prog}: Missing argument for option -o\n", 255),
            "unknown option": (good, FT + ["-i", "in", "-o", "out", "-b"],
                               USAGE + "{prog}: Unknown option: -b\n", 1),
            "excess operand": (good, FT + ["-i", "in", "-o", "out", "more"],
                               "{prog}: Excess non-option: more\n", 1),
            "-h is no option": (good, FT + ["-h"], USAGE + "{prog}: Unknown option: -h\n", 1),
        }
        for name, (data, args, err, status) in cases.items():
            with self.subTest(name):
                for leftover in ("in", "out"):
                    path = os.path.join(self.path, leftover)
                    if os.path.isfile(path):
                        os.remove(path)
                if isinstance(data, bytes):
                    self.write("in", data)
                args = [a.replace("{dir}", self.path) for a in args]
                self.expect_failure(args, err, status)


def main():
    global ZORVIK, ZORVIK_MPI, RANKS, MPIEXEC
    argv = sys.argv[1:]
    rest = []
    if "--" in argv:
        rest = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    if len(argv) < 4:
        sys.exit(__doc__)
    ZORVIK, ZORVIK_MPI = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    RANKS = int(argv[2])
    MPIEXEC = argv[3:]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
