"""Running the real zorvik executable against tables of cases.

A script imports this module, defines unittest cases over `run` and
`check_cases`, and ends with `cli_cases.main()`, which takes the command
line

    SCRIPT ZORVIK_EXE [--wrapper "CMD ..."] [unittest args]

Every case gives the arguments, standard input, and the exact standard
output, standard error and exit status expected.  "{prog}" in an expected
text stands for the program name the process was started with.
"""
import os
import re
import shlex
import struct
import subprocess
import sys
import unittest

EXE = None
WRAPPER = []

# The text reader's message for any value it does not accept, errno 0.
BAD_TEXT = "{prog}: Cannot read input #0 of type [][][]f64 (errno: Success).\n"
FT = ["-e", "fouriertest"]

# AddressSanitizer, told to let the heap return null, still notes each
# refusal on standard error; that line is the sanitizer's, not the program's.
SANITIZER_NOTE = re.compile(r"==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n")


def run(args, stdin=b"", cwd=None, prog="zorvik", env=None):
    """Runs zorvik with argv[0] = prog and the variables of env added to the
    environment; returns (status, stdout, stderr, prog)."""
    environ = dict(os.environ, **env) if env else None
    if WRAPPER:
        # A wrapper such as valgrind starts the program by its path.
        argv = WRAPPER + [EXE] + list(args)
        prog = EXE
        proc = subprocess.run(argv, input=stdin, capture_output=True, cwd=cwd, env=environ,
                              timeout=600)
    else:
        proc = subprocess.run([prog] + list(args), executable=EXE, input=stdin,
                              capture_output=True, cwd=cwd, env=environ, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr.decode("latin-1"), prog


def expand(text, prog):
    return text.replace("{prog}", prog)


class Case:
    def __init__(self, args, stdin=b"", out=b"", err="", status=0, env=None):
        self.args, self.stdin, self.out, self.err, self.status = args, stdin, out, err, status
        self.env = env


def check_cases(test, cases, drop_sanitizer_notes=False):
    """Runs every case of the dict {name: Case} as a subtest.  With
    drop_sanitizer_notes, AddressSanitizer's note on a refused allocation
    is taken out of standard error before it is compared."""
    for name, case in cases.items():
        with test.subTest(name):
            status, out, err, prog = run(case.args, case.stdin, env=case.env)
            if drop_sanitizer_notes:
                err = SANITIZER_NOTE.sub("", err)
            test.assertEqual(err, expand(case.err, prog))
            test.assertEqual(out, case.out)
            test.assertEqual(status, case.status)


def binary(shape, values=None, version=2, rank=None, kind=b" f64", raw=None):
    """A binary value; raw replaces the element bytes."""
    head = b"b" + bytes([version, (len(shape) if rank is None else rank) & 0xFF]) + kind
    head += b"".join(struct.pack("<q", d) for d in shape)
    if raw is not None:
        return head + raw
    return head + b"".join(struct.pack("<d", v) for v in (values or []))


def main():
    """Takes the executable (and a wrapper) from the command line and runs
    the unittest cases of the calling script."""
    global EXE, WRAPPER
    if len(sys.argv) < 2:
        sys.exit("usage: %s ZORVIK_EXE [--wrapper \"CMD ...\"] [unittest args]" % sys.argv[0])
    EXE = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest[:1] == ["--wrapper"]:
        WRAPPER = shlex.split(rest[1])
        rest = rest[2:]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
