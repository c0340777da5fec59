"""The ranks that the tests' mpiexec starts keep to the CPUs the test was
given (taskset, a cgroup's cpuset), instead of each being bound to a core
of the machine's own numbering.

    cpu_set.py PYTHON MPIEXEC [MPIEXEC_FLAGS...]

Two ranks are started on the last two CPUs this process may use; each
reports the CPUs it may use, which must be those two.  Open MPI's default
binding would put the ranks on cores 0 and 1.
"""
import os
import subprocess
import sys

REPORT = "import os; print(sorted(os.sched_getaffinity(0)))"


def main(argv):
    python, mpiexec = argv[1], argv[2:]
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 3:
        # With cores 0 and 1 only, the default binding would look the same.
        print("cpu_set: fewer than three CPUs here, nothing to tell apart")
        return 77
    given = allowed[-2:]
    done = subprocess.run(mpiexec + ["-n", "2", python, "-c", REPORT],
                          preexec_fn=lambda: os.sched_setaffinity(0, given),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    ranks = done.stdout.splitlines()
    assert ranks == [str(given)] * 2, f"ranks started under CPUs {given} may use {ranks}"
    print(f"both ranks keep to CPUs {given}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
