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
import threading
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


def run_job(args, cwd, shell="", apps=None, launcher=None, **more):
    """zorvik-mpi on RANKS ranks (mpi_jobs.run_job, which takes the `more`
    keywords), mpiexec behind `launcher` when given: (status, stdout,
    stderr, seconds)."""
    return mpi_jobs.run_job((launcher or []) + MPIEXEC, RANKS, ZORVIK_MPI, args, cwd, shell=shell,
                            apps=apps, timeout=TIMEOUT, **more)


def same_file_refused(name, which):
    """The refusal of a runtime file that is the input or output file."""
    return ("{prog}: %s is the %s file too; the runtime lines need a file of their own.\n"
            % (name, which))


def needs_root(test):
    if os.geteuid() != 0:
        test.skipTest("needs root")


# A mount namespace of the job's own with a tmpfs on /dev/shm: "$@" runs
# there with the same process id (exec), and what MPI leaves in /dev/shm
# goes with the namespace.
PRIVATE_SHM = ["unshare", "-m", "--propagation", "private", "sh", "-c",
               'mount -t tmpfs -o size=%s tmpfs /dev/shm && exec "$@"', "sh"]


def private_shm(test, size="64m"):
    """PRIVATE_SHM for a /dev/shm of `size`; skips the test where it cannot
    be had (not root, no mount namespaces)."""
    needs_root(test)
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs -o size=1m tmpfs /dev/shm"], capture_output=True)
    if probe.returncode != 0:
        test.skipTest("no mount namespace with a tmpfs on /dev/shm: %s"
                      % probe.stderr.decode("latin-1").strip())
    return [word % size if "%s" in word else word for word in PRIVATE_SHM]


def at_one_rank_count(test):
    """What rank 0 alone does to the files is shown at one count of ranks."""
    if RANKS != 2:
        test.skipTest("rank 0's own handling of the files: shown with two ranks")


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


class SharedMemoryRoom(Job):
    """--share-memory where /dev/shm is small (a tmpfs of the size given,
    in a mount namespace of the job's own): every rank learns of the
    shortage before any rank asks MPI for a window, which would otherwise
    wait for ever on the rank that could not make the window's file; one
    message names /dev/shm, its free room, what the slabs need and the way
    out, and nothing is left in /dev/shm."""

    MESSAGE = re.compile(r"{prog}: /dev/shm has ([0-9]+) bytes free, and the shared slabs need "
                         r"([0-9]+) there: make room in /dev/shm, or run without --share-memory "
                         r"\(the ranks then exchange their rows\)\.\n".replace("{prog}",
                                                                                "(.*)"))

    def setUp(self):
        super().setUp()
        if RANKS < 2:
            self.skipTest("shared slabs need two ranks or more")
        private_shm(self)

    def run_with_shm(self, size, args):
        """The job with a /dev/shm of `size` (as mount takes it); what it
        leaves there goes to the file "left"."""
        shell = ('mount -t tmpfs -o size=%s tmpfs /dev/shm && { "$@"; status=$?; '
                 'ls -A /dev/shm > "%s"; exit $status; }' % (size, self.at("left")))
        wrapper = ["unshare", "-m", "--propagation", "private", "sh", "-c", shell, "sh"]
        return run_job(FT + args + ["--share-memory"], self.path, launcher=wrapper)

    def test_too_little_room_ends_every_rank_with_one_message(self):
        # The first is the 4 MiB of a container's /dev/shm too small for
        # 512 x 512; the others too small for 2048 x 2048's 64 MiB.
        for n, size in [(512, "4m"), (2048, "1m"), (2048, "40m")]:
            with self.subTest(n=n, size=size):
                write_sparse(self.at("in"), (1, n, n))
                status, out, err, _ = self.run_with_shm(size, ["-i", "in", "-o", "out"])
                found = self.MESSAGE.fullmatch(err)
                self.assertTrue(found, err)
                self.assertEqual((status, out, found.group(1)), (1, b"", ZORVIK_MPI))
                limit = int(size[:-1]) << 20
                free, need = int(found.group(2)), int(found.group(3))
                self.assertTrue(free <= limit < need and need >= 16 * n * n, (free, need))
                self.assertEqual(self.read("left"), b"")
                self.only(self.path, "in", "left")

    def test_enough_room_gives_the_result_of_the_exchanges(self):
        write_sparse(self.at("in"), (1, 512, 512))
        status, out, err, _ = run_job(FT + ["-i", "in", "-o", "exchanged"], self.path)
        self.assertEqual((status, out, err), (0, b"", ""))
        status, out, err, _ = self.run_with_shm("16m", ["-i", "in", "-o", "out"])
        self.assertEqual((status, out, err), (0, b"", ""))
        self.assertEqual(self.read("out"), self.read("exchanged"))
        self.assertEqual(self.read("left"), b"")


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
        os.symlink("out", self.at("to-out"))  # dangling until there is an out
        os.symlink("made", self.at("dangling"))
        os.symlink("none/out", self.at("into-none"))
        os.symlink("loop-b", self.at("loop-a"))
        os.symlink("loop-a", self.at("loop-b"))
        links = ["link", "to-out", "dangling", "into-none", "loop-a", "loop-b"]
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
                ["-o", "out", "-t", "out"], same_file_refused("out", "output")),
            "runtime file is the output, spelled otherwise": (
                ["-o", "out", "-t", "./folder/../out"],
                same_file_refused("./folder/../out", "output")),
            "runtime file is the input": (
                ["-o", "out", "-t", "in"], same_file_refused("in", "input")),
            "runtime file is a link to the input": (
                ["-o", "out", "-t", "link"], same_file_refused("link", "input")),
            # A link is what it names, dangling or not.
            "runtime file is a dangling link to the output": (
                ["-o", "out", "-t", "to-out"], same_file_refused("to-out", "output")),
            "output is a dangling link to the runtime file": (
                ["-o", "dangling", "-t", "made"], same_file_refused("made", "output")),
            "output is a link into no folder": (
                ["-o", "into-none"],
                "{prog}: Cannot open into-none: %s\n" % os.strerror(errno.ENOENT)),
            "output is a loop of links": (
                ["-o", "loop-a"],
                "{prog}: Cannot open loop-a: %s\n" % os.strerror(errno.ELOOP)),
        }
        for name, (args, err) in cases.items():
            with self.subTest(name):
                self.fails_with(FT + ["-i", "in"] + args, err)
                self.assertEqual(self.read("in"), self.SMALL)
                self.only(self.path, "in", "folder", *links)
        # The same file as output and runtime file, both existing.
        self.write("out", b"the old result")
        self.fails_with(FT + ["-i", "in", "-o", "out", "-t", self.at("out")],
                        same_file_refused(self.at("out"), "output"))
        self.assertEqual(self.read("out"), b"the old result")

    def succeeds(self, args, **how):
        status, out, err, _ = run_job(FT + args, self.path, **how)
        self.assertEqual((status, out, err), (0, b"", ""))

    def test_a_replaced_output_keeps_its_name_its_link_and_its_permissions(self):
        self.write("in", self.SMALL)
        self.succeeds(["-i", "in", "-o", "plain"])
        result = self.read("plain")
        self.assertEqual((result[:31], len(result)), (binary((1, 4, 4), raw=b""), 31 + 8 * 16))
        self.write("result", b"the old result")
        os.symlink("result", self.at("out"))
        # Every mode bit, the special ones included, as > keeps them.
        for mode in (0o640, 0o4755, 0o2775, 0o1777):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.at("result"), mode)
                self.succeeds(["-i", "in", "-o", "out"])
                self.assertTrue(os.path.islink(self.at("out")))
                self.assertEqual(stat.S_IMODE(os.stat(self.at("result")).st_mode), mode)
                self.assertEqual(self.read("result"), result)
        # Owner and group, where the runner may set them (root may).
        if os.geteuid() == 0:
            os.chown(self.at("result"), 65534, 65534)
            os.chmod(self.at("result"), 0o6755)
            self.succeeds(["-i", "in", "-o", "out"])
            st = os.stat(self.at("result"))
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                             (65534, 65534, 0o6755))
        self.only(self.path, "in", "plain", "result", "out")

    def test_links_are_written_through_as_the_shell_would(self):
        at_one_rank_count(self)
        self.write("in", self.SMALL)
        self.succeeds(["-i", "in", "-o", "plain"])
        os.mkdir(self.at("folder"))
        os.symlink("made", self.at("dangling"))
        os.symlink("second", self.at("first"))
        os.symlink("folder/third", self.at("second"))
        os.symlink(self.at("folder", "absolute"), self.at("to-absolute"))
        for link, made in [("dangling", "made"), ("first", "folder/third"),
                           ("to-absolute", "folder/absolute")]:
            with self.subTest(link):
                self.succeeds(["-i", "in", "-o", link])
                self.assertTrue(os.path.islink(self.at(link)))
                self.assertEqual(self.read(made), self.read("plain"))
        self.only(self.path, "in", "plain", "folder", "made", "dangling", "first", "second",
                  "to-absolute")
        self.only(self.at("folder"), "third", "absolute")

    def test_a_writable_output_in_a_folder_without_write_permission_is_written_in_place(self):
        # As > would: the runner may write OUT but make no file beside it.
        # The counts of the writes still hold, and OUT is cut to the result.
        at_one_rank_count(self)
        needs_root(self)
        os.chmod(self.path, 0o755)
        self.write("in", self.SMALL)
        self.succeeds(["-i", "in", "-o", "plain"])
        self.write("out", b"the old result, longer than the new one" * 10)
        os.chown(self.at("out"), 65534, 65534)
        os.chmod(self.at("out"), 0o640)
        self.succeeds(["-i", "in", "-o", "out"], user=65534)
        self.assertEqual(self.read("out"), self.read("plain"))
        st = os.stat(self.at("out"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (65534, 65534, 0o640))
        self.only(self.path, "in", "plain", "out")
        # Where neither works, the output's own refusal.
        os.chmod(self.at("out"), 0o440)
        self.fails_with(FT + ["-i", "in", "-o", "out"],
                        "{prog}: Cannot open out: %s\n" % os.strerror(errno.EACCES), user=65534)
        self.assertEqual(self.read("out"), self.read("plain"))

    def test_a_signal_during_the_write_removes_the_temporary_file(self):
        # 64 MiB of result: the write takes long enough to be caught at it.
        at_one_rank_count(self)
        shape = (64, 128, 1024)
        write_sparse(self.at("in"), shape)
        # Ctrl-C reaches mpiexec alone (each rank has a process group of
        # its own); Open MPI's then wakes the ranks, and sends them SIGTERM
        # a second later: the first case, if the write still runs.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                self.write("out", b"the old result")
                status = self.signalled_while_writing(["-i", "in", "-o", "out"], sig)
                self.assertNotEqual(status, 0)
                self.assertEqual(self.read("out"), b"the old result")
                self.only(self.path, "in", "out")

    def signalled_while_writing(self, args, sig):
        """Runs the job (without the status records, which would put a
        shell between mpiexec and the ranks), stops rank 0 once the
        output's temporary file is there, sends it `sig` and wakes it, so
        that the signal surely comes during the write, and returns
        mpiexec's status."""
        env = dict(os.environ, OMPI_MCA_odls_base_sigkill_timeout="1")
        # A /dev/shm of its own: a rank killed inside MPI-IO leaves Open
        # MPI's semaphore of the file there.
        proc = subprocess.Popen(private_shm(self) + MPIEXEC + ["-n", str(RANKS), ZORVIK_MPI] + FT
                                + args, cwd=self.path, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        ranks = {}
        try:
            deadline = time.monotonic() + TIMEOUT
            while True:
                if proc.poll() is not None or time.monotonic() > deadline:
                    self.fail("the job ended or hung before it wrote the output")
                if any(f.startswith(".out.") for f in os.listdir(self.path)):
                    ranks = ranks_of(proc.pid)
                    os.kill(ranks[0], signal.SIGSTOP)
                    # Stopped for sure, and still before the rename.
                    while read_text("/proc/%d/stat" % ranks[0]).rsplit(")", 1)[1].split()[0] \
                            != "T":
                        time.sleep(0.001)
                    if any(f.startswith(".out.") for f in os.listdir(self.path)):
                        break
                    self.fail("rank 0 renamed the output before it could be stopped")
                time.sleep(0.001)
            os.kill(ranks[0], sig)
            os.kill(ranks[0], signal.SIGCONT)
            return proc.wait(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                for pid in [proc.pid] + list(ranks.values()):
                    os.kill(pid, signal.SIGKILL)
                proc.wait()


def ranks_of(mpiexec):
    """{rank: process} of mpiexec's children."""
    ranks = {}
    for task in os.listdir("/proc/%d/task" % mpiexec):
        for child in read_text("/proc/%d/task/%s/children" % (mpiexec, task)).split():
            try:
                with open("/proc/%s/environ" % child, "rb") as f:
                    found = re.search(rb"(?:^|\0)OMPI_COMM_WORLD_RANK=([0-9]+)\0", f.read())
            except OSError:
                continue
            if found:
                ranks[int(found.group(1))] = int(child)
    if 0 not in ranks:
        raise AssertionError("no rank 0 among the children of mpiexec %d" % mpiexec)
    return ranks


class InputFile(Job):
    """An input that is not a regular file has no offsets for the ranks to
    read their rows at: refused before anything is read, with what to do."""

    SMALL = binary((1, 4, 4), raw=struct.pack("<16d", *range(16)))
    REFUSED = ("{prog}: Cannot read %s: it is not a regular file, and each rank reads its own rows "
               "at their offsets; copy the value into a file and name that.\n")

    def test_a_pipe_or_a_device_as_input_is_refused(self):
        fifo = self.at("fifo")
        os.mkfifo(fifo)
        # A writer that stays until the job ends, so that every rank's open
        # finds one.
        done = threading.Event()

        def write_and_stay():
            with open(fifo, "wb") as f:
                f.write(self.SMALL)
                f.flush()
                done.wait()

        writer = threading.Thread(target=write_and_stay)
        writer.start()
        try:
            self.fails_with(FT + ["-i", "fifo", "-o", "out"], self.REFUSED % "fifo")
        finally:
            done.set()
            # A writer still waiting for a reader gets one.
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
            writer.join()
        # mpiexec hands its standard input to rank 0 as a pipe.
        self.fails_with(FT + ["-i", "/dev/stdin", "-o", "out"], self.REFUSED % "/dev/stdin",
                        stdin=self.SMALL)
        self.fails_with(FT + ["-i", "/dev/zero", "-o", "out"], self.REFUSED % "/dev/zero")
        self.only(self.path, "fifo")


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
