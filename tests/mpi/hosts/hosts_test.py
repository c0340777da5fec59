"""zorvik-mpi and libzorvik_mpi with their ranks on several machines: the
simulated hosts of simulated_hosts.py, which Open MPI reaches over TCP.

    hosts_test.py TABLE ZORVIK ZORVIK_MPI LIBRARY_HOST MPIRUN MPI_DOC [-- unittest args]

TABLE: "two" (two hosts, the default run), "more" (three and four hosts)
or "faults" (a host killed, a link cut, a host unreachable at start, the
harness itself interrupted).  Where the namespaces cannot be made (not
root, a tool missing) it prints why and exits 77, which CTest reports as
skipped.
"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, ".."))
import cli_cases  # noqa: E402
import mpi_jobs  # noqa: E402
from run_mpi_cli import values  # noqa: E402  (doubles with every mantissa bit in use)
from simulated_hosts import (  # noqa: E402
    SimulatedHosts, Unavailable, in_namespaces, net_namespace, why_unavailable)

ZORVIK = ZORVIK_MPI = LIBRARY_HOST = MPIRUN = MPI_DOC = None
FT = ["-e", "fouriertest"]
# Open MPI's words when a daemon could not be started on some host.
NO_DAEMON = "ORTE was unable to reliably start one or more daemons."


def zorvik_b(data):
    """What zorvik-mpi must write for `data`: `zorvik -b`'s output less its
    newline."""
    proc = subprocess.run([ZORVIK] + FT + ["-b"], input=data, capture_output=True, timeout=120)
    assert proc.returncode == 0 and proc.stdout.endswith(b"\n"), proc.stderr
    return proc.stdout[:-1]


def rank_environment():
    """mpirun options that hand the sanitizers' settings to the ranks,
    which start from a login's environment on the other hosts."""
    flags = []
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            flags += ["-x", name]
    return flags


def documented_keepalive():
    """The TCP keepalive settings of the documented launch line on several
    machines: {parameter: seconds}."""
    with open(MPI_DOC) as f:
        text = f.read().replace("\\\n", " ")
    lines = [l for l in text.splitlines() if l.startswith("mpiexec --hostfile")]
    found = {}
    for line in lines:
        for name, value in re.findall(r"--mca (oob_tcp_keepalive_\w+) (\d+)", line):
            found[name] = int(value)
    return found


class OnHosts(mpi_jobs.Scratch):
    """A set of hosts for the class, a scratch folder for each test."""
    HOSTS = 2

    @classmethod
    def setUpClass(cls):
        cls.hosts = SimulatedHosts(cls.HOSTS).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.hosts.close()

    def tearDown(self):
        # Nothing of a job may outlive it on any host for long.
        deadline = time.monotonic() + 10
        while self.hosts.all_processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        left = self.hosts.all_processes()
        self.hosts.end_jobs()
        super().tearDown()
        self.assertEqual(left, {}, "left on the hosts after the test")

    def job(self, per_host, args, hosts=None, quiet=True):
        """mpirun's arguments for `per_host` ranks on each of `hosts` hosts
        (all of them by default), then args; quiet: without Open MPI's
        explanations of a failure (-q)."""
        hosts = hosts or self.HOSTS
        placement = ["-n", str(per_host * hosts), "--map-by", "ppr:%d:node" % per_host]
        if hosts < self.HOSTS:
            placement += ["--host", ",".join("host%d:%d" % (i, per_host) for i in range(hosts))]
        return self.hosts.mpirun((["-q"] if quiet else []) + placement + rank_environment() +
                                 list(args), MPIRUN)

    def run_job(self, per_host, args, hosts=None, timeout=120):
        return self.hosts.run(self.job(per_host, args, hosts), cwd=self.path, timeout=timeout)

    def same_as_zorvik(self, per_host, shape, extra=(), hosts=None):
        n = shape[0] * shape[1] * shape[2]
        data = cli_cases.binary(shape, values(n, sum(shape)))
        self.write("in", data)
        if os.path.exists(self.at("out")):
            os.remove(self.at("out"))
        status, out, err = self.run_job(per_host, [ZORVIK_MPI] + FT + ["-i", "in", "-o", "out"] +
                                        list(extra), hosts)
        self.assertEqual((status, out, err), (0, "", ""))
        self.assertEqual(self.read("out"), zorvik_b(data))


class TwoHosts(OnHosts):
    # Odd extents, more ranks than rows (up to four ranks), one row, a
    # larger matrix, extents of 0.
    SHAPES = [(3, 7, 13), (1, 3, 40), (2, 1, 9), (1, 130, 200), (0, 4, 8), (2, 0, 5), (3, 4, 0)]

    def test_the_hosts_are_separate_machines_joined_by_tcp(self):
        # Each rank on its host, with that host's own /dev/shm.
        script = 'echo "$OMPI_COMM_WORLD_RANK $(hostname) $(stat -c %d:%i /dev/shm)"'
        status, out, err = self.run_job(2, ["sh", "-c", script])
        self.assertEqual((status, err), (0, ""))
        seen = dict((int(r), (h, shm)) for r, h, shm in (l.split() for l in out.splitlines()))
        self.assertEqual([seen[r][0] for r in range(4)], ["host0", "host0", "host1", "host1"])
        self.assertEqual(seen[0][1], seen[1][1])
        self.assertNotEqual(seen[0][1], seen[2][1])
        here = os.stat("/dev/shm")
        self.assertNotIn("%d:%d" % (here.st_dev, here.st_ino), (seen[0][1], seen[2][1]))
        # Without TCP the ranks of two hosts cannot reach each other.
        self.write("in", cli_cases.binary((1, 4, 4), values(16, 1)))
        status, out, err = self.hosts.run(
            self.hosts.mpirun(["-n", "4", "--mca", "btl", "self,vader", ZORVIK_MPI] + FT +
                              ["-i", "in", "-o", "out"], MPIRUN), cwd=self.path)
        self.assertNotEqual(status, 0)
        self.assertIn("unable to reach each other", err)

    def test_each_file_is_the_binary_output(self):
        for per_host in (1, 2):
            for share in ((), ("--share-memory",)):
                for shape in self.SHAPES:
                    with self.subTest(per_host=per_host, share=share, shape=shape):
                        self.same_as_zorvik(per_host, shape, share)

    def test_a_file_on_one_host_only_fails_with_the_open_message(self):
        # host1 has a folder "local" of its own: an input there is missing
        # on host1, an output there would be a file on each host with only
        # its ranks' rows.
        data = cli_cases.binary((1, 6, 8), values(48, 3))
        os.mkdir(self.at("local"))
        self.hosts.local_folder(1, self.at("local"))
        try:
            for name, args, missing in (
                    ("input", ["-i", "local/in", "-o", "out"], "local/in"),
                    ("output", ["-i", "in", "-o", "local/out"], "local/out")):
                with self.subTest(name):
                    self.write("in", data)
                    self.write("local/in", data)
                    status, out, err = self.run_job(2, [ZORVIK_MPI] + FT + args)
                    self.assertEqual((status, out, err), (1, "", "%s: Cannot open %s: No such file "
                                                          "or directory\n" % (ZORVIK_MPI, missing)))
                    self.assertEqual(sorted(os.listdir(self.path)), ["in", "local"])
                    self.assertEqual(os.listdir(self.at("local")), ["in"])
                    self.assertEqual(self.hosts.listing(1, self.at("local")), [])
        finally:
            self.hosts.end_jobs()

    def test_rank_0_writes_one_line_per_run(self):
        self.same_as_zorvik(2, (1, 9, 12), ["-r", "3", "-t", "times"])
        self.assertRegex(self.read("times").decode(), r"\A([0-9]+\n){3}\Z")

    def test_the_library_from_a_c_host(self):
        # Over two hosts the calls exchange, with shared memory asked for or
        # not; two ranks of one host share it.
        for per_host, hosts, way in ((1, 2, "exchanges"), (2, 2, "exchanges"), (2, 1, "shared")):
            with self.subTest(per_host=per_host, hosts=hosts):
                status, out, err = self.run_job(per_host, [LIBRARY_HOST, way], hosts)
                self.assertEqual((status, err), (0, ""), out)
                self.assertRegex(out, r"library_host with %d ranks: [0-9]+ passed, 0 failed\n\Z"
                                 % (per_host * hosts))

    def test_the_help_says_what_shared_memory_does_across_machines(self):
        proc = subprocess.run([MPIRUN, "-q", "-n", "1", ZORVIK_MPI, "--help"], capture_output=True,
                              timeout=60)
        text = " ".join(proc.stdout.decode().split())
        self.assertEqual(proc.returncode, 0)
        self.assertIn("when all ranks are on one machine, keep their rows in MPI shared memory",
                      text)
        self.assertIn("ranks on several machines exchange their rows as without it", text)


class MoreHosts(OnHosts):
    HOSTS = 4
    SHAPES = [(3, 7, 13), (1, 5, 40), (2, 33, 65), (0, 4, 8), (3, 4, 0)]

    def test_each_file_is_the_binary_output(self):
        for hosts in (3, 4):
            for per_host in (1, 2):
                for share in ((), ("--share-memory",)):
                    for shape in self.SHAPES:
                        with self.subTest(hosts=hosts, per_host=per_host, share=share,
                                          shape=shape):
                            self.same_as_zorvik(per_host, shape, share, hosts)

    def test_rank_0_writes_one_line_per_run(self):
        self.same_as_zorvik(2, (2, 17, 30), ["-r", "4", "-t", "times", "--threads", "2"])
        self.assertRegex(self.read("times").decode(), r"\A([0-9]+\n){4}\Z")

    def test_the_library_from_a_c_host(self):
        for hosts, per_host in ((3, 1), (4, 2)):
            with self.subTest(hosts=hosts, per_host=per_host):
                status, out, err = self.run_job(per_host, [LIBRARY_HOST, "exchanges"], hosts)
                self.assertEqual((status, err), (0, ""), out)
                self.assertRegex(out, r"library_host with %d ranks: [0-9]+ passed, 0 failed\n\Z"
                                 % (per_host * hosts))


class Faults(OnHosts):
    """Each fault strikes a job of two ranks on each of two hosts that
    would run for over half a minute: 1000 runs of a 2048x2048 matrix."""
    SHAPE = (1, 2048, 2048)
    RUNS = "1000"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.data = cli_cases.binary(cls.SHAPE, values(cls.SHAPE[1] * cls.SHAPE[2], 5))
        cls.expected = zorvik_b(cls.data)

    def start(self, extra_mpirun=(), env=None, runs=None):
        self.write("in", self.data)
        argv = self.job(2, list(extra_mpirun) + [ZORVIK_MPI] + FT +
                        ["-i", "in", "-o", "out", "-r", runs or self.RUNS], quiet=False)
        return self.hosts.start(argv, cwd=self.path, env=env)

    def wait_until_running(self, job, settle=1):
        """Waits until all four ranks have started and `settle` seconds
        have gone by."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and job.poll() is None:
            ranks = [pid for i in range(2) for pid in self.hosts.processes(i)
                     if _name(pid) == "zorvik-mpi"]
            if len(ranks) == 4:
                time.sleep(settle)
                break
            time.sleep(0.05)
        self.assertIsNone(job.poll(), "the job ended before the fault")

    def ends_within(self, job, seconds):
        """The job's (status, stderr) and the seconds it took to end, with
        every process of every host gone; fails past `seconds`."""
        t0 = time.monotonic()
        try:
            job.wait(seconds)
        except subprocess.TimeoutExpired:
            self.fail("the job still runs %d s after the fault; on the hosts: %s"
                      % (seconds, self.hosts.all_processes()))
        while self.hosts.all_processes() and time.monotonic() - t0 < seconds:
            time.sleep(0.05)
        took = time.monotonic() - t0
        self.assertEqual(self.hosts.all_processes(), {}, "left behind %.1f s after the fault"
                         % took)
        return job.returncode, job.output()[1], took

    def no_output_that_looks_complete(self):
        # Absent, or complete and right: a file the size of the result with
        # a header but zeros where rows are missing must never be left.
        if not os.path.exists(self.at("out")):
            return
        got = self.read("out")
        if got != self.expected:
            at = next((k for k, (a, b) in enumerate(zip(got, self.expected)) if a != b),
                      min(len(got), len(self.expected)))
            self.fail("an output file of %d bytes was left, %d expected, the first %d right"
                      % (len(got), len(self.expected), at))

    def test_killing_every_process_of_one_host_ends_every_rank(self):
        for host in (1, 0):  # rank 0's host second
            with self.subTest(host=host):
                job = self.start()
                self.wait_until_running(job)
                self.assertGreater(self.hosts.kill_host(host), 0)
                status, err, took = self.ends_within(job, 60)
                self.assertNotEqual(status, 0, err)
                self.no_output_that_looks_complete()
                print("host %d killed: the job ended %.1f s later, status %d"
                      % (host, took, status), file=sys.stderr)

    def test_killing_a_host_while_the_output_is_written(self):
        job = self.start(runs="1")
        self.wait_until_running(job, settle=0)
        # The host's processes are known before the write starts, so that
        # the kill follows at once the first file whose name holds the
        # output's: the output, or a temporary file beside it, on its way.
        # MPI-IO's own lock files do not count.
        host = self.hosts.processes(1)
        while not [n for n in os.listdir(self.path) if "out" in n and not n.endswith(".lock")
                   and ".locktest." not in n] and job.poll() is None:
            time.sleep(0.0005)
        for pid in host:
            os.kill(pid, signal.SIGKILL)
        self.assertIsNone(job.poll(), "the job ended before it wrote")
        self.hosts.kill_host(1)
        self.ends_within(job, 60)
        self.no_output_that_looks_complete()
        print("host killed while writing; left: %s" % sorted(os.listdir(self.path)),
              file=sys.stderr)

    def test_a_cut_link_ends_the_job_within_the_keepalive_time(self):
        settings = documented_keepalive()
        names = ("oob_tcp_keepalive_time", "oob_tcp_keepalive_intvl", "oob_tcp_keepalive_probes")
        self.assertEqual(sorted(settings), sorted(names),
                         "docs/mpi.md's launch line on several machines sets no keepalive")
        flags = [a for name in names for a in ("--mca", name, str(settings[name]))]
        # Silence on an idle connection is noticed after the idle time and
        # the unanswered probes; then the job is torn down.
        bound = settings[names[0]] + settings[names[1]] * settings[names[2]]
        job = self.start(flags)
        self.wait_until_running(job)
        self.hosts.set_link(1, False)
        try:
            status, err, took = self.ends_within(job, bound + 30)
        finally:
            self.hosts.set_link(1, True)
        self.assertNotEqual(status, 0)
        # mpirun's keepalive or the daemon's may give up first: the daemon
        # lost, or its login ended (Open MPI counts that as a failed start).
        self.assertTrue("lost communication with a remote daemon" in err or NO_DAEMON in err, err)
        self.no_output_that_looks_complete()
        print("link cut: the job ended %.1f s later (keepalive bound %d s)" % (took, bound),
              file=sys.stderr)

    def test_an_unreachable_host_fails_the_launch(self):
        # The login cannot reach the host, or reaches it over a network of
        # its own while the daemon cannot call mpirun back.
        for probe in ("1", "0"):
            with self.subTest(login_over_the_same_network=probe == "1"):
                self.hosts.set_link(1, False)
                try:
                    job = self.start(env=dict(os.environ, ZORVIK_HOSTS_PROBE=probe))
                    status, err, took = self.ends_within(job, 60)
                finally:
                    self.hosts.set_link(1, True)
                self.assertNotEqual(status, 0)
                self.assertIn(NO_DAEMON, err)
                self.assertFalse(os.path.exists(self.at("out")))
                print("host unreachable (login probe %s): the launch failed after %.1f s"
                      % (probe, took), file=sys.stderr)


def _name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def _hosts_dir(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(b"ZORVIK_HOSTS_DIR="):
                    return entry.split(b"=", 1)[1].decode()
    except OSError:
        pass
    return None


def _links():
    return subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout


class Teardown(unittest.TestCase):
    """The harness as a program, interrupted or killed while a job runs on
    its hosts: nothing of it may remain, no process in its namespaces
    (which would keep them alive) and no folder; and the machine's own
    network never changes."""

    def test_nothing_is_left_after_an_interrupt_or_a_kill(self):
        links = _links()
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=signal.Signals(signum).name):
                harness = subprocess.Popen(
                    [sys.executable, os.path.join(HERE, "simulated_hosts.py"), "2", "--",
                     "sh", "-c", MPIRUN + ' -q $ZORVIK_MPIRUN_FLAGS -n 4 sleep 300'],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    self.leaves_nothing(harness, signum)
                finally:
                    if harness.poll() is None:
                        harness.kill()
                    harness.wait()
                    harness.stderr.close()
        self.assertEqual(_links(), links)

    def leaves_nothing(self, harness, signum):
        # Its namespaces, by the holders it starts; then its ranks.
        namespaces = set()
        holders = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and harness.poll() is None:
            holders = [p for p in _children(harness.pid) if _name(p) == "sleep"]
            namespaces = {net_namespace(p) for p in holders} - {None}
            ranks = [p for p in in_namespaces(namespaces, but=holders) if _name(p) == "sleep"]
            if len(ranks) == 4:
                break
            time.sleep(0.05)
        self.assertEqual(len(namespaces), 4,
                         harness.stderr.read() if harness.poll() is not None else "")
        # Its folder, as the job on its head node was told.
        folder = next(filter(None, map(_hosts_dir, in_namespaces(namespaces, but=holders))), "")
        self.assertTrue(os.path.isdir(folder), folder)
        harness.send_signal(signum)
        harness.wait(timeout=30)
        t0 = time.monotonic()
        while ((in_namespaces(namespaces) or os.path.exists(folder)) and
               time.monotonic() - t0 < 10):
            time.sleep(0.05)
        self.assertEqual(in_namespaces(namespaces), [])
        self.assertFalse(os.path.exists(folder), "the harness's folder is left")


TABLES = {"two": [TwoHosts], "more": [MoreHosts], "faults": [Faults, Teardown]}


def main():
    global ZORVIK, ZORVIK_MPI, LIBRARY_HOST, MPIRUN, MPI_DOC
    argv = sys.argv[1:]
    rest = []
    if "--" in argv:
        rest = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    if len(argv) != 6 or argv[0] not in TABLES:
        sys.exit(__doc__)
    ZORVIK, ZORVIK_MPI, LIBRARY_HOST = (os.path.abspath(a) for a in argv[1:4])
    MPIRUN, MPI_DOC = argv[4], argv[5]
    reason = why_unavailable()
    if reason is None:
        try:
            with SimulatedHosts(1):
                pass
        except Unavailable as e:
            reason = str(e)
    if reason is not None:
        print("skipped: simulated hosts cannot be made here: " + reason)
        sys.exit(77)
    suite = unittest.TestSuite()
    for case in TABLES[argv[0]]:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    if rest:
        suite = unittest.defaultTestLoader.loadTestsFromNames(rest, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
