#!/usr/bin/env bash
# zorvik's distributed transforms against FFTW's MPI interface for several
# rank counts, interleaved: each repeat runs every rank count in turn, so
# that a slow spell of a shared machine falls on all of them alike.  Prints
# each run's table, then the median of the repeats per rank count and shape.
#
#   bench/mpi_bench.sh [BUILD_DIR] [-p "1 2 4 8"] [-n REPEATS] [-r ROUNDS] [-s] [-- SIZE...]
#
# -s: zorvik's ranks keep their slabs in shared memory (--share-memory).
# BUILD_DIR defaults to build/release; the sizes to 2048 4096.  As root,
# Open MPI needs OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1.
set -euo pipefail
build=build/release
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build=$1; shift; fi
ranks="1 2 4 8"
repeats=3
rounds=9
share=()
while [ $# -gt 0 ]; do
  case $1 in
    -p) ranks=$2; shift 2 ;;
    -n) repeats=$2; shift 2 ;;
    -r) rounds=$2; shift 2 ;;
    -s) share=(--share-memory); shift ;;
    --) shift; break ;;
    *) echo "mpi_bench.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
bench=$build/bench/zorvik_mpi_bench
[ -x "$bench" ] || { echo "mpi_bench.sh: no $bench (build the mpi_bench target)" >&2; exit 1; }
flags=()
if mpiexec --version 2>&1 | grep -q "Open MPI"; then
  # Ranks on cores of their own, none oversubscribed beyond the machine.
  flags=(--oversubscribe --bind-to core -q)
fi

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for ((k = 1; k <= repeats; ++k)); do
  for p in $ranks; do
    echo "# repeat $k, $p ranks" >&2
    mpiexec -n "$p" "${flags[@]}" "$bench" --rounds "$rounds" "${share[@]}" "$@" | tee -a "$rows" >&2
  done
done

# The median of each column over the repeats, per rank count and shape.
echo "| P | shape | zorvik fft2D ms | zorvik fouriertest ms | FFTW-MPI ms | fft2D/FFTW | fouriertest/FFTW |"
echo "|---|---|---|---|---|---|---|"
grep -E '^\| [0-9]+ \| [0-9]+x' "$rows" | awk -F'|' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)]
  }
  {
    key = sprintf("%06d %012s ", $2 + 0, $3)
    gsub(/ /, "", $3)
    shape[key] = $3; p[key] = $2 + 0
    z[key] = z[key] " " $4; f[key] = f[key] " " $5; w[key] = w[key] " " $6
    gsub(/x/, "", $7); gsub(/x/, "", $8)
    rz[key] = rz[key] " " $7; rf[key] = rf[key] " " $8
  }
  END {
    for (k in shape)
      printf "%s| %d | %s | %.2f | %.2f | %.2f | %.2fx | %.2fx |\n", k, p[k], shape[k], median(z[k]),
             median(f[k]), median(w[k]), median(rz[k]), median(rf[k])
  }' | sort | cut -d'|' -f2- | sed 's/^/|/'
