"""The options and the fouriertest runner through the real zorvik
executable, case by case (tests/support/cli_cases.py runs them).

Usage: run_cli.py ZORVIK_EXE [--wrapper "CMD ..."] [unittest args]
"""
import os
import random
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cli_cases  # noqa: E402
from cli_cases import BAD_TEXT, FT, Case, binary, check_cases, run  # noqa: E402


NO_ENTRY = ("No entry point '{name}'.  Select another with --entry-point.  Options are:\n"
            "fouriertest\nfft2D\n")
USAGE = ("Usage: {prog}: [-t/--write-runtime-to FILE] [-r/--runs INT] [-D/--debugging] "
         "[-L/--log] [-e/--entry-point NAME] [-b/--binary-output]\n")
FFT2D = "{prog}: Cannot read input #0 of type arr_c_2d\n"


class Options(unittest.TestCase):
    def test_messages_and_statuses(self):
        check_cases(self, {
            "no arguments": Case([], err=NO_ENTRY.format(name="main"), status=1),
            "wrong case": Case(["-e", "FFT2D"], err=NO_ENTRY.format(name="FFT2D"), status=1),
            "prefix": Case(["-e", "fourier"], err=NO_ENTRY.format(name="fourier"), status=1),
            "trailing blank": Case(["-e", "fft2D "], err=NO_ENTRY.format(name="fft2D "), status=1),
            "fft2D": Case(["-e", "fft2D"], err=FFT2D, status=1),
            "long entry option": Case(["--entry-point=fft2D"], err=FFT2D, status=1),
            "abbreviated long option": Case(["--entry", "fft2D"], err=FFT2D, status=1),
            "last -e wins": Case(["-e", "fouriertest", "-e", "fft2D"], err=FFT2D, status=1),
            "-L changes nothing": Case(["-L", "--log", "-e", "fft2D"], err=FFT2D, status=1),
            "runs 0": Case(["-r", "0"], err="{prog}: Need a positive number of runs, not 0\n", status=1),
            "runs -3": Case(["-r", "-3"], err="{prog}: Need a positive number of runs, not -3\n", status=1),
            "runs abc": Case(["--runs=abc"], err="{prog}: Need a positive number of runs, not abc\n",
                             status=1),
            "runs 2^32 truncates to 0": Case(["-r", "4294967296"],
                                             err="{prog}: Need a positive number of runs, not 4294967296\n",
                                             status=1),
            "runs 3x is 3": Case(["-r", "3x", "-e", "fft2D"], err=FFT2D, status=1),
            "missing short argument": Case(["-e", "fft2D", "-r"],
                                           err="{prog}: Missing argument for option -r\n", status=255),
            "missing long argument": Case(["--runs"], err="{prog}: Missing argument for option --runs\n",
                                          status=255),
            "unknown short option": Case(["-x"], err=USAGE + "{prog}: Unknown option: -x\n", status=1),
            "unknown long option": Case(["--frobnicate"],
                                        err=USAGE + "{prog}: Unknown option: --frobnicate\n", status=1),
            "words after --": Case(["--", "-e"], err="{prog}: Excess non-option: -e\n", status=1),
            "excess word": Case(["-e", "fft2D", "stray"], err="{prog}: Excess non-option: stray\n",
                                status=1),
            "excess word first": Case(["stray", "other", "-e", "fft2D"],
                                      err="{prog}: Excess non-option: stray\n", status=1),
            "unopenable runtime file": Case(["-t", "/nonexistent-dir/x"],
                                            err="{prog}: Cannot open /nonexistent-dir/x: "
                                                "No such file or directory\n", status=1),
        })

    def test_runtime_file_created_before_a_later_bad_option(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "times")
            status, out, err, prog = run(["-t", path, "-r", "0"])
            self.assertEqual(status, 1)
            self.assertTrue(os.path.exists(path))
            self.assertEqual(os.path.getsize(path), 0)

    def test_debugging_peak_line_only_after_a_run(self):
        # Unknown entry point: main returns before the report.
        status, _, err, _ = run(["-D"])
        self.assertEqual((status, err), (1, NO_ENTRY.format(name="main")))


def text_of(values):
    return ", ".join(values)


ONE_39 = bytes.fromhex("62020320663634" + "0100000000000000" * 3 + "000000000000F03F")


class Runner(unittest.TestCase):
    def test_text_and_binary_cases(self):
        digits99 = "1." + "0" * 97
        check_cases(self, {
            "2x2 matrix times 4": Case(FT, b"[[[1.0, 2.0], [3.0, 4.0]]]",
                                       b"[[[4.000000f64, 8.000000f64], [12.000000f64, 16.000000f64]]]\n"),
            "odd length passes the last element": Case(FT, b"[[[1, 2, 3]]]",
                                                       b"[[[2.000000f64, 4.000000f64, 3.000000f64]]]\n"),
            "blanks and a comment first": Case(FT, b" \n\t-- a comment\n[[[1f64]]] trailing ignored",
                                               b"[[[1.000000f64]]]\n"),
            "comments inside": Case(FT, b"[[[1, -- one\n 2]]]", b"[[[2.000000f64, 4.000000f64]]]\n"),
            "underscores": Case(FT, b"[[[1_000.5]]]", b"[[[1000.500000f64]]]\n"),
            "special values pass 1x1": Case(FT, b"[[[f64.inf]], [[-f64.inf]], [[f_64.nan]]]",
                                            b"[[[f64.inf]], [[-f64.inf]], [[f64.nan]]]\n"),
            "six decimals": Case(FT, b"[[[0.1234567]], [[-0.0000001]], [[1e-9]]]",
                                 b"[[[0.123457f64]], [[-0.000000f64]], [[0.000000f64]]]\n"),
            "99-character token": Case(FT, ("[[[" + digits99 + "]]]").encode(), b"[[[1.000000f64]]]\n"),
            # One character more than the tokenizer holds: refused, not read
            # without its last character.
            "100-character token": Case(FT, ("[[[" + digits99 + "7]]]").encode(), err=BAD_TEXT,
                                        status=1),
            "150-character token": Case(FT, ("[[[" + digits99 + "7" * 51 + "]]]").encode(), err=BAD_TEXT,
                                        status=1),
            "empty form": Case(FT, b"empty([4][8]f64)", b"empty([4][8]f64)\n"),
            "empty rows": Case(FT, b"[[[], []]]", b"empty([2][0]f64)\n"),
            "wrong suffix": Case(FT, b"[[[1.5f32]]]", err=BAD_TEXT, status=1),
            "ragged rows": Case(FT, b"[[[1, 2], [3]]]", err=BAD_TEXT, status=1),
            "rank 2 value": Case(FT, b"[[1, 2]]", err=BAD_TEXT, status=1),
            "empty input": Case(FT, b"", err=BAD_TEXT, status=1),
            "only a comment": Case(FT, b"-- nothing else", err=BAD_TEXT, status=1),
            "comment before binary makes it text": Case(FT, b"--\n" + ONE_39, err=BAD_TEXT, status=1),
            "binary in, text out": Case(FT, b"\n  " + ONE_39, b"[[[1.000000f64]]]\n"),
            "text in, binary out": Case(FT + ["-b"], b"[[[1.0]]]", ONE_39 + b"\n"),
            "binary empty array": Case(FT, binary([2, 0, 5]), b"empty([0][5]f64)\n"),
            "binary version 1": Case(FT, binary([1, 1, 1], [1.0], version=1),
                                     err="{prog}: binary-input: File uses version 1, but I only "
                                         "understand version 2.\n", status=1),
            "binary version 255": Case(FT, binary([1, 1, 1], [1.0], version=255),
                                       err="{prog}: binary-input: File uses version -1, but I only "
                                           "understand version 2.\n", status=1),
            "binary no version": Case(FT, b"b", err="{prog}: binary-input: could not read version.\n",
                                      status=1),
            "binary no rank": Case(FT, b"b\x02", err="{prog}: binary-input: Couldn't get dims.\n",
                                   status=1),
            "binary rank 2": Case(FT, binary([1, 1], [1.0]),
                                  err="{prog}: binary-input: Expected 3 dimensions, but got array with 2 "
                                      "dimensions.\n", status=1),
            "binary short type": Case(FT, b"b\x02\x03 f6",
                                      err="{prog}: binary-input: Couldn't read element type.\n", status=1),
            "binary i32": Case(FT, binary([1, 1, 1], kind=b" i32", raw=b"\0" * 4),
                               err="{prog}: binary-input: Expected 3D-array with element type 'f64' but "
                                   "got 3D-array with element type 'i32'.\n", status=1),
            "binary unknown type": Case(FT, binary([1, 1, 1], [1.0], kind=b"f64 "),
                                        err="{prog}: binary-input: Did not recognize the type 'f64 '.\n",
                                        status=1),
            "binary short dimensions": Case(FT, binary([1, 1, 1])[:7 + 8 + 3],
                                            err="{prog}: binary-input: Couldn't read size for dimension 1 "
                                                "of array.\n", status=1),
            "binary short elements": Case(FT, binary([2, 2, 1], [1.0, 2.0, 3.0]) + b"\0" * 4,
                                          err="{prog}: binary-input: tried to read 4 elements of an array, "
                                              "but only got 3 elements.\n", status=1),
            "binary negative byte count": Case(FT, binary([-1, 2, 3]),
                                               err="{prog}: binary-input: Failed to allocate array of size "
                                                   "-48.\n", status=1),
            "binary dimensions overflow": Case(FT, binary([1 << 32, 1 << 32, 1]),
                                               err="{prog}: binary-input: Array dimensions overflow the size "
                                                   "of a signed 64-bit integer.\n", status=1),
            "two negative dimensions reach the computation":
                Case(FT, binary([-1, -1, 1], [5.0]),
                     err="{prog}: Negative allocation of -8 bytes attempted for "
                         "row_re in default space.\n", status=1),
        })

    def test_runs_and_runtime_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            for runs, lines in ((None, 1), ("3", 3)):
                path = os.path.join(tmp, "times")
                args = FT + ["-t", path] + (["-r", runs] if runs else [])
                status, out, err, _ = run(args, b"[[[1.0, 2.0], [3.0, 4.0]]]")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, b"[[[4.000000f64, 8.000000f64], [12.000000f64, 16.000000f64]]]\n")
                with open(path) as f:
                    times = f.read()
                self.assertRegex(times, r"\A(-?[0-9]+\n){%d}\Z" % lines)

    def test_memory_log_per_run(self):
        status, out, err, _ = run(FT + ["-D", "-r", "2"], b"[[[1.0, 2.0], [3.0, 4.0]]]")
        self.assertEqual(status, 0)
        lines = err.splitlines()
        allocs = [l for l in lines if l.startswith("Allocating 32 bytes for arr->mem ")]
        frees = [l for l in lines if l.startswith("Unreferencing block arr->mem ")]
        # Warm-up and two timed runs each make and release an input handle,
        # and every result is released: the warm-up's, the first run's, the last.
        self.assertEqual(len(allocs), 3)
        self.assertEqual(len(frees), 6)
        self.assertRegex(lines[-1], r"\APeak memory usage for default space: [0-9]+ bytes\.\Z")
        self.assertEqual(lines[-2], "32 bytes freed (now allocated: 0 bytes)")

    def test_binary_round_trip_keeps_every_bit(self):
        # Matrices of one element pass through the transform unchanged.
        rng = random.Random(5)
        bits = [rng.getrandbits(64) for _ in range(64)] + [0x8000000000000000, 0x7FF0000000000000,
                                                           0xFFF0000000000000, 0x7FF8000000000001]
        value = binary([len(bits), 1, 1], raw=b"".join(struct.pack("<Q", b) for b in bits))
        status, out, err, _ = run(FT + ["-b"], value)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, value + b"\n")

    def test_text_round_trip_keeps_six_decimals(self):
        rng = random.Random(6)
        values = [rng.uniform(-1e6, 1e6) for _ in range(50)]
        text = "[" + ", ".join("[[%r]]" % v for v in values) + "]"
        status, out, err, _ = run(FT, text.encode())
        self.assertEqual((status, err), (0, ""))
        printed = [float(x) for x in re.findall(rb"(-?[0-9]+\.[0-9]{6})f64", out)]
        self.assertEqual(printed, [float("%.6f" % v) for v in values])
        status, again, err, _ = run(FT, out)
        self.assertEqual((status, again), (0, out))


if __name__ == "__main__":
    cli_cases.main()
