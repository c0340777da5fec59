#!/usr/bin/env python3
"""Two to four simulated hosts on one machine, for MPI jobs across machines.

Each host is a network namespace with a hostname of its own (a UTS
namespace) and its own /dev/shm and /etc/hosts (a mount namespace), so Open
MPI sees separate nodes and talks TCP between them.  mpirun runs on a head
node of the same kind that holds no ranks.  Every node has one veth pair
whose other end is on a bridge in a switch namespace of its own; the
addresses (10.23.0.0/24) exist only inside these namespaces, and nothing is
added to the machine's own network namespace.  mpirun reaches the hosts
through rsh_agent, beside this file, which connects to the host over that
network first, as ssh would, then runs the command in the host's
namespaces.

Nothing outlives the harness, even one killed with SIGKILL:
- each node's namespaces are held by one `sleep` that dies with the
  harness (setpriv --pdeathsig), and the kernel frees a namespace, with
  its interfaces and the bridge, once its last process has gone;
- a watcher, in a session of its own, waits for the harness to end and
  then kills whatever still runs in its namespaces: mpirun, the daemons
  and ranks it started on the hosts, whatever they left.
On an ordinary exit, an exception, SIGINT or SIGTERM the harness kills
them itself.  A rank a job leaves behind stays visible on its host
(processes()) until then, or until end_jobs().

    with SimulatedHosts(3) as hosts:
        status, out, err = hosts.run(hosts.mpirun(["-n", "6", "hostname"]))

As a program, `simulated_hosts.py HOSTS [SLOTS] -- COMMAND...` runs COMMAND
on the head node with the hosts up, SLOTS (default 2) on each; its
environment names the host file and the options mpirun needs
(ZORVIK_HOSTFILE, ZORVIK_MPIRUN_FLAGS).  It exits with COMMAND's status,
or 77 when the namespaces cannot be made here.
"""
import ctypes
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rsh_agent")
NETWORK = "10.23.0."
HEAD_ADDRESS = NETWORK + "254"
MAX_HOSTS = 4

# Runs in each node's new namespaces before they are handed over: the
# hostname, a fresh /dev/shm, the simulated network's /etc/hosts (mount
# propagation is private, so none of it reaches the machine's own mounts).
HOLDER = """set -e
if [ -n "$1" ]; then
  hostname "$1"
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
  mount --bind "$2" /etc/hosts
fi
echo ready
exec sleep infinity
"""

# The watcher: once the harness (argv[1]) has ended, kills every process
# in the network namespaces named after its folder (argv[2]), until none
# is left, then removes the folder.
WATCHER = """
import os, shutil, sys, time
harness, folder, namespaces = int(sys.argv[1]), sys.argv[2], set(sys.argv[3:])
def ours(pid):
    try:
        return os.readlink("/proc/%d/ns/net" % pid) in namespaces
    except OSError:
        return False
while os.path.exists("/proc/%d" % harness) and os.getppid() == harness:
    time.sleep(0.2)
for _ in range(100):
    left = [int(e) for e in os.listdir("/proc") if e.isdigit() and ours(int(e))]
    if not left:
        break
    for pid in left:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    time.sleep(0.05)
shutil.rmtree(folder, ignore_errors=True)
"""


class Unavailable(Exception):
    """The namespaces cannot be made here; the text says why."""


def why_unavailable():
    """None when the harness may run here, else the reason it cannot."""
    if os.geteuid() != 0:
        return "not root: network namespaces need CAP_SYS_ADMIN and CAP_NET_ADMIN"
    for tool in ("ip", "unshare", "nsenter", "setpriv", "hostname", "mount", "bash"):
        if shutil.which(tool) is None:
            return "no `%s` on PATH" % tool
    return None


def host_name(i):
    return "host%d" % i


def net_namespace(pid):
    """The network namespace of a process, or None when it has ended."""
    try:
        return os.readlink("/proc/%d/ns/net" % pid)
    except OSError:
        return None


def in_namespaces(namespaces, but=()):
    """Every process in one of these network namespaces, but those named."""
    return [int(e) for e in os.listdir("/proc")
            if e.isdigit() and int(e) not in but and net_namespace(int(e)) in namespaces]


class Node:
    """One node's namespaces, held by its `sleep`."""

    def __init__(self, name, address, holder):
        self.name, self.address, self.holder = name, address, holder
        self.pid = holder.pid
        self.namespace = net_namespace(self.pid)

    def processes(self):
        """Every process on this node but its holder."""
        return in_namespaces({self.namespace}, but=(self.pid,))

    def enter(self, argv, cwd=None):
        """argv run in this node's namespaces."""
        where = ["--wd=" + cwd] if cwd else []
        return ["nsenter", "-t", str(self.pid), "--net", "--uts", "--mount"] + where + ["--"] + argv


class Job:
    """A command on the head node."""

    def __init__(self, argv, folder, env, capture):
        self.folder = folder
        out = err = None
        if capture:
            out = open(os.path.join(folder, "out"), "wb")
            err = open(os.path.join(folder, "err"), "wb")
        try:
            # mpirun itself dies with the harness, when it is argv.
            self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL"] + argv, env=env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        finally:
            for f in (out, err):
                if f is not None:
                    f.close()

    @property
    def returncode(self):
        return self.proc.returncode

    def poll(self):
        """The command's exit status (-N for signal N), or None while it
        runs."""
        return self.proc.poll()

    def wait(self, timeout=None):
        return self.proc.wait(timeout)

    def output(self):
        """What the command wrote on standard output and standard error."""
        texts = []
        for name in ("out", "err"):
            try:
                with open(os.path.join(self.folder, name), "rb") as f:
                    texts.append(f.read().decode(errors="replace"))
            except FileNotFoundError:
                texts.append("")
        return texts[0], texts[1]

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def _become_subreaper():
    # A host's processes killed at once leave orphans (a daemon whose login
    # shell died first); they come to the harness, which reaps them, rather
    # than to a pid 1 that may not.
    try:
        ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def _reap_orphans():
    """Reaps the harness's children that have ended and that no Popen
    waits for: only orphans it adopted (a Popen's status must stay its
    own)."""
    for e in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % e) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] == "Z" and int(fields[1]) == os.getpid() and int(e) not in _popen_pids():
            try:
                os.waitpid(int(e), os.WNOHANG)
            except ChildProcessError:
                pass


def _popen_pids():
    # Every Popen this process still has a use for: the live ones.
    import gc
    return {o.pid for o in gc.get_objects()
            if isinstance(o, subprocess.Popen) and o.returncode is None}


class SimulatedHosts:
    """`count` hosts with `slots` slots each, a head node and a switch."""

    def __init__(self, count, slots=2):
        if not 1 <= count <= MAX_HOSTS:
            raise ValueError("1 to %d hosts, not %d" % (MAX_HOSTS, count))
        self.count, self.slots = count, slots
        self.dir = None
        self.switch = self.head = None
        self.hosts = []
        self.jobs = []
        self.watcher = None
        self._previous = {}

    # ---- setting up and tearing down ---------------------------------

    def __enter__(self):
        reason = why_unavailable()
        if reason:
            raise Unavailable(reason)
        _become_subreaper()
        # SIGTERM (a CTest timeout, kill) and SIGHUP tear down as SIGINT does.
        for signum in (signal.SIGTERM, signal.SIGHUP):
            self._previous[signum] = signal.signal(signum, _raise_interrupt)
        try:
            self._make()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _make(self):
        self.dir = tempfile.mkdtemp(prefix="zorvik-hosts-")
        names = [host_name(i) for i in range(self.count)]
        addresses = [NETWORK + str(i + 1) for i in range(self.count)]
        self._write("hosts", "127.0.0.1 localhost\n%s head\n" % HEAD_ADDRESS +
                    "".join("%s %s\n" % (a, n) for a, n in zip(addresses, names)))
        self._write("hostfile", "".join("%s slots=%d\n" % (n, self.slots) for n in names))
        self.switch = self._node("", "", ["--net"])
        self._ip(self.switch, ["link add br0 type bridge", "link set br0 up"])
        self.head = self._node("head", HEAD_ADDRESS)
        for name, address in zip(names, addresses):
            self.hosts.append(self._node(name, address))
        # Inside the namespaces the names are the nodes' own: no clash with
        # anyone else's harness.
        for node in [self.head] + self.hosts:
            self._ip(self.switch, ["link add %s type veth peer name eth0 netns %d"
                                   % (node.name, node.pid),
                                   "link set %s master br0 up" % node.name])
            self._ip(node, ["link set lo up", "addr add %s/24 dev eth0" % node.address,
                            "link set eth0 up"])
            self._write(node.name + ".pid", "%d\n" % node.pid)
        self.watcher = subprocess.Popen(
            [sys.executable, "-c", WATCHER, str(os.getpid()), self.dir] +
            [n.namespace for n in self.nodes()],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)

    def _write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def _node(self, name, address, flags=("--net", "--uts", "--mount", "--propagation", "private")):
        argv = (["setpriv", "--pdeathsig", "KILL", "unshare"] + list(flags) +
                ["sh", "-c", HOLDER, "holder", name, os.path.join(self.dir, "hosts")])
        holder = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        if holder.stdout.readline() != b"ready\n":
            error = holder.stderr.read().decode(errors="replace").strip()
            holder.wait()
            raise Unavailable("cannot make a namespace: " +
                              (error or "status %d" % holder.returncode))
        holder.stdout.close()
        holder.stderr.close()
        return Node(name or "switch", address, holder)

    def _ip(self, node, commands):
        proc = subprocess.run(node.enter(["ip", "-batch", "-"]), input="\n".join(commands).encode(),
                              capture_output=True)
        if proc.returncode != 0:
            raise Unavailable("cannot set up the simulated network in %s: %s"
                              % (node.name, proc.stderr.decode(errors="replace").strip()))

    def nodes(self):
        return [n for n in [self.head] + self.hosts + [self.switch] if n is not None]

    def end_jobs(self):
        """Ends every job and whatever it left on the nodes."""
        for job in self.jobs:
            job.end()
        self.jobs = []
        for _ in range(50):
            left = [pid for node in self.nodes() for pid in node.processes()]
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.02)
        _reap_orphans()

    def close(self):
        """Ends the jobs and what else runs in the namespaces, then their
        holders; the kernel then frees the namespaces and their interfaces."""
        self.end_jobs()
        for node in self.nodes():
            if node.holder.poll() is None:
                node.holder.kill()
            node.holder.wait()
        if self.watcher is not None:
            self.watcher.kill()
            self.watcher.wait()
            self.watcher = None
        self.switch = self.head = None
        self.hosts = []
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
        for signum, handler in self._previous.items():
            signal.signal(signum, handler)
        self._previous = {}

    # ---- using the hosts ---------------------------------------------

    @property
    def hostfile(self):
        return os.path.join(self.dir, "hostfile")

    def mpirun_flags(self):
        """Open MPI's options that start the ranks on the hosts: the host
        file and the agent (the daemons start each other as a tree, Open
        MPI's default, so the agent also runs on the hosts); Open MPI's
        session folders in the harness's own, which goes with it, also
        after a job that was killed; and no binding to cores: every host
        would bind its first rank to the machine's first core, the same
        one for all."""
        return ["--hostfile", self.hostfile, "--mca", "plm_rsh_agent", AGENT,
                "--mca", "orte_tmpdir_base", self.dir, "--bind-to", "none"]

    def environment(self, env=None):
        env = dict(os.environ if env is None else env)
        env["ZORVIK_HOSTS_DIR"] = self.dir
        env["ZORVIK_HOSTFILE"] = self.hostfile
        env["ZORVIK_MPIRUN_FLAGS"] = " ".join(shlex.quote(a) for a in self.mpirun_flags())
        return env

    def mpirun(self, args, mpirun="mpirun"):
        """`mpirun` with the options that reach the hosts, then args."""
        return [mpirun] + self.mpirun_flags() + list(args)

    def start(self, argv, cwd=None, env=None, capture=True, host=None):
        """A Job running argv on the head node (or on host `host`), in cwd
        (default: the current folder), with env (default: the harness's)
        and the hosts' variables; capture: its output goes to files
        (Job.output()), else to the harness's own."""
        folder = tempfile.mkdtemp(prefix="job-", dir=self.dir)
        node = self.head if host is None else self.hosts[host]
        job = Job(node.enter(list(argv), cwd or os.getcwd()), folder, self.environment(env),
                  capture)
        self.jobs.append(job)
        return job

    def run(self, argv, cwd=None, env=None, timeout=300):
        """argv run on the head node to its end: (status, stdout, stderr).
        What the job leaves on the hosts stays until end_jobs()."""
        job = self.start(argv, cwd, env)
        try:
            job.wait(timeout)
        except subprocess.TimeoutExpired:
            job.end()
            raise
        out, err = job.output()
        return job.returncode, out, err

    def processes(self, i):
        """The processes of host i."""
        return self.hosts[i].processes()

    def all_processes(self):
        """Every process on the hosts and the head node, by node name."""
        found = {n.name: n.processes() for n in [self.head] + self.hosts}
        return {name: pids for name, pids in found.items() if pids}

    def kill_host(self, i):
        """SIGKILL to every process of host i, as when the machine dies;
        returns how many there were."""
        count = 0
        for _ in range(10):
            pids = self.processes(i)
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                    count += 1
                except ProcessLookupError:
                    pass
            time.sleep(0.01)
        return count

    def local_folder(self, i, path):
        """Host i gets a folder of its own at path (an empty tmpfs over it,
        in its mount namespace): a node-local disk where the others see
        the shared one."""
        proc = subprocess.run(self.hosts[i].enter(["mount", "-t", "tmpfs", "tmpfs", path]),
                              capture_output=True)
        if proc.returncode != 0:
            raise Unavailable("cannot mount a folder of host %d's own: %s"
                              % (i, proc.stderr.decode(errors="replace").strip()))

    def listing(self, i, path):
        """The names in folder path as host i sees it."""
        proc = subprocess.run(self.hosts[i].enter(["ls", "-A", path]), capture_output=True,
                              text=True)
        return proc.stdout.split()

    def set_link(self, i, up):
        """Host i's port on the switch up or down: the cable pulled."""
        self._ip(self.switch, ["link set %s %s" % (host_name(i), "up" if up else "down")])


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


def main():
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else -1
    if split not in (1, 2) or split == len(argv) - 1:
        sys.exit(__doc__)
    try:
        with SimulatedHosts(int(argv[0]), int(argv[1]) if split == 2 else 2) as hosts:
            return hosts.start(argv[split + 1:], capture=False).wait()
    except Unavailable as e:
        print("simulated_hosts: " + str(e), file=sys.stderr)
        return 77
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
