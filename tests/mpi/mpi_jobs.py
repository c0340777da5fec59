"""Starting zorvik-mpi under mpiexec for the tests, with the status every
rank ended with."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

# Each rank runs under this shell, which leaves the rank's exit status in
# a file of its own (mpiexec reports one status for the job, not whether
# every rank ended with it), after the shell commands put in front of it.
RECORD_STATUS = '"$0" "$@"; status=$?; echo $status > "$ZORVIK_STATUS_DIR/$$"; exit $status'


def run_job(mpiexec, ranks, program, args, cwd, shell="", apps=None, timeout=120, stdin=None,
            user=None):
    """Runs `program` with `args` on `ranks` ranks in `cwd` (mpiexec: the
    launcher and its flags, without a rank count), each behind the shell
    commands `shell`; `apps`, a list of (ranks, folder), runs the ranks in
    folders of their own instead, in rank order.  `stdin` (bytes) is
    mpiexec's standard input, which it hands to rank 0; `user`, a user id,
    runs the job as that user (and group of the same number), the caller
    being root.  Returns (status, stdout bytes, stderr text, seconds), the
    status being the one every rank ended with; raises AssertionError when
    they differ, or when the job has not ended after `timeout` seconds (its
    processes are then killed)."""
    with tempfile.TemporaryDirectory() as statuses:
        env = dict(os.environ, ZORVIK_STATUS_DIR=statuses,
                   # Open MPI ends the other ranks as soon as one exits
                   # non-zero; here each must reach its own exit.  mpiexec
                   # then exits 0 whatever the ranks did.
                   OMPI_MCA_orte_abort_on_non_zero_status="0")
        as_user = {}
        if user is not None:
            os.chown(statuses, user, user)
            env["HOME"] = cwd
            as_user = dict(user=user, group=user, extra_groups=[])
        rank_command = ["sh", "-c", shell + RECORD_STATUS, program] + list(args)
        command = list(mpiexec)
        for k, (count, folder) in enumerate(apps or [(ranks, cwd)]):
            command += ([":"] if k else []) + ["-n", str(count), "-wdir", folder] + rank_command
        start = time.monotonic()
        # A session of its own: on a hang, every process of the job goes.
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True,
                                stdin=None if stdin is None else subprocess.PIPE, **as_user)
        try:
            out, err = proc.communicate(input=stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise AssertionError("the job did not end within %d s: %s" % (timeout, args))
        seconds = time.monotonic() - start
        ended = []
        for name in os.listdir(statuses):
            with open(os.path.join(statuses, name)) as f:
                ended.append(int(f.read()))
        ended.sort()
    if len(ended) != ranks or ended[0] != ended[-1]:
        raise AssertionError("%d ranks ended with %s (mpiexec: %d): %s"
                             % (ranks, ended, proc.returncode, err.decode("latin-1")))
    return ended[0], out, err.decode("latin-1"), seconds


class Scratch(unittest.TestCase):
    """A test in a scratch folder of its own, `self.path`."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def at(self, *names):
        return os.path.join(self.path, *names)

    def write(self, name, data):
        with open(self.at(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.at(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.at(name))
