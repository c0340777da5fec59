// The n-dimensional transforms of zorvik.h (zorvik_dft_c2c, zorvik_dft_r2c)
// against FFTW's plans of the same transform, one thread and threads.
//
// FFTW at its best: plans made beforehand with FFTW_MEASURE on the same
// thread count, for its out-of-place and its in-place form (r2c in place
// on rows padded to 2 * (n/2 + 1) reals), buffers kept from round to round
// and touched before the clock starts; the faster of the two forms is the
// one compared.  zorvik runs out of place, as numpy's calls do, into a
// kept output.  Both are timed interleaved, a shuffled order each round,
// and the medians compared; zorvik's result is checked against FFTW's.
#include <fftw3.h>
#include <zorvik.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "test_support.h"

namespace bench {

namespace {

// One row: a transform over a C-order shape, along `naxes` axes (the last
// ones; 0: all).
struct dft_row {
  const char *kind;  // "c2c" or "r2c"
  std::vector<int> shape;
  int naxes;
  const char *note;
};

int64_t count_of(const std::vector<int> &shape) {
  int64_t n = 1;
  for (int e : shape) n *= e;
  return n;
}

struct dft_times {
  double zorvik, fftw_out, fftw_in;
  double difference;
};

// FFTW's plan of the row on (in, out): the dims are the transformed axes,
// the howmany dims the rest, all in C order (strides in the array's own
// elements: complex, or reals for r2c's input).
fftw_plan plan_of(const dft_row &r, void *in, void *out, bool in_place) {
  const int rank = static_cast<int>(r.shape.size());
  const int k = r.naxes > 0 ? r.naxes : rank;
  const bool real = std::strcmp(r.kind, "r2c") == 0;
  const int last = r.shape.back();
  // Strides of the input and output in their elements.
  std::vector<int> is(rank), os(rank);
  int in_step = 1, out_step = 1;
  for (int d = rank - 1; d >= 0; --d) {
    is[d] = in_step;
    os[d] = out_step;
    const int extent_out = real && d == rank - 1 ? last / 2 + 1 : r.shape[d];
    const int extent_in =
        real && d == rank - 1 ? (in_place ? 2 * (last / 2 + 1) : last) : r.shape[d];
    in_step *= extent_in;
    out_step *= extent_out;
  }
  std::vector<fftw_iodim> dims, many;
  for (int d = 0; d < rank; ++d)
    (d >= rank - k ? dims : many).push_back({r.shape[d], is[d], os[d]});
  if (real)
    return fftw_plan_guru_dft_r2c(k, dims.data(), static_cast<int>(many.size()), many.data(),
                                  static_cast<double *>(in), static_cast<fftw_complex *>(out),
                                  FFTW_MEASURE);
  return fftw_plan_guru_dft(k, dims.data(), static_cast<int>(many.size()), many.data(),
                            static_cast<fftw_complex *>(in), static_cast<fftw_complex *>(out),
                            FFTW_FORWARD, FFTW_MEASURE);
}

dft_times time_row(const dft_row &r, int threads, int rounds) {
  const bool real = std::strcmp(r.kind, "r2c") == 0;
  const int rank = static_cast<int>(r.shape.size());
  const int k = r.naxes > 0 ? r.naxes : rank;
  const int last = r.shape.back();
  const int64_t count = count_of(r.shape);
  const int64_t out_count = real ? count / last * (last / 2 + 1) : count;
  const int64_t in_doubles = real ? count : 2 * count;
  const std::vector<double> x = random_values(static_cast<size_t>(in_doubles), 17);

  // zorvik: a context of `threads`, its input and output kept.
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context_config_set_num_threads(cfg, threads);
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  std::vector<int64_t> in_shape(r.shape.begin(), r.shape.end()), out_shape = in_shape;
  if (real) out_shape.back() = last / 2 + 1;
  std::vector<double> z_out(static_cast<size_t>(2 * out_count), 0.0);
  const auto zorvik_call = [&] {
    const int status = real ? zorvik_dft_r2c(ctx, rank, x.data(), in_shape.data(), nullptr,
                                             z_out.data(), out_shape.data(), nullptr, k, nullptr,
                                             nullptr, ZORVIK_DFT_FORWARD, ZORVIK_NORM_BACKWARD)
                            : zorvik_dft_c2c(ctx, rank, x.data(), in_shape.data(), nullptr,
                                             z_out.data(), out_shape.data(), nullptr, k, nullptr,
                                             nullptr, ZORVIK_DFT_FORWARD, ZORVIK_NORM_BACKWARD);
    if (status != 0) {
      char *e = zorvik_context_get_error(ctx);
      std::fprintf(stderr, "zorvik: %s", e != nullptr ? e : "failed\n");
      std::exit(1);
    }
  };

  // FFTW: both forms planned on their own kept buffers, then filled.
  fftw_plan_with_nthreads(threads);
  const int64_t padded = real ? count / last * 2 * (last / 2 + 1) : 2 * count;
  double *f_in = fftw_alloc_real(static_cast<size_t>(in_doubles));
  fftw_complex *f_out = fftw_alloc_complex(static_cast<size_t>(out_count));
  double *f_buf = fftw_alloc_real(static_cast<size_t>(std::max(padded, 2 * out_count)));
  const fftw_plan out_of_place = plan_of(r, f_in, f_out, false);
  const fftw_plan in_place = plan_of(r, f_buf, f_buf, true);
  std::memcpy(f_in, x.data(), static_cast<size_t>(in_doubles) * sizeof(double));
  const auto fill_buf = [&] {
    if (!real) {
      std::memcpy(f_buf, x.data(), static_cast<size_t>(in_doubles) * sizeof(double));
      return;
    }
    const int64_t rows = count / last, pitch = 2 * (last / 2 + 1);
    for (int64_t i = 0; i < rows; ++i)
      std::memcpy(f_buf + i * pitch, x.data() + i * last, static_cast<size_t>(last) * 8);
  };
  fill_buf();

  std::vector<contender> all;
  all.push_back({"zorvik", zorvik_call, rounds, {}});
  all.push_back({"fftw out of place", [&] { fftw_execute(out_of_place); }, rounds, {}});
  // In place runs on what the run before left: values grow by about the
  // square root of the length a run, far from overflow in these rounds,
  // and FFTW's time does not depend on them.
  all.push_back({"fftw in place", [&] { fftw_execute(in_place); }, rounds, {}});
  for (contender &c : all) {
    c.run();  // touches every page, makes the plans' and zorvik's tables
    c.repeat = repeat_for(count);
  }
  time_shuffled(all, rounds);

  dft_times t{median(all[0].times), median(all[1].times), median(all[2].times), 0.0};
  // Against FFTW's out-of-place result.
  zorvik_call();
  fftw_execute(out_of_place);
  t.difference = largest_difference(z_out.data(), reinterpret_cast<const double *>(f_out),
                                    static_cast<size_t>(2 * out_count));
  double largest = 0;
  for (int64_t i = 0; i < 2 * out_count; ++i)
    largest = std::max(largest, std::fabs(reinterpret_cast<const double *>(f_out)[i]));
  t.difference /= largest;

  fftw_destroy_plan(out_of_place);
  fftw_destroy_plan(in_place);
  fftw_free(f_in);
  fftw_free(f_out);
  fftw_free(f_buf);
  zorvik_context_free(ctx);
  return t;
}

std::string shape_text(const std::vector<int> &shape) {
  char text[64];
  int at = 0;
  for (size_t d = 0; d < shape.size(); ++d)
    at += std::snprintf(text + at, sizeof text - at, d == 0 ? "%d" : "x%d", shape[d]);
  return text;
}

}  // namespace

void bench_dft_nd(int rounds, const std::vector<int> &thread_counts, FILE *csv) {
  const dft_row rows[] = {
      {"c2c", {1024, 1024}, 1, "1-D rows"}, {"c2c", {1024, 1024}, 0, "2-D"},
      {"c2c", {128, 128, 128}, 0, "3-D"},   {"r2c", {1024, 1024}, 0, "2-D"},
      {"r2c", {128, 128, 128}, 0, "3-D"},   {"c2c", {1000, 1000}, 0, "2-D"},
      {"c2c", {96, 96, 96}, 0, "3-D"},      {"c2c", {100, 100, 100}, 0, "3-D"},
  };
  const machine_limits limits = measure_limits();
  print_limits(limits, kernel_in_use());
  std::printf(
      "\nDFTs of zorvik.h (forward, out of place) against FFTW_MEASURE at its best (o: out of "
      "place, i: in place), medians of %d shuffled rounds:\n\n",
      rounds);
  std::printf(
      "| transform | shape           | threads | zorvik ms |  FFTW ms    | z/FFTW | vs FFTW  "
      "|\n|-----------|-----------------|---------|-----------|-------------|--------|-------"
      "---|\n");
  for (int threads : thread_counts)
    for (const dft_row &r : rows) {
      const dft_times t = time_row(r, threads, rounds);
      const bool in = t.fftw_in < t.fftw_out;
      const double fftw = in ? t.fftw_in : t.fftw_out;
      const std::string what = std::string(r.kind) + " " + r.note;
      std::printf("| %-9s | %-15s | %7d | %9.3f | %9.3f %s | %5.2fx | %8.1e |\n", what.c_str(),
                  shape_text(r.shape).c_str(), threads, 1e3 * t.zorvik, 1e3 * fftw, in ? "i" : "o",
                  t.zorvik / fftw, t.difference);
      if (csv != nullptr)
        std::fprintf(csv, "%s,%s,%s,%d,%.6f,%.6f,%.6f\n", r.kind, r.note,
                     shape_text(r.shape).c_str(), threads, 1e3 * t.zorvik, 1e3 * t.fftw_out,
                     1e3 * t.fftw_in);
      std::fflush(stdout);
    }
  std::printf("\nvs FFTW: the largest difference from FFTW's result over its largest magnitude.\n");
}

}  // namespace bench
