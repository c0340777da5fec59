"""zorvik-mpi when some ranks fail and others do not, under mpiexec with a
given number of ranks.

    mpi_cli_failures.py ZORVIK_MPI RANKS MPIEXEC [MPIEXEC_FLAGS...] [-- unittest args]

Every failure must end the job at once: every rank with status 1, one
message on standard error, from the lowest rank that failed, naming the
cause; and the output file as it was before (absent, or untouched), with
no temporary file left beside it.  MPIEXEC_FLAGS must keep mpiexec's own
notices off standard error (Open MPI: -q), which is compared exactly.
"""
import errno
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import time
import unittest

import mpi_jobs  # beside this script

ZORVIK_MPI = None
RANKS = 1
MPIEXEC = []  # the program and its flags, without the rank count
FT = ["-e", "fouriertest"]
# A job that has not ended by then hangs: the test fails, and the job's
# processes are killed.
TIMEOUT = 60

# How long each job of the memory table took, for the log.
timings = []


def binary(shape, raw=None):
    """A binary value; its elements are zeros unless `raw` gives them."""
    head = b"b\x02\x03 f64" + b"".join(struct.pack("<q", d) for d in shape)
    if raw is None:
        raw = bytes(8 * shape[0] * shape[1] * shape[2])
    return head + raw


def write_sparse(path, shape):
    """The value of zeros without writing them: a file with holes."""
    with open(path, "wb") as f:
        f.write(binary(shape, raw=b""))
        f.truncate(31 + 8 * shape[0] * shape[1] * shape[2])


def read_text(path):
    with open(path) as f:
        return f.read()


def rows_of(n, ranks, rank):
    """(first, count) of a rank's block of n rows, as zorvik_mpi_local_rows."""
    q, r = divmod(n, ranks)
    return rank * q + min(rank, r), q + (1 if rank < r else 0)


def run_job(args, cwd, shell="", apps=None):
    """zorvik-mpi on RANKS ranks (mpi_jobs.run_job): (status, stdout, stderr,
    seconds)."""
    return mpi_jobs.run_job(MPIEXEC, RANKS, ZORVIK_MPI, args, cwd, shell=shell, apps=apps,
                            timeout=TIMEOUT)


class Job(mpi_jobs.Scratch):
    def fails_with(self, args, err, cwd=None, **how):
        """The job fails with exactly this message on every rank's behalf."""
        status, out, got, seconds = run_job(args, cwd or self.path, **how)
        self.assertEqual(got, err.replace("{prog}", ZORVIK_MPI))
        self.assertEqual((status, out), (1, b""))
        return seconds

    def only(self, folder, *names):
        """The folder holds these files and no other: no temporary file of
        the output is left behind."""
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))


class SomeRanksOnly(Job):
    """Rank 0 runs in one folder, the others in another, so that a file
    named relatively is there for some ranks and missing or different for
    the others: the failure is on those ranks alone, and the ranks agree on
    it before they go on."""

    SHAPE = (2, 6, 16)

    def setUp(self):
        super().setUp()
        if RANKS < 2:
            self.skipTest("needs two ranks or more")
        for folder in ("a", "b"):
            os.mkdir(self.at(folder))
        self.apps = [(1, self.at("a")), (RANKS - 1, self.at("b"))]
        self.value = binary(self.SHAPE, raw=struct.pack("<%dd" % (2 * 6 * 16),
                                                        *range(2 * 6 * 16)))
        self.write("a/in", self.value)

    def test_an_input_missing_on_some_ranks(self):
        self.fails_with(FT + ["-i", "in", "-o", "out"],
                        "{prog}: Cannot open in: %s\n" % os.strerror(errno.ENOENT), apps=self.apps)
        self.only(self.at("a"), "in")

    def test_an_input_shorter_on_some_ranks(self):
        # Rank 0's copy passes the size check; the others' holds the first
        # row of each matrix at most, and their reads come up short.
        d0, n, m = self.SHAPE
        self.write("b/in", self.value[:31 + 8 * m])
        first0, count0 = rows_of(n, RANKS, 0)
        self.assertEqual(first0, 0)
        # Rank 0 reads all its rows; the others start past the end.
        done = 8 * d0 * count0 * m
        self.fails_with(FT + ["-i", "in", "-o", "out"],
                        "{prog}: Cannot read in: read %d of %d bytes.\n" % (done, 8 * d0 * n * m),
                        apps=self.apps)
        self.only(self.at("a"), "in")

    def test_an_output_that_some_ranks_cannot_open(self):
        # Rank 0 makes the temporary file in its folder; the others look
        # for it in theirs.  The output that was there stays as it was.
        self.write("a/out", b"the old result")
        self.write("b/in", self.value)
        self.fails_with(FT + ["-i", "in", "-o", "out"],
                        "{prog}: Cannot open out: %s\n" % os.strerror(errno.ENOENT), apps=self.apps)
        self.assertEqual(self.read("a/out"), b"the old result")
        self.only(self.at("a"), "in", "out")
        self.only(self.at("b"), "in")


class MemoryLimits(Job):
    """Every rank under `ulimit -v`, the limit set to fail one step after
    another: the input's rows, the result's rows, the library's slab and
    column buffers, and with --share-memory its first and second windows.
    Each job must end at once with status 1 on every rank and one message
    naming what could not be had.

    The limits are this machine's: the ranks' size once MPI is running
    (measured while every rank waits to open an input that is a pipe), and
    then each step's own size, the limit half-way through the step.  Below
    that size MPI itself fails in ways of its own (and its file components,
    loaded at the first open, do not load), so a failure to open is shown
    by SomeRanksOnly instead."""

    SHAPE = (1, 8192, 4096)  # every step tens of MiB, far from MPI's own

    @classmethod
    def setUpClass(cls):
        if RANKS < 2:
            raise unittest.SkipTest("the table is for two ranks or more")

    def base_kib(self):
        """The largest VmSize of the ranks, each blocked opening a pipe."""
        pipe = self.at("pipe")
        os.mkfifo(pipe)
        pids = self.at("pids")
        os.mkdir(pids)
        command = MPIEXEC + ["-n", str(RANKS), "sh", "-c", 'echo > "%s/$$"; exec "$0" "$@"' % pids,
                             ZORVIK_MPI] + FT + ["-i", pipe, "-o", "out"]
        env = dict(os.environ, MALLOC_ARENA_MAX="1")
        proc = subprocess.Popen(command, cwd=self.path, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = time.monotonic() + TIMEOUT
            sizes = None
            while time.monotonic() < deadline and sizes is None:
                time.sleep(0.1)
                found = os.listdir(pids)
                if len(found) < RANKS:
                    continue
                try:
                    if all(read_text("/proc/%s/wchan" % p) == "wait_for_partner" for p in found):
                        sizes = [int(re.search(r"VmSize:\s*([0-9]+) kB",
                                               read_text("/proc/%s/status" % p)).group(1))
                                 for p in found]
                except OSError:
                    continue
            if sizes is None:
                self.skipTest("cannot see the ranks wait at the pipe (/proc/PID/wchan)")
        finally:
            # A writer that opens and closes: the ranks read nothing and fail.
            try:
                os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
            try:
                proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        return max(sizes)

    def test_each_step_that_runs_short_ends_every_rank_at_once(self):
        d0, n, m = self.SHAPE
        write_sparse(self.at("in"), self.SHAPE)
        base = self.base_kib()
        if base > 4 << 20:
            self.skipTest("the ranks take %d KiB of address space before they start: a "
                          "sanitizer's shadow memory, which no limit can leave room for" % base)
        # Rank 0's share, the largest: its message is the one printed.
        _, rows = rows_of(n, RANKS, 0)
        tiles = (m + 7) // 8
        _, my_tiles = rows_of(tiles, RANKS, 0)
        local = 8 * d0 * rows * m
        slab = 16 * rows * m
        columns = 16 * n * 8 * my_tiles
        window = 8 * n * m
        steps = [  # name, bytes before the step, the step's bytes, message, --share-memory
            ("input rows", 0, local,
             "binary-input: Failed to allocate array of size %d." % local, False),
            ("result rows", local, local,
             "Cannot allocate %d bytes for the result's rows." % local, False),
            ("slab", 2 * local, slab,
             "Cannot allocate %d bytes for mpi_slab in default space: out of memory." % slab,
             False),
            ("columns", 2 * local + slab, columns,
             "Cannot allocate %d bytes for mpi_columns in default space: out of memory."
             % columns, False),
            ("first window", 2 * local, window,
             "zorvik_mpi_fouriertest: cannot map %d bytes of shared memory for the slab's real "
             "parts: %s." % (window, os.strerror(errno.ENOMEM)), True),
            ("second window", 2 * local + window, window,
             "zorvik_mpi_fouriertest: cannot map %d bytes of shared memory for the slab's "
             "imaginary parts: %s." % (window, os.strerror(errno.ENOMEM)), True),
        ]
        for name, before, size, message, share in steps:
            limit = base + (before + size // 2) // 1024
            with self.subTest(name, limit_kib=limit):
                # glibc gives a thread that allocates an arena of its own,
                # 64 MiB of address space when the limit leaves room for it
                # and none otherwise: MPI's threads would take a share of
                # the limit that depends on the limit.
                shell = "export MALLOC_ARENA_MAX=1; ulimit -v %d; " % limit
                args = FT + ["-i", "in", "-o", "out"] + (["--share-memory"] if share else [])
                seconds = self.fails_with(args, "{prog}: %s\n" % message, shell=shell)
                timings.append("%s%s at %d KiB: %.2f s" % (name, " (--share-memory)" * share,
                                                           limit, seconds))
                self.only(self.path, "in", "pipe", "pids")


class OutputFile(Job):
    """The output is written under a temporary name beside it and renamed
    over it when complete: a failed run leaves what was there, and nothing
    else."""

    SMALL = binary((1, 4, 4), raw=struct.pack("<16d", *range(16)))

    def test_a_full_disk_fails_before_anything_is_written(self):
        disk = self.at("disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", disk],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a 2 MiB tmpfs: %s"
                          % mounted.stderr.decode("latin-1").strip())
        try:
            shape = (1, 2048, 2048)  # 32 MiB of result for 2 MiB of disk
            write_sparse(self.at("in"), shape)
            with open(os.path.join(disk, "out"), "wb") as f:
                f.write(b"the old result")
            size = 31 + 8 * 2048 * 2048
            self.fails_with(FT + ["-i", self.at("in"), "-o", os.path.join(disk, "out")],
                            "{prog}: Cannot write %s/out: wrote 0 of %d bytes (%s).\n"
                            % (disk, size, os.strerror(errno.ENOSPC)))
            with open(os.path.join(disk, "out"), "rb") as f:
                self.assertEqual(f.read(), b"the old result")
            self.only(disk, "out")
        finally:
            subprocess.run(["umount", disk], check=True)

    def test_names_that_cannot_take_the_result(self):
        self.write("in", self.SMALL)
        os.mkdir(self.at("folder"))
        os.symlink("in", self.at("link"))
        cases = {
            # name: (arguments, message)
            "a device": (["-o", "/dev/full"],
                         "{prog}: Cannot write /dev/full: it is not a regular file.\n"),
            "a folder": (["-o", "folder"],
                         "{prog}: Cannot open folder: %s\n" % os.strerror(errno.EISDIR)),
            "no such folder": (["-o", "none/out"],
                               "{prog}: Cannot open none/out: %s\n" % os.strerror(errno.ENOENT)),
            # The runtime lines would go over the result's header, or over
            # the input before it is read: refused before either is opened.
            "runtime file is the output": (
                ["-o", "out", "-t", "out"],
                "{prog}: out is the output file too; the runtime lines need a file of their "
                "own.\n"),
            "runtime file is the output, spelled otherwise": (
                ["-o", "out", "-t", "./folder/../out"],
                "{prog}: ./folder/../out is the output file too; the runtime lines need a file "
                "of their own.\n"),
            "runtime file is the input": (
                ["-o", "out", "-t", "in"],
                "{prog}: in is the input file too; the runtime lines need a file of their "
                "own.\n"),
            "runtime file is a link to the input": (
                ["-o", "out", "-t", "link"],
                "{prog}: link is the input file too; the runtime lines need a file of their "
                "own.\n"),
        }
        for name, (args, err) in cases.items():
            with self.subTest(name):
                self.fails_with(FT + ["-i", "in"] + args, err)
                self.assertEqual(self.read("in"), self.SMALL)
                self.only(self.path, "in", "folder", "link")
        # The same file as output and runtime file, both existing.
        self.write("out", b"the old result")
        self.fails_with(FT + ["-i", "in", "-o", "out", "-t", self.at("out")],
                        "{prog}: %s is the output file too; the runtime lines need a file of "
                        "their own.\n" % self.at("out"))
        self.assertEqual(self.read("out"), b"the old result")

    def test_a_replaced_output_keeps_its_name_its_link_and_its_permissions(self):
        self.write("in", self.SMALL)
        self.write("result", b"the old result")
        os.chmod(self.at("result"), 0o640)
        os.symlink("result", self.at("out"))
        status, out, err, _ = run_job(FT + ["-i", "in", "-o", "out"], self.path)
        self.assertEqual((status, out, err), (0, b"", ""))
        self.assertTrue(os.path.islink(self.at("out")))
        self.assertEqual(stat.S_IMODE(os.stat(self.at("result")).st_mode), 0o640)
        self.assertEqual(self.read("result")[:31], binary((1, 4, 4), raw=b""))
        self.assertEqual(len(self.read("result")), 31 + 8 * 16)
        self.only(self.path, "in", "result", "out")


def main():
    global ZORVIK_MPI, RANKS, MPIEXEC
    argv = sys.argv[1:]
    rest = []
    if "--" in argv:
        rest = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    if len(argv) < 3:
        sys.exit(__doc__)
    ZORVIK_MPI = os.path.abspath(argv[0])
    RANKS = int(argv[1])
    MPIEXEC = argv[2:]
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    for line in timings:
        print("memory table, %d ranks, %s" % (RANKS, line))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
