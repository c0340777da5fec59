// zorvik_mpi_fft2D and zorvik_mpi_fouriertest against FFTW's MPI interface
// on the same ranks: run under mpiexec, one row per shape.
//
//   mpiexec -n P build/release/bench/zorvik_mpi_bench [--rounds R] [--share-memory] [N ...]
//
// --share-memory: zorvik's ranks keep their slabs in MPI shared memory
// (zorvik_mpi_share_memory) where they are all on one machine.
//
// FFTW computes the same four forward unscaled passes as two 2-D forward
// transforms, fftw_mpi_plan_dft_2d with FFTW_MEASURE, one thread per rank,
// in its best form: the first plan leaves its result transposed
// (FFTW_MPI_TRANSPOSED_OUT) and the second takes it so
// (FFTW_MPI_TRANSPOSED_IN), two global transposes in all, as zorvik's two
// exchanges.  Each contender works on its own layout (FFTW interleaved
// complex, zorvik split parts; fouriertest real input and output), and
// only the calls are timed.  Rounds alternate the order of the contenders;
// a round's time is its slowest rank's.  Medians.
//
// Every result is checked against the closed form of the four passes on a
// power-of-two square, n * n * X[(n - i) mod n][(n - j) mod n].
#include <fftw3-mpi.h>
#include <zorvik.h>
#include <zorvik_mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

int rank = 0;
int ranks = 1;

// The input element (i, j), the same on every rank and for every P.
double input_re(int64_t i, int64_t j) { return std::sin(0.37 * i + 1.3 * j) + 0.25; }
double input_im(int64_t i, int64_t j) { return std::cos(0.11 * i - 0.7 * j); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds of one collective call, as its slowest rank saw it.
double timed(const std::function<void()> &call) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  call();
  double mine = (MPI_Wtime() - t0) * 1e3;
  double slowest = 0;
  MPI_Allreduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return slowest;
}

// The largest error relative to n * n over this rank's rows, on all ranks.
double worst(int64_t n, int64_t first, int64_t count,
             const std::function<double(int64_t, int64_t)> &got, bool real_only) {
  double mine = 0;
  for (int64_t r = 0; r < count; ++r)
    for (int64_t j = 0; j < n; ++j) {
      const int64_t i = first + r;
      const double scale = static_cast<double>(n) * static_cast<double>(n);
      const int64_t si = (n - i) % n, sj = (n - j) % n;
      double e = std::fabs(got(r, 2 * j) / scale - input_re(si, sj));
      if (!real_only) e = std::max(e, std::fabs(got(r, 2 * j + 1) / scale - input_im(si, sj)));
      mine = std::max(mine, e);
    }
  double all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return all;
}

struct result {
  double zorvik_fft2d, zorvik_fouriertest, fftw;
  double err_fft2d, err_fouriertest, err_fftw;
};

result measure(int64_t n, int rounds, zorvik_context *ctx) {
  result out{};
  // zorvik's slab and arrays.
  int64_t first = 0, count = 0;
  zorvik_mpi_local_rows(MPI_COMM_WORLD, n, &first, &count);
  const auto local = static_cast<size_t>(count * n);
  std::vector<double> re(local), im(local), out_re(local), out_im(local), real_out(local);
  for (int64_t r = 0; r < count; ++r)
    for (int64_t j = 0; j < n; ++j) {
      re[r * n + j] = input_re(first + r, j);
      im[r * n + j] = input_im(first + r, j);
    }

  // FFTW's slabs: its own distribution of the rows, and of the transposed
  // columns in the middle.
  ptrdiff_t f_count = 0, f_first = 0, t_count = 0, t_first = 0;
  const ptrdiff_t alloc = fftw_mpi_local_size_2d_transposed(n, n, MPI_COMM_WORLD, &f_count,
                                                            &f_first, &t_count, &t_first);
  fftw_complex *a = fftw_alloc_complex(alloc);
  fftw_complex *b = fftw_alloc_complex(alloc);
  fftw_plan first_plan = fftw_mpi_plan_dft_2d(n, n, a, b, MPI_COMM_WORLD, FFTW_FORWARD,
                                              FFTW_MEASURE | FFTW_MPI_TRANSPOSED_OUT);
  fftw_plan second_plan = fftw_mpi_plan_dft_2d(n, n, b, a, MPI_COMM_WORLD, FFTW_FORWARD,
                                               FFTW_MEASURE | FFTW_MPI_TRANSPOSED_IN);
  auto fill_fftw = [&] {
    for (ptrdiff_t r = 0; r < f_count; ++r)
      for (int64_t j = 0; j < n; ++j) {
        a[r * n + j][0] = input_re(f_first + r, j);
        a[r * n + j][1] = input_im(f_first + r, j);
      }
  };

  std::vector<double> t_fft2d, t_fourier, t_fftw;
  auto zorvik_fft2d = [&] {
    if (zorvik_mpi_fft2D(MPI_COMM_WORLD, n, n, re.data(), im.data(), out_re.data(), out_im.data(),
                         ctx) != 0)
      std::abort();
  };
  auto zorvik_fourier = [&] {
    if (zorvik_mpi_fouriertest(MPI_COMM_WORLD, 1, n, n, re.data(), real_out.data(), ctx) != 0)
      std::abort();
  };
  // The FFTW input is set again before each call, outside the timing: the
  // second plan writes over it.
  auto fftw_both = [&] {
    fftw_execute(first_plan);
    fftw_execute(second_plan);
  };
  for (int r = 0; r < rounds + 1; ++r) {
    const bool keep = r > 0;  // round 0 warms everything up
    const auto run = [&](int which) {
      if (which == 0) {
        const double t = timed(zorvik_fft2d);
        if (keep) t_fft2d.push_back(t);
      } else if (which == 1) {
        const double t = timed(zorvik_fourier);
        if (keep) t_fourier.push_back(t);
      } else {
        fill_fftw();
        const double t = timed(fftw_both);
        if (keep) t_fftw.push_back(t);
      }
    };
    for (int k = 0; k < 3; ++k) run((r + k) % 3);
  }
  out.zorvik_fft2d = median(t_fft2d);
  out.zorvik_fouriertest = median(t_fourier);
  out.fftw = median(t_fftw);

  out.err_fft2d = worst(
      n, first, count,
      [&](int64_t r, int64_t k) { return (k % 2 ? out_im : out_re)[r * n + k / 2]; }, false);
  // fouriertest's input was the real parts alone.
  out.err_fouriertest = worst(
      n, first, count, [&](int64_t r, int64_t k) { return k % 2 ? 0.0 : real_out[r * n + k / 2]; },
      true);
  out.err_fftw = worst(
      n, f_first, f_count, [&](int64_t r, int64_t k) { return a[r * n + k / 2][k % 2]; }, false);
  fftw_destroy_plan(first_plan);
  fftw_destroy_plan(second_plan);
  fftw_free(a);
  fftw_free(b);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  fftw_mpi_init();
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  int rounds = 9;
  bool share = false;
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--share-memory") == 0) {
      share = true;
    } else {
      sizes.push_back(std::atoll(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {2048, 4096};

  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  if (share && zorvik_mpi_share_memory(MPI_COMM_WORLD, 1) != ZORVIK_MPI_OK) {
    if (rank == 0) std::fprintf(stderr, "zorvik_mpi_bench: no shared memory between the ranks\n");
    MPI_Finalize();
    return 1;
  }
  if (rank == 0)
    std::printf(
        "| P | shape | zorvik fft2D ms | zorvik fouriertest ms | FFTW-MPI ms | fft2D/FFTW "
        "| fouriertest/FFTW | max error z, f, FFTW |\n|---|---|---|---|---|---|---|---|\n");
  for (int64_t n : sizes) {
    const result r = measure(n, rounds, ctx);
    if (rank == 0)
      std::printf("| %d | %lldx%lld | %.2f | %.2f | %.2f | %.2fx | %.2fx | %.1e, %.1e, %.1e |\n",
                  ranks, static_cast<long long>(n), static_cast<long long>(n), r.zorvik_fft2d,
                  r.zorvik_fouriertest, r.fftw, r.zorvik_fft2d / r.fftw,
                  r.zorvik_fouriertest / r.fftw, r.err_fft2d, r.err_fouriertest, r.err_fftw);
    std::fflush(stdout);
  }
  if (share) zorvik_mpi_share_memory(MPI_COMM_WORLD, 0);
  zorvik_context_free(ctx);
  fftw_mpi_cleanup();
  MPI_Finalize();
  return 0;
}
