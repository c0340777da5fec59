"""Runs the real zorvik executable against tables of cases.

Usage: run_cli.py ZORVIK_EXE [--wrapper "CMD ..."] [unittest args]

Every case gives the arguments, standard input, and the exact standard
output, standard error and exit status expected.  "{prog}" in an expected
text stands for the program name the process was started with.
"""
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

EXE = None
WRAPPER = []


def run(args, stdin=b"", cwd=None, prog="zorvik"):
    """Runs zorvik with argv[0] = prog; returns (status, stdout, stderr)."""
    if WRAPPER:
        # A wrapper such as valgrind starts the program by its path.
        argv = WRAPPER + [EXE] + list(args)
        prog = EXE
        proc = subprocess.run(argv, input=stdin, capture_output=True, cwd=cwd, timeout=600)
    else:
        proc = subprocess.run([prog] + list(args), executable=EXE, input=stdin,
                              capture_output=True, cwd=cwd, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr.decode("latin-1"), prog


def expand(text, prog):
    return text.replace("{prog}", prog)


class Case:
    def __init__(self, args, stdin=b"", out=b"", err="", status=0):
        self.args, self.stdin, self.out, self.err, self.status = args, stdin, out, err, status


def check_cases(test, cases):
    for name, case in cases.items():
        with test.subTest(name):
            status, out, err, prog = run(case.args, case.stdin)
            test.assertEqual(err, expand(case.err, prog))
            test.assertEqual(out, case.out)
            test.assertEqual(status, case.status)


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


def main():
    global EXE, WRAPPER
    EXE = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest[:1] == ["--wrapper"]:
        WRAPPER = shlex.split(rest[1])
        rest = rest[2:]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
