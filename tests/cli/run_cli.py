"""The options and the fouriertest runner through the real zorvik
executable, case by case (tests/support/cli_cases.py runs them).

Usage: run_cli.py ZORVIK_EXE [--wrapper "CMD ..."] [unittest args]
"""
import errno
import hashlib
import os
import random
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cli_cases  # noqa: E402
from cli_cases import BAD_TEXT, FT, Case, binary, check_cases, run  # noqa: E402
from selftest_input import selftest_values  # noqa: E402


NO_ENTRY = ("No entry point '{name}'.  Select another with --entry-point.  Options are:\n"
            "fouriertest\nfft2D\n")
USAGE = ("Usage: {prog}: [-t/--write-runtime-to FILE] [-r/--runs INT] [-D/--debugging] "
         "[-L/--log] [-e/--entry-point NAME] [-b/--binary-output]\n")
FFT2D = "{prog}: Cannot read input #0 of type arr_c_2d\n"
TOO_MANY = "{{prog}}: Need at most 2147483647 runs, not {}\n"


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
            # A count outside 32 bits is refused, not wrapped (2^32 + 1 ran once).
            "runs 2^31": Case(["-r", "2147483648"], err=TOO_MANY.format("2147483648"), status=1),
            "runs 2^32": Case(["-r", "4294967296"], err=TOO_MANY.format("4294967296"), status=1),
            "runs 2^32 + 1": Case(["--runs", "4294967297"], err=TOO_MANY.format("4294967297"),
                                  status=1),
            "runs 99999999999": Case(["-r99999999999x"], err=TOO_MANY.format("99999999999x"),
                                     status=1),
            "runs past 64 bits": Case(["-r", "99999999999999999999"],
                                      err=TOO_MANY.format("99999999999999999999"), status=1),
            "runs -(2^32 - 1)": Case(["-r", "-4294967295"],
                                     err="{prog}: Need a positive number of runs, not -4294967295\n",
                                     status=1),
            "runs below 64 bits": Case(["-r", "-99999999999999999999"],
                                       err="{prog}: Need a positive number of runs, not "
                                           "-99999999999999999999\n", status=1),
            "runs 3x is 3": Case(["-r", "3x", "-e", "fft2D"], err=FFT2D, status=1),
            "runs 2^31 - 1 is accepted": Case(["-r", " +2147483647", "-e", "fft2D"], err=FFT2D,
                                              status=1),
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


class Info(unittest.TestCase):
    """--help and --version: on standard output, status 0."""

    def test_help(self):
        status, out, err, prog = run(["--help"])
        self.assertEqual((status, err), (0, ""))
        text = out.decode()
        self.assertTrue(text.startswith("Usage: %s -e fouriertest [OPTION]... < INPUT\n" % prog), text)
        # Every long option of the usage line, and those only the help names.
        usage = USAGE.format(prog=prog)
        for option in re.findall(r"--[a-z-]+", usage) + ["--twiddles", "--threads", "--selftest",
                                                          "--help", "--version"]:
            self.assertIn(option, text)
        for part in ("Formats:", "Exit status:"):
            self.assertIn(part, text)
        # The scan ends at --help: nothing after it is looked at, whatever
        # came before it has been.
        check_cases(self, {
            "abbreviated": Case(["--he"], out=out),
            "then a bad option": Case(["--help", "-x", "stray"], out=out),
            "after -e": Case(["-e", "fft2D", "--help"], out=out),
            "after a bad option": Case(["-x", "--help"], err=USAGE + "{prog}: Unknown option: -x\n",
                                       status=1),
            "after a bad run count": Case(["-r", "0", "--help"],
                                          err="{prog}: Need a positive number of runs, not 0\n",
                                          status=1),
            "not a short option": Case(["-h"], err=USAGE + "{prog}: Unknown option: -h\n", status=1),
            "takes no argument": Case(["--help=x"], err=USAGE + "{prog}: Unknown option: --help=x\n",
                                      status=1),
        })

    def test_version_is_the_librarys(self):
        # The library beside the program is named after the version that
        # zorvik_version() gives (libzorvik.so.MAJOR.MINOR.PATCH); it is
        # not loaded here, since a sanitizer build cannot be.
        library = os.path.realpath(os.path.join(os.path.dirname(cli_cases.EXE), "libzorvik.so"))
        version = re.fullmatch(r"libzorvik\.so\.([0-9]+\.[0-9]+\.[0-9]+)", os.path.basename(library))
        self.assertIsNotNone(version, library)
        line = b"zorvik " + version.group(1).encode() + b"\n"
        # The kernel line, which Kernels checks, follows.
        status, out, err, _ = run(["--version"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, rb"\Azorvik [0-9.]+\nkernel (avx512|avx2|portable)\n\Z")
        line += out[len(line):]
        check_cases(self, {
            "--version": Case(["--version"], out=line),
            "abbreviated": Case(["--vers", "stray"], out=line),
            "the first one wins": Case(["--version", "--help"], out=line),
            "not a short option": Case(["-V"], err=USAGE + "{prog}: Unknown option: -V\n", status=1),
        })


def selftest_input(d0, d1, d2):
    return binary([d0, d1, d2], selftest_values(d0, d1, d2))


class Twiddles(unittest.TestCase):
    def test_the_setting_reaches_the_computation(self):
        # The digest the self-test stores for this row holds on every
        # machine; length 1024 reaches the stage where C libraries' sines
        # and cosines start to differ in the last bit.
        value = selftest_input(1, 4, 1024)
        status, out, err, _ = run(FT + ["-b", "--twiddles", "exact"], value)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(hashlib.sha256(out[31:-1]).hexdigest(),
                         "01f8bf083c8128038b16ccba21455ccf82d195226134bd8c4173e55b864b5b62")
        # libm is the default, bit for bit.
        default = run(FT + ["-b"], value)
        self.assertEqual(run(FT + ["-b", "--twiddles=libm"], value), default)
        self.assertEqual(run(FT + ["-b", "--twiddles", "exact", "--tw", "libm"], value), default)

    def test_bad_values(self):
        bad = "{prog}: Need exact or libm for --twiddles, not %s\n"
        check_cases(self, {
            "unknown": Case(["--twiddles", "fast"], err=bad % "fast", status=1),
            "case matters": Case(["--twiddles=EXACT"], err=bad % "EXACT", status=1),
            "empty": Case(["--twiddles="], err=bad % "", status=1),
            "prefix": Case(["--twiddles", "ex"], err=bad % "ex", status=1),
            "missing": Case(["--twiddles"], err="{prog}: Missing argument for option --twiddles\n",
                            status=255),
            "not a short option": Case(["-T", "exact"], err=USAGE + "{prog}: Unknown option: -T\n",
                                       status=1),
            "accepted with fft2D": Case(["--twiddles", "exact", "-e", "fft2D"], err=FFT2D, status=1),
        })

    def test_selftest(self):
        first = run(["--selftest"])
        status, out, err, _ = first
        self.assertEqual((status, err), (0, ""))
        text = out.decode()
        self.assertRegex(text, r"\n([0-9]+) of \1 results match\.\n")
        self.assertIn("C library sincos:", text)
        # It ends the scan as --help does.
        self.assertEqual(run(["--selftest", "-x", "stray"]), first)
        self.assertEqual(run(["-e", "fft2D", "--self"]), first)


def cpu_flags():
    """The flags of the first CPU in /proc/cpuinfo, which Linux clears for
    features whose registers it does not save."""
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


class Kernels(unittest.TestCase):
    """ZORVIK_KERNEL: each kernel this CPU runs gives the same output, the
    others and unknown names fail before anything is read."""

    NEEDS = {"avx512": ("avx512f", "AVX-512F"), "avx2": ("avx2", "AVX2")}
    ORDER = ("avx512", "avx2", "portable")

    def kernels_here(self):
        """The kernels the program runs here, widest first.  Without a
        wrapper they are those /proc/cpuinfo names; a wrapper such as
        valgrind shows the program a CPU of its own."""
        here = [k for k in self.ORDER
                if run(["--version"], env={"ZORVIK_KERNEL": k})[0] == 0]
        if not cli_cases.WRAPPER:
            flags = cpu_flags()
            self.assertEqual(here, [k for k in self.ORDER
                                    if k == "portable" or self.NEEDS[k][0] in flags])
        return here

    def test_the_variable_names_the_kernel(self):
        here = self.kernels_here()
        version = run(["--version"])[1].split(b"\n")[0] + b"\n"
        default = run(["--version"])[1]
        self.assertEqual(default, version + b"kernel " + here[0].encode() + b"\n")
        cases = {"empty is unset": Case(["--version"], out=default, env={"ZORVIK_KERNEL": ""})}
        for kernel in self.ORDER:
            if kernel in here:
                cases[kernel] = Case(["--version"], out=version + b"kernel " + kernel.encode() + b"\n",
                                     env={"ZORVIK_KERNEL": kernel})
                continue
            lacks = "{prog}: ZORVIK_KERNEL=%s: this CPU has no %s\n" % (kernel, self.NEEDS[kernel][1])
            cases[kernel + " lacking"] = Case(["--version"], err=lacks, status=1,
                                              env={"ZORVIK_KERNEL": kernel})
            cases[kernel + " lacking, a run"] = Case(FT + ["-b"], selftest_input(1, 4, 4), err=lacks,
                                                     status=1, env={"ZORVIK_KERNEL": kernel})
            # The self-test cannot honour the variable either: no report.
            cases[kernel + " lacking, --selftest"] = Case(["--selftest"], err=lacks, status=1,
                                                          env={"ZORVIK_KERNEL": kernel})
        check_cases(self, cases)

    def test_unknown_kernels_fail(self):
        unknown = "{prog}: ZORVIK_KERNEL=%s: no such kernel (portable, avx2 or avx512)\n"
        cases = {}
        for name in ("fast", "AVX2", "avx512 "):
            cases[name + " with --version"] = Case(["--version"], err=unknown % name, status=1,
                                                   env={"ZORVIK_KERNEL": name})
            # Before the input is read and before the runtime file is written.
            cases[name + " with a run"] = Case(FT + ["-r", "2"], b"[[[1.0]]]", err=unknown % name,
                                               status=1, env={"ZORVIK_KERNEL": name})
            cases[name + " with --selftest"] = Case(["--selftest"], err=unknown % name, status=1,
                                                    env={"ZORVIK_KERNEL": name})
        # A long value is cut; the reason is kept whole.
        long = "y" * 300
        cases["a long value"] = Case(FT, b"[[[1.0]]]", status=1, env={"ZORVIK_KERNEL": long},
                                     err=unknown % (long[:64] + "... (300 bytes)"))
        check_cases(self, cases)

    def test_every_kernel_gives_the_same_output_and_log(self):
        here = self.kernels_here()
        for shape in ([1, 64, 64], [2, 24, 40], [1, 1000, 8]):
            with self.subTest(shape=shape):
                value = selftest_input(*shape)
                default = run(FT + ["-b", "-D"], value)
                self.assertEqual(default[0], 0)
                for kernel in here:
                    self.assertEqual(run(FT + ["-b", "-D"], value, env={"ZORVIK_KERNEL": kernel}),
                                     default, kernel)


class Threads(unittest.TestCase):
    def test_every_thread_count_gives_the_same_output_and_log(self):
        # Large enough that the passes go to the workers; the memory log
        # and the peak are part of the comparison.
        for shape in ([1, 256, 256], [3, 40, 1000]):
            with self.subTest(shape=shape):
                value = selftest_input(*shape)
                one = run(FT + ["-b", "-D"], value)
                self.assertEqual(one[0], 0)
                for n in ("0", "1", "2", "3", "8"):
                    self.assertEqual(run(FT + ["-b", "-D", "--threads", n], value), one, n)

    def test_bad_values(self):
        bad = "{prog}: Need a number of threads from 0 (every available core) up, not %s\n"
        check_cases(self, {
            "negative": Case(["--threads", "-1"], err=bad % "-1", status=1),
            "not a number": Case(["--threads", "many"], err=bad % "many", status=1),
            "trailing characters": Case(["--threads=4x"], err=bad % "4x", status=1),
            "empty": Case(["--threads="], err=bad % "", status=1),
            "past 31 bits": Case(["--threads", "2147483648"], err=bad % "2147483648", status=1),
            "missing": Case(["--threads"], err="{prog}: Missing argument for option --threads\n",
                            status=255),
            "accepted with fft2D": Case(["--threads", "2", "-e", "fft2D"], err=FFT2D, status=1),
        })


def spawn(args, stdin=b"", stdout=subprocess.PIPE, setup=None):
    """Runs zorvik as cli_cases.run does, with standard output going to
    `stdout` (a file object or descriptor, or PIPE) and `setup` run in the
    child before the program starts (to close descriptors, ignore signals,
    set limits).  stdin None leaves standard input closed.  Returns
    (status, stdout bytes or None, stderr text, prog)."""
    if cli_cases.WRAPPER:
        argv, prog, executable = cli_cases.WRAPPER + [cli_cases.EXE] + list(args), cli_cases.EXE, None
    else:
        argv, prog, executable = ["zorvik"] + list(args), "zorvik", cli_cases.EXE

    def child():
        if stdin is None:
            os.close(0)
        if setup:
            setup()
    proc = subprocess.Popen(argv, executable=executable, stdout=stdout, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                            preexec_fn=child)
    out, err = proc.communicate(None if stdin is None else stdin, timeout=600)
    return proc.returncode, out, err.decode("latin-1"), prog


def unwrapped_only(test):
    """Skips the current (sub)test under a wrapper: valgrind opens files of
    its own at start, so it takes a closed descriptor 1 or 2 before the
    program runs, and it cannot start under a file-size limit of 0."""
    if cli_cases.WRAPPER:
        test.skipTest("the wrapper takes closed descriptors and writes files of its own")


def ignore(signum):
    return lambda: signal.signal(signum, signal.SIG_IGN)


def close(fd):
    return lambda: os.close(fd)


def file_size_limit(size):
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return setup


def cannot_write(stream, code):
    return "{prog}: Cannot write to %s: %s\n" % (stream, os.strerror(code))


# 128 x 128: 131 KB in binary and about 270 KB as text, past every stdio
# buffer and past the file-size limit below.
BIG = binary([1, 128, 128], [float(i % 7) for i in range(128 * 128)])
LIMIT = 64 * 1024  # leaves room for valgrind's own log


class OutputFailures(unittest.TestCase):
    """A result or a runtime line that does not arrive is a failure with a
    message, never a success."""

    def check(self, name, args, stdout, setup, err, stdin=BIG, wrapped=True):
        with self.subTest(name):
            if not wrapped:
                unwrapped_only(self)
            status, out, got, prog = spawn(args, stdin, stdout, setup)
            self.assertEqual(got, err.replace("{prog}", prog))
            self.assertEqual(status, 1)
            if out is not None:
                self.assertEqual(out, b"")

    def test_standard_output_that_takes_nothing_or_stops(self):
        with tempfile.TemporaryDirectory() as tmp, open(os.devnull, "wb") as null:
            full = open("/dev/full", "wb")
            self.addCleanup(full.close)
            for form in ([], ["-b"]):
                small = FT + form
                self.check("full disk %s" % form, small, full, None,
                           cannot_write("standard output", errno.ENOSPC), b"[[[1.0]]]")
                self.check("full disk, large %s" % form, small, full, None,
                           cannot_write("standard output", errno.ENOSPC))
                self.check("closed %s" % form, small, null, close(1),
                           cannot_write("standard output", errno.EBADF), b"[[[1.0]]]",
                           wrapped=False)
                reader, writer = os.pipe()
                os.close(reader)
                self.check("pipe closed early, SIGPIPE ignored %s" % form, small, writer,
                           ignore(signal.SIGPIPE), cannot_write("standard output", errno.EPIPE))
                os.close(writer)
                with open(os.path.join(tmp, "out"), "wb") as limited:
                    self.check("past the file-size limit %s" % form, small, limited,
                               file_size_limit(LIMIT), cannot_write("standard output", errno.EFBIG))
                    self.assertEqual(os.path.getsize(limited.name), LIMIT)
            for info in ("--help", "--version", "--selftest"):
                self.check(info + " on a full disk", [info], full, None,
                           cannot_write("standard output", errno.ENOSPC))

    def test_runtime_file_that_refuses_lines(self):
        # The result is not printed when a runtime line is lost.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "times")
            self.check("full disk", FT + ["-t", "/dev/full", "-r", "2"], subprocess.PIPE, None,
                       cannot_write("/dev/full", errno.ENOSPC), b"[[[1.0]]]")
            self.check("file-size limit 0", FT + ["-t", path], subprocess.PIPE, file_size_limit(0),
                       cannot_write(path, errno.EFBIG), b"[[[1.0]]]", wrapped=False)

    def test_sigpipe_at_its_default_ends_the_program_with_the_lines_kept(self):
        # Dead of SIGPIPE at the result, as any filter: the runtime lines of
        # the runs already made are in the file, flushed one by one.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "times")
            reader, writer = os.pipe()
            os.close(reader)
            status, _, err, _ = spawn(FT + ["-r", "3", "-t", path], BIG, writer)
            os.close(writer)
            self.assertEqual((status, err), (-signal.SIGPIPE, ""))
            with open(path) as f:
                self.assertRegex(f.read(), r"\A(-?[0-9]+\n){3}\Z")


class ClosedDescriptors(unittest.TestCase):
    """A standard descriptor closed at start is not handed to the runtime
    file: it gets only its lines, and the log and the result go nowhere
    else."""

    def run_closed(self, args, stdin, setup):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "times")
            status, out, err, prog = spawn(args + ["-t", path], stdin, subprocess.PIPE, setup)
            with open(path, "rb") as f:
                return status, out, err, prog, f.read()

    def test_closed_descriptors(self):
        text = b"[[[1.0, 2.0], [3.0, 4.0]]]"
        result = b"[[[4.000000f64, 8.000000f64], [12.000000f64, 16.000000f64]]]\n"
        line = rb"\A-?[0-9]+\n\Z"
        both = lambda: (os.close(1), os.close(2))
        with self.subTest("standard input"):
            status, out, err, prog, times = self.run_closed(FT, None, None)
            self.assertEqual(err, BAD_TEXT.replace("Success", os.strerror(errno.EBADF))
                             .replace("{prog}", prog))
            self.assertEqual((status, out, times), (1, b"", b""))
        with self.subTest("standard output"):
            unwrapped_only(self)
            status, out, err, prog, times = self.run_closed(FT + ["-b", "-D"], text, close(1))
            self.assertEqual(status, 1)
            self.assertTrue(err.endswith(cannot_write("standard output", errno.EBADF)
                                         .replace("{prog}", prog)), err)
            self.assertIn("Allocating 32 bytes for arr->mem", err)
            self.assertRegex(times, line)
        with self.subTest("standard error"):
            unwrapped_only(self)
            status, out, err, prog, times = self.run_closed(FT + ["-D"], text, close(2))
            self.assertEqual((status, out, err), (0, result, ""))
            self.assertRegex(times, line)
        with self.subTest("standard output and error"):
            unwrapped_only(self)
            status, out, err, prog, times = self.run_closed(FT + ["-D", "-b"], text, both)
            self.assertEqual((status, err), (1, ""))
            self.assertRegex(times, line)
        with self.subTest("all three"):
            unwrapped_only(self)
            status, out, err, prog, times = self.run_closed(FT + ["-D"], None, both)
            self.assertEqual((status, err, times), (1, "", b""))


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
            # A negative count of empty matrices goes through the computation.
            "binary empty array of negative count": Case(FT, binary([-3, 0, 5]),
                                                         b"empty([0][5]f64)\n"),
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
