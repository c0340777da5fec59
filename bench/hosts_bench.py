#!/usr/bin/env python3
"""What the network between simulated hosts carries, and what zorvik-mpi
takes over it (root only: the hosts are namespaces, tests/mpi/hosts).

    bench/hosts_bench.py [BUILD_DIR] [--rounds R] [--runs N] [SIZE ...]

1. TCP between two hosts, one connection of 1 GiB: one way, then both ways
   at once (each host sending and receiving, as the exchanges do); the
   median of R rounds, in GB/s (10^9 bytes per second).
2. zorvik-mpi fouriertest on SIZE x SIZE (default 2048 4096) with two
   ranks on one host (Open MPI's shared memory between them), one rank on
   each of two hosts and two ranks on each of two hosts (TCP between the
   hosts): -r N -t, the layouts interleaved in each round; the median over
   the rounds of each run's time (its slowest rank's), in milliseconds.
   Every output is checked against `zorvik -b`.
BUILD_DIR defaults to build/release.
"""
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mpi", "hosts"))
from simulated_hosts import SimulatedHosts, Unavailable  # noqa: E402

GIB = 1 << 30
SERVER = r"""
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(1)
c, _ = s.accept(); total = 0; buf = bytearray(1 << 22)
while True:
    n = c.recv_into(buf)
    if n == 0: break
    total += n
print(total)
"""
CLIENT = r"""
import socket, sys, time
buf = bytes(1 << 22); total = int(sys.argv[3])
for attempt in range(200):
    try:
        c = socket.create_connection((sys.argv[1], int(sys.argv[2]))); break
    except OSError:
        time.sleep(0.01)
t0 = time.monotonic(); sent = 0
while sent < total:
    c.sendall(buf); sent += len(buf)
c.shutdown(socket.SHUT_WR); c.recv(1); t1 = time.monotonic()
print(sent / (t1 - t0) / 1e9)
"""


def tcp(hosts, both_ways):
    """GB/s of one connection host0 -> host1 (and host1 -> host0 at the
    same time when both_ways), the slower direction."""
    pairs = [(0, 1, "10.23.0.2", 5001)] + ([(1, 0, "10.23.0.1", 5002)] if both_ways else [])
    servers = [hosts.start([sys.executable, "-c", SERVER, str(port)], host=dst)
               for _, dst, _, port in pairs]
    clients = [hosts.start([sys.executable, "-c", CLIENT, addr, str(port), str(GIB)], host=src)
               for src, _, addr, port in pairs]
    rates = []
    for job in clients + servers:
        if job.wait(300) != 0:
            sys.exit("hosts_bench: TCP measurement failed: " + job.output()[1])
    for job in clients:
        rates.append(float(job.output()[0]))
    hosts.end_jobs()
    return min(rates)


def binary(n, seed):
    rng = random.Random(seed)
    head = b"b\x02\x03 f64" + struct.pack("<3q", 1, n, n)
    return head + struct.pack("<%dd" % (n * n), *(rng.uniform(-1, 1) for _ in range(n * n)))


def main():
    args = sys.argv[1:]
    build, rounds, runs, sizes = "build/release", 5, 3, []
    while args:
        a = args.pop(0)
        if a == "--rounds":
            rounds = int(args.pop(0))
        elif a == "--runs":
            runs = int(args.pop(0))
        elif a.isdigit():
            sizes.append(int(a))
        elif a.startswith("-"):
            sys.exit(__doc__)
        else:
            build = a
    sizes = sizes or [2048, 4096]
    zorvik = os.path.abspath(os.path.join(build, "zorvik"))
    zorvik_mpi = os.path.abspath(os.path.join(build, "zorvik-mpi"))
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    layouts = [("1 host x 2 ranks", ["-n", "2", "--host", "host0:2"]),
               ("2 hosts x 1 rank", ["-n", "2", "--map-by", "ppr:1:node"]),
               ("2 hosts x 2 ranks", ["-n", "4", "--map-by", "ppr:2:node"])]
    try:
        with SimulatedHosts(2) as hosts, tempfile.TemporaryDirectory() as work:
            one = [tcp(hosts, False) for _ in range(rounds)]
            both = [tcp(hosts, True) for _ in range(rounds)]
            print("TCP host0 -> host1, one connection: %.2f GB/s (rounds: %s)"
                  % (statistics.median(one), " ".join("%.2f" % r for r in one)))
            print("TCP both ways at once, each direction: %.2f GB/s (rounds: %s)"
                  % (statistics.median(both), " ".join("%.2f" % r for r in both)))
            print("\nzorvik-mpi fouriertest, -r %d, median of %d rounds, ms per run"
                  % (runs, rounds))
            print("| shape | " + " | ".join(name for name, _ in layouts) + " |")
            print("|---|" + "---|" * len(layouts))
            for n in sizes:
                data = binary(n, n)
                with open(os.path.join(work, "in"), "wb") as f:
                    f.write(data)
                want = subprocess.run([zorvik, "-e", "fouriertest", "-b"], input=data,
                                      capture_output=True, check=True).stdout[:-1]
                times = {name: [] for name, _ in layouts}
                for _ in range(rounds):
                    for name, placement in layouts:
                        status, out, err = hosts.run(
                            hosts.mpirun(["-q"] + placement + [zorvik_mpi, "-e", "fouriertest",
                                                               "-i", "in", "-o", "out", "-r",
                                                               str(runs), "-t", "times"]),
                            cwd=work, env=env)
                        hosts.end_jobs()
                        with open(os.path.join(work, "out"), "rb") as f:
                            if status != 0 or f.read() != want:
                                sys.exit("hosts_bench: %s on %d: status %d, %s"
                                         % (name, n, status, err))
                        with open(os.path.join(work, "times")) as f:
                            times[name] += [int(line) / 1000 for line in f]
                print("| %dx%d | " % (n, n) +
                      " | ".join("%.1f" % statistics.median(times[name]) for name, _ in layouts)
                      + " |")
    except Unavailable as e:
        sys.exit("hosts_bench: " + str(e))


if __name__ == "__main__":
    main()
