// The discrete Fourier transforms of any length against FFTW_MEASURE:
// complex 1-D batches of interleaved vectors, along the last axis (rows)
// and along the first (columns), one thread and threads, interleaved
// rounds.  FFTW gets its plans made beforehand, its buffers kept and
// faulted in, and the faster of in place and out of place.
//   cmake --build --preset release --target dft_bench && build/release/bench/zorvik_dft_bench
// Options: --rounds N, --threads N (the threaded rows; default every CPU),
// --only NAME (rows whose name contains NAME), --elements N (the 1-D
// batches' elements in all, 2^20 by default: 16 MiB, past the L2 cache but
// not the last level).
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dft.h"
#include "harness.h"
#include "test_support.h"
#include "zrt.h"

namespace {

struct dft_case {
  std::string name;
  int64_t n, vectors;
  bool columns;  // along the first axis of a (n, vectors) array
  // r2c rows: n reals in, n/2 + 1 complex values out a row, out of place
  // only (its in-place columns repeat the out-of-place forms).
  bool real = false;
};

// zorvik's forward transform of the batch, src to dst (or in place).
int zorvik_call(zorvik_context *ctx, const dft_case &c, double *src, double *dst) {
  const int64_t st = c.columns ? 2 * c.vectors : 2, vs = c.columns ? 2 : 2 * c.n;
  dft_batch b{{src, src + 1, st, {0, vs}, c.n}, {dst, dst + 1, st, {0, vs}, c.n}, {1, c.vectors}};
  if (c.real) {
    const int64_t h = c.n / 2 + 1;
    b = {{src, nullptr, 1, {0, c.n}, c.n}, {dst, dst + 1, 2, {0, 2 * h}, h}, {1, c.vectors}};
  }
  lock_lock(ctx);
  const int status = dft_execute(ctx, {c.n, c.real ? dft_r2c : dft_c2c, -1}, b, 1.0);
  lock_unlock(ctx);
  return status;
}

fftw_plan fftw_for(const dft_case &c, fftw_complex *in, fftw_complex *out) {
  const int n = static_cast<int>(c.n), howmany = static_cast<int>(c.vectors);
  if (c.real)
    return fftw_plan_many_dft_r2c(1, &n, howmany, reinterpret_cast<double *>(in), nullptr, 1, n,
                                  out, nullptr, 1, n / 2 + 1, FFTW_MEASURE);
  const int stride = c.columns ? howmany : 1, dist = c.columns ? 1 : n;
  return fftw_plan_many_dft(1, &n, howmany, in, nullptr, stride, dist, out, nullptr, stride, dist,
                            FFTW_FORWARD, FFTW_MEASURE);
}

// Medians of both forms of each.
struct result {
  double zorvik_out, zorvik_in, fftw_out, fftw_in;
};

result run_case(const dft_case &c, int threads, int rounds) {
  const int64_t count = c.n * c.vectors;
  const std::vector<double> x = random_values(2 * count, 5);
  auto *in = fftw_alloc_complex(count), *out = fftw_alloc_complex(count),
       *inplace = fftw_alloc_complex(count);
  fftw_plan_with_nthreads(threads);
  fftw_plan p_out = fftw_for(c, in, out), p_in = c.real ? nullptr : fftw_for(c, inplace, inplace);
  std::memcpy(in, x.data(), 16 * count);
  std::memcpy(inplace, x.data(), 16 * count);
  std::memset(out, 0, 16 * count);
  std::vector<double> zsrc(x), zdst(2 * count, 0.0), zinplace(x);
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
  if (zorvik_call(ctx, c, zsrc.data(), zdst.data()) != 0) std::abort();
  // FFTW in place transforms its own output again: the values stay finite
  // for these lengths and rounds, and the time does not depend on them.
  std::vector<bench::contender> all = {
      {"zorvik out of place", [&] { zorvik_call(ctx, c, zsrc.data(), zdst.data()); }, rounds, {}},
      {"zorvik in place",
       [&] {
         if (c.real)
           zorvik_call(ctx, c, zsrc.data(), zdst.data());
         else
           zorvik_call(ctx, c, zinplace.data(), zinplace.data());
       },
       rounds,
       {}},
      {"fftw out of place", [&] { fftw_execute(p_out); }, rounds, {}},
      {"fftw in place", [&] { fftw_execute(c.real ? p_out : p_in); }, rounds, {}},
  };
  const int repeat = bench::repeat_for(count);
  for (auto &k : all) {
    k.repeat = repeat;
    k.run();
  }
  bench::time_interleaved(all, rounds);
  const result r{bench::median(all[0].times), bench::median(all[1].times),
                 bench::median(all[2].times), bench::median(all[3].times)};
  fftw_destroy_plan(p_out);
  if (p_in != nullptr) fftw_destroy_plan(p_in);
  fftw_free(in);
  fftw_free(out);
  fftw_free(inplace);
  zorvik_context_free(ctx);
  return r;
}

// The model name /proc/cpuinfo gives, or "unknown".
std::string cpu_name() {
  FILE *f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown";
  char line[512];
  std::string name = "unknown";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char *colon = std::strchr(line, ':');
    if (std::strncmp(line, "model name", 10) == 0 && colon != nullptr) {
      name = colon + 2;
      if (!name.empty() && name.back() == '\n') name.pop_back();
      break;
    }
  }
  std::fclose(f);
  return name;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 15, threads = zrt_available_cpus();
  int64_t elements = int64_t{1} << 20;
  const char *only = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--elements" && i + 1 < argc)
      elements = std::atoll(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--threads N] [--only NAME] [--elements N]\n",
                   argv[0]);
      return 2;
    }
  }
  fftw_init_threads();
  std::printf("CPU: %s\n", cpu_name().c_str());
  bench::print_limits(bench::measure_limits(), bench::kernel_in_use());
  std::vector<dft_case> cases = {{"1024 rows of 1024", 1024, 1024, false},
                                 {"1024 columns of 1024", 1024, 1024, true}};
  for (int64_t n :
       {1001, 976, 96, 100, 384, 1000, 1536, 3000, 17, 31, 61, 97, 127, 1009, 4099, 65536})
    cases.push_back({"rows of " + std::to_string(n), n, (elements + n - 1) / n, false});
  cases.push_back({"one vector of 2^20", int64_t{1} << 20, 1, false});
  for (int64_t n : {262, 586})
    cases.push_back({"r2c rows of " + std::to_string(n), n, (elements + n - 1) / n, false, true});
  std::printf("%-22s %7s %11s %11s %11s %11s %7s\n", "complex, forward", "threads", "zorvik out",
              "zorvik in", "FFTW out", "FFTW in", "ratio");
  std::printf("%-22s %7s %47s %7s\n", "", "", "(microseconds; medians of interleaved rounds)",
              "best/best");
  for (const dft_case &c : cases) {
    if (only != nullptr && c.name.find(only) == std::string::npos) continue;
    for (int t : {1, threads}) {
      const result r = run_case(c, t, rounds);
      const double z = std::min(r.zorvik_out, r.zorvik_in), f = std::min(r.fftw_out, r.fftw_in);
      std::printf("%-22s %7d %11.1f %11.1f %11.1f %11.1f %7.2f\n", c.name.c_str(), t,
                  r.zorvik_out * 1e6, r.zorvik_in * 1e6, r.fftw_out * 1e6, r.fftw_in * 1e6, z / f);
      std::fflush(stdout);
      if (threads == 1) break;
    }
  }
  fftw_cleanup_threads();
  return 0;
}
