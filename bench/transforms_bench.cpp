// fouriertest and fft2D against FFTW 3 and against the plain
// implementation, and the command line end to end.
//
//   cmake --build --preset release --target bench && build/release/bench/zorvik_bench
//
// For every shape, one round times each contender once, in an order that
// turns from round to round; the table shows the medians.  FFTW runs the
// same four passes (rows, columns twice, rows, all forward and unscaled)
// with plans made beforehand by FFTW_MEASURE on one thread, in two forms:
// in place on interleaved complex numbers, the input copied in and the
// output copied out inside the timing, and out of place on split real and
// imaginary arrays (the first pass reads the input, the last writes the
// output, no copies).  The faster form is the one compared.  fft2D on a
// stack [d0][n][m] is d0 calls, one per matrix, against FFTW's passes
// over all d0 matrices at once.
//
// The command line runs as a child process on generated files, with -t to
// read the entry call's own time, once per round per form.
//
// Options: --rounds N (default 11), --plain-rounds N (default 3),
// --cli-rounds N (default 7), --threads-rounds N (default 7), --only-cli,
// --no-cli, --only-twiddles (the correctly rounded twiddles against the C
// library's: entry times, table fills, MPFR fallbacks), --only-threads,
// --no-threads (the threads table: zorvik and FFTW with 1, 2, 4, 8 and
// all threads, and the threaded split against the calling thread alone
// by pass size), --only-split (that last table alone), --only-kernels
// (each kernel this CPU runs against FFTW, one thread), --csv FILE (every
// row of the main and the threads table, for bench/plot_speed.py),
// --zorvik PATH (the executable; default: the one built with this
// benchmark).
#include <fcntl.h>
#include <fftw3.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zorvik.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "exact_sincos.h"
#include "plain.h"
#include "radix2.h"
#include "test_support.h"
#include "zrt.h"

#ifndef ZORVIK_EXE
#define ZORVIK_EXE "zorvik"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_of(const std::function<void()> &f) {
  const auto t0 = clock_type::now();
  f();
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double largest_difference(const double *a, const double *b, size_t n) {
  double worst = 0;
  for (size_t t = 0; t < n; ++t) worst = std::max(worst, std::abs(a[t] - b[t]));
  return worst;
}

struct shape {
  int d0, d1, d2;
};

// One contender: run() does one timed call.
struct contender {
  std::string name;
  std::function<void()> run;
  int rounds;
  std::vector<double> times;
  int repeat = 1;  // calls per timing, for calls too short to time alone
};

// Times the contenders interleaved: round r runs them starting from
// contender r mod count.
void time_interleaved(std::vector<contender> &all, int rounds) {
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < all.size(); ++i) {
      contender &c = all[(r + i) % all.size()];
      if (r < c.rounds)
        c.times.push_back(seconds_of([&c] {
                            for (int k = 0; k < c.repeat; ++k) c.run();
                          }) /
                          c.repeat);
    }
}

// As time_interleaved, but each round in an order of its own, drawn from a
// fixed seed.  With many contenders a turning order gives each one the same
// predecessor in every round (the one-thread zorvik call always right after
// FFTW's call on every thread); a drawn order spreads whatever one run leaves
// behind for the next over all of them.
void time_shuffled(std::vector<contender> &all, int rounds) {
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 draw(12345);
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), draw);
    for (size_t i : order) {
      contender &c = all[i];
      if (r < c.rounds)
        c.times.push_back(seconds_of([&c] {
                            for (int k = 0; k < c.repeat; ++k) c.run();
                          }) /
                          c.repeat);
    }
  }
}

// Calls per timing for a shape of `count` elements: about a quarter of a
// million elements' work, so that the clock's resolution and one
// interruption do not decide a small shape's figure.
int repeat_for(int64_t count) {
  return count >= (int64_t{1} << 18) ? 1 : static_cast<int>((int64_t{1} << 18) / count);
}

// FFTW's four passes over a [d0][d1][d2] stack of complex matrices.
struct fftw_passes {
  int64_t count;
  // In place, interleaved.
  fftw_complex *buf = nullptr;
  fftw_plan rows = nullptr, cols = nullptr;
  // Out of place, split: in -> work, work in place twice, work -> out.
  double *in_re = nullptr, *in_im = nullptr, *work_re = nullptr, *work_im = nullptr,
         *out_re = nullptr, *out_im = nullptr;
  fftw_plan first = nullptr, split_cols = nullptr, last = nullptr;

  explicit fftw_passes(shape s) : count(int64_t{s.d0} * s.d1 * s.d2) {
    buf = fftw_alloc_complex(count);
    for (double **p : {&in_re, &in_im, &work_re, &work_im, &out_re, &out_im})
      *p = fftw_alloc_real(count);
    plan(s);
  }
  // Plans (with the current fftw_plan_with_nthreads) on the arrays of
  // `arrays`, which must outlive this one.
  fftw_passes(shape s, const fftw_passes &arrays)
      : count(arrays.count),
        buf(arrays.buf),
        in_re(arrays.in_re),
        in_im(arrays.in_im),
        work_re(arrays.work_re),
        work_im(arrays.work_im),
        out_re(arrays.out_re),
        out_im(arrays.out_im),
        owns(false) {
    plan(s);
  }
  bool owns = true;
  void plan(shape s) {
    // Rows: d2 elements, stride 1, d0*d1 of them.  Columns: d1 elements a
    // row apart, for every column of every matrix.
    fftw_iodim row_dim = {s.d2, 1, 1};
    fftw_iodim row_many = {s.d0 * s.d1, s.d2, s.d2};
    fftw_iodim col_dim = {s.d1, s.d2, s.d2};
    fftw_iodim col_many[2] = {{s.d0, s.d1 * s.d2, s.d1 * s.d2}, {s.d2, 1, 1}};
    rows = fftw_plan_guru_dft(1, &row_dim, 1, &row_many, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    cols = fftw_plan_guru_dft(1, &col_dim, 2, col_many, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    first = fftw_plan_guru_split_dft(1, &row_dim, 1, &row_many, in_re, in_im, work_re, work_im,
                                     FFTW_MEASURE);
    split_cols = fftw_plan_guru_split_dft(1, &col_dim, 2, col_many, work_re, work_im, work_re,
                                          work_im, FFTW_MEASURE);
    last = fftw_plan_guru_split_dft(1, &row_dim, 1, &row_many, work_re, work_im, out_re, out_im,
                                    FFTW_MEASURE);
  }
  ~fftw_passes() {
    for (fftw_plan p : {rows, cols, first, split_cols, last}) fftw_destroy_plan(p);
    if (!owns) return;
    fftw_free(buf);
    for (double *p : {in_re, in_im, work_re, work_im, out_re, out_im}) fftw_free(p);
  }
  // Sets the split input (planning has overwritten the arrays).
  void set_input(const double *re, const double *im) {
    std::memcpy(in_re, re, count * sizeof(double));
    if (im != nullptr)
      std::memcpy(in_im, im, count * sizeof(double));
    else
      std::fill(in_im, in_im + count, 0.0);
  }
  // Interleaved: copy in, four passes, copy out (the imaginary parts
  // only when out_i is given).
  void interleaved(const double *re, const double *im, double *out_r, double *out_i) {
    for (int64_t t = 0; t < count; ++t) {
      buf[t][0] = re[t];
      buf[t][1] = im != nullptr ? im[t] : 0.0;
    }
    fftw_execute(rows);
    fftw_execute(cols);
    fftw_execute(cols);
    fftw_execute(rows);
    for (int64_t t = 0; t < count; ++t) out_r[t] = buf[t][0];
    if (out_i != nullptr)
      for (int64_t t = 0; t < count; ++t) out_i[t] = buf[t][1];
  }
  void split() {
    fftw_execute(first);
    fftw_execute(split_cols);
    fftw_execute(split_cols);
    fftw_execute(last);
  }
};

struct table_row {
  std::string entry;
  shape s;
  double plain, zorvik, fftw;
  const char *fftw_form;
  bool exact;
  double fftw_difference;  // largest |zorvik - FFTW| over the largest |result|
};

// One line of --csv: which table, the shape, the threads and the medians.
void csv_row(FILE *csv, const char *table, const std::string &entry, shape s, int threads,
             double zorvik, double fftw) {
  if (csv == nullptr) return;
  std::fprintf(csv, "%s,%s,%d,%d,%d,%d,%.6f,%.6f\n", table, entry.c_str(), s.d0, s.d1, s.d2,
               threads, zorvik * 1e3, fftw * 1e3);
  std::fflush(csv);
}

void print_row(const table_row &r) {
  char shape_text[64];
  std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", r.s.d0, r.s.d1, r.s.d2);
  std::printf("| %-11s | %-11s | %10.2f | %9.3f | %9.3f %-5s | %6.2fx | %7.0fx | %-5s | %8.1e |\n",
              r.entry.c_str(), shape_text, r.plain * 1e3, r.zorvik * 1e3, r.fftw * 1e3, r.fftw_form,
              r.zorvik / r.fftw, r.plain / r.zorvik, r.exact ? "yes" : "NO", r.fftw_difference);
  std::fflush(stdout);
}

double relative_difference(const std::vector<double> &a, const double *b) {
  double scale = 0;
  for (double x : a) scale = std::max(scale, std::abs(x));
  return largest_difference(a.data(), b, a.size()) / (scale > 0 ? scale : 1);
}

table_row bench_fouriertest(shape s, int rounds, int plain_rounds) {
  const int64_t count = int64_t{s.d0} * s.d1 * s.d2;
  const std::vector<double> x = random_values(count, 1);
  zorvik_context *fast_ctx = make_context();
  zorvik_context *plain_ctx = make_context();
  zorvik_f64_3d *fast_in = zorvik_new_f64_3d(fast_ctx, x.data(), s.d0, s.d1, s.d2);
  zorvik_f64_3d *plain_in = zorvik_new_f64_3d(plain_ctx, x.data(), s.d0, s.d1, s.d2);
  fftw_passes fftw(s);
  fftw.set_input(x.data(), nullptr);
  std::vector<double> fast_out(count), plain_out(count), fftw_out(count);

  // Timed: the call and the release of its result.  The results are
  // copied out once afterwards, for the comparisons.
  const auto run = [&](zorvik_context *ctx, zorvik_f64_3d *in, bool fast, double *copy) {
    zorvik_f64_3d *out = nullptr;
    const int status =
        fast ? zorvik_entry_fouriertest(ctx, &out, in) : plain::entry_fouriertest(ctx, &out, in);
    if (status != 0) std::abort();
    if (copy != nullptr) zorvik_values_f64_3d(ctx, out, copy);
    zorvik_free_f64_3d(ctx, out);
  };
  std::vector<contender> all = {
      {"zorvik", [&] { run(fast_ctx, fast_in, true, nullptr); }, rounds, {}},
      {"plain", [&] { run(plain_ctx, plain_in, false, nullptr); }, plain_rounds, {}},
      {"fftw interleaved",
       [&] { fftw.interleaved(x.data(), nullptr, fftw_out.data(), nullptr); },
       rounds,
       {}},
      {"fftw split", [&] { fftw.split(); }, rounds, {}},
  };
  // A warm-up call of each first.
  for (contender &c : all) {
    c.run();
    c.repeat = repeat_for(count);
  }
  time_interleaved(all, rounds);
  run(fast_ctx, fast_in, true, fast_out.data());
  run(plain_ctx, plain_in, false, plain_out.data());

  table_row row{"fouriertest", s, 0, 0, 0, "", false, 0};
  row.zorvik = median(all[0].times);
  row.plain = median(all[1].times);
  const double inter = median(all[2].times), split = median(all[3].times);
  row.fftw = std::min(inter, split);
  row.fftw_form = inter <= split ? "(i)" : "(s)";
  row.exact = same_bits(fast_out.data(), plain_out.data(), count);
  row.fftw_difference = relative_difference(fast_out, fftw_out.data());

  zorvik_free_f64_3d(fast_ctx, fast_in);
  zorvik_free_f64_3d(plain_ctx, plain_in);
  zorvik_context_free(fast_ctx);
  zorvik_context_free(plain_ctx);
  return row;
}

table_row bench_fft2d(shape s, int rounds, int plain_rounds) {
  const int64_t per_matrix = int64_t{s.d1} * s.d2;
  const int64_t count = s.d0 * per_matrix;
  const std::vector<double> re = random_values(count, 2), im = random_values(count, 3);
  zorvik_context *fast_ctx = make_context();
  zorvik_context *plain_ctx = make_context();
  std::vector<zorvik_opaque_arr_c_2d> fast_in(s.d0), plain_in(s.d0);
  for (int i = 0; i < s.d0; ++i) {
    const double *r = re.data() + i * per_matrix, *m = im.data() + i * per_matrix;
    fast_in[i] = {zorvik_new_f64_2d(fast_ctx, r, s.d1, s.d2),
                  zorvik_new_f64_2d(fast_ctx, m, s.d1, s.d2)};
    plain_in[i] = {zorvik_new_f64_2d(plain_ctx, r, s.d1, s.d2),
                   zorvik_new_f64_2d(plain_ctx, m, s.d1, s.d2)};
  }
  fftw_passes fftw(s);
  fftw.set_input(re.data(), im.data());
  std::vector<double> fast_re(count), fast_im(count), plain_re(count), plain_im(count),
      fftw_re(count), fftw_im(count);

  // Each call's result is released before the next, as a host that reads
  // its results one after another would.
  const auto run_stack = [&](zorvik_context *ctx, std::vector<zorvik_opaque_arr_c_2d> &in,
                             bool fast, double *out_re, double *out_im, bool copy_out) {
    for (int i = 0; i < s.d0; ++i) {
      zorvik_opaque_arr_c_2d *out = nullptr;
      const int status =
          fast ? zorvik_entry_fft2D(ctx, &out, &in[i]) : plain::entry_fft2D(ctx, &out, &in[i]);
      if (status != 0) std::abort();
      if (copy_out) {
        zorvik_values_f64_2d(ctx, out->v0, out_re + i * per_matrix);
        zorvik_values_f64_2d(ctx, out->v1, out_im + i * per_matrix);
      }
      zorvik_free_opaque_arr_c_2d(ctx, out);
    }
  };
  std::vector<contender> all = {
      {"zorvik",
       [&] { run_stack(fast_ctx, fast_in, true, fast_re.data(), fast_im.data(), false); },
       rounds,
       {}},
      {"plain",
       [&] { run_stack(plain_ctx, plain_in, false, plain_re.data(), plain_im.data(), false); },
       plain_rounds,
       {}},
      {"fftw interleaved",
       [&] { fftw.interleaved(re.data(), im.data(), fftw_re.data(), fftw_im.data()); },
       rounds,
       {}},
      {"fftw split", [&] { fftw.split(); }, rounds, {}},
  };
  // A warm-up call of each first.
  for (contender &c : all) {
    c.run();
    c.repeat = repeat_for(count);
  }
  time_interleaved(all, rounds);
  run_stack(fast_ctx, fast_in, true, fast_re.data(), fast_im.data(), true);
  run_stack(plain_ctx, plain_in, false, plain_re.data(), plain_im.data(), true);

  table_row row{"fft2D", s, 0, 0, 0, "", false, 0};
  row.zorvik = median(all[0].times);
  row.plain = median(all[1].times);
  const double inter = median(all[2].times), split = median(all[3].times);
  row.fftw = std::min(inter, split);
  row.fftw_form = inter <= split ? "(i)" : "(s)";
  row.exact = same_bits(fast_re.data(), plain_re.data(), count) &&
              same_bits(fast_im.data(), plain_im.data(), count);
  row.fftw_difference = std::max(relative_difference(fast_re, fftw_re.data()),
                                 relative_difference(fast_im, fftw_im.data()));

  for (int i = 0; i < s.d0; ++i) {
    zorvik_free_f64_2d(fast_ctx, fast_in[i].v0);
    zorvik_free_f64_2d(fast_ctx, fast_in[i].v1);
    zorvik_free_f64_2d(plain_ctx, plain_in[i].v0);
    zorvik_free_f64_2d(plain_ctx, plain_in[i].v1);
  }
  zorvik_context_free(fast_ctx);
  zorvik_context_free(plain_ctx);
  return row;
}

// ---- Kernels ----

// Each kernel this CPU runs, one context each (the configuration names
// it), against FFTW at its best, all interleaved in one run: one thread.
// The bits of every kernel are compared with the first one's.
struct kernel_row {
  std::vector<double> zorvik;  // per kernel
  double fftw;
  const char *fftw_form;
  bool same_bits;
};

kernel_row bench_kernels_shape(bool fft2d, shape s, const std::vector<const char *> &kernels,
                               int rounds) {
  const int64_t per_matrix = int64_t{s.d1} * s.d2, count = s.d0 * per_matrix;
  const std::vector<double> re = random_values(count, 2), im = random_values(count, 3);
  struct zorvik_side {
    zorvik_context *ctx;
    zorvik_f64_3d *in3 = nullptr;
    std::vector<zorvik_opaque_arr_c_2d> in2;
  };
  std::vector<zorvik_side> sides;
  for (const char *k : kernels) {
    zorvik_context_config *cfg = zorvik_context_config_new();
    if (zorvik_context_config_set_kernel(cfg, k) != 0) std::abort();
    zorvik_side side{zorvik_context_new(cfg), nullptr, {}};
    zorvik_context_config_free(cfg);
    if (fft2d)
      for (int i = 0; i < s.d0; ++i)
        side.in2.push_back({zorvik_new_f64_2d(side.ctx, re.data() + i * per_matrix, s.d1, s.d2),
                            zorvik_new_f64_2d(side.ctx, im.data() + i * per_matrix, s.d1, s.d2)});
    else
      side.in3 = zorvik_new_f64_3d(side.ctx, re.data(), s.d0, s.d1, s.d2);
    sides.push_back(side);
  }
  // One call (fft2D: one per matrix), the result copied out when asked.
  const auto call = [&](zorvik_side &z, std::vector<double> *keep) {
    if (keep != nullptr) keep->resize(fft2d ? 2 * count : count);
    if (!fft2d) {
      zorvik_f64_3d *out = nullptr;
      if (zorvik_entry_fouriertest(z.ctx, &out, z.in3) != 0) std::abort();
      if (keep != nullptr) zorvik_values_f64_3d(z.ctx, out, keep->data());
      zorvik_free_f64_3d(z.ctx, out);
      return;
    }
    for (int i = 0; i < s.d0; ++i) {
      zorvik_opaque_arr_c_2d *out = nullptr;
      if (zorvik_entry_fft2D(z.ctx, &out, &z.in2[i]) != 0) std::abort();
      if (keep != nullptr) {
        zorvik_values_f64_2d(z.ctx, out->v0, keep->data() + i * per_matrix);
        zorvik_values_f64_2d(z.ctx, out->v1, keep->data() + count + i * per_matrix);
      }
      zorvik_free_opaque_arr_c_2d(z.ctx, out);
    }
  };
  fftw_passes fftw(s);
  fftw.set_input(re.data(), fft2d ? im.data() : nullptr);
  std::vector<double> fftw_re(count), fftw_im(count);
  std::vector<contender> all;
  for (zorvik_side &z : sides)
    all.push_back({"zorvik", [&call, &z] { call(z, nullptr); }, rounds, {}});
  all.push_back({"fftw interleaved",
                 [&] {
                   fftw.interleaved(re.data(), fft2d ? im.data() : nullptr, fftw_re.data(),
                                    fft2d ? fftw_im.data() : nullptr);
                 },
                 rounds,
                 {}});
  all.push_back({"fftw split", [&] { fftw.split(); }, rounds, {}});
  for (contender &c : all) {
    c.run();
    c.repeat = repeat_for(count);
  }
  time_interleaved(all, rounds);

  kernel_row row{{}, 0, "", true};
  std::vector<double> first, got;
  for (size_t k = 0; k < sides.size(); ++k) {
    row.zorvik.push_back(median(all[k].times));
    call(sides[k], k == 0 ? &first : &got);
    if (k > 0) row.same_bits = row.same_bits && same_bits(got.data(), first.data(), got.size());
  }
  const double inter = median(all[sides.size()].times), split = median(all[sides.size() + 1].times);
  row.fftw = std::min(inter, split);
  row.fftw_form = inter <= split ? "(i)" : "(s)";
  for (zorvik_side &z : sides) {
    if (z.in3 != nullptr) zorvik_free_f64_3d(z.ctx, z.in3);
    for (zorvik_opaque_arr_c_2d &m : z.in2) {
      zorvik_free_f64_2d(z.ctx, m.v0);
      zorvik_free_f64_2d(z.ctx, m.v1);
    }
    zorvik_context_free(z.ctx);
  }
  return row;
}

void bench_kernels(int rounds) {
  std::vector<const char *> kernels;
  for (const char *k : {"avx512", "avx2", "portable"}) {
    zorvik_context_config *cfg = zorvik_context_config_new();
    if (zorvik_context_config_set_kernel(cfg, k) == 0) kernels.push_back(k);
    zorvik_context_config_free(cfg);
  }
  std::printf(
      "\nKernels: each kernel this CPU runs against FFTW_MEASURE at its best, one thread, "
      "medians of %d interleaved rounds (fft2D on d0 > 1: one call per matrix):\n\n",
      rounds);
  std::printf("| entry       | shape         |");
  for (const char *k : kernels) std::printf(" %8s ms |", k);
  std::printf("   FFTW ms     |");
  for (const char *k : kernels) std::printf(" %8s/FFTW |", k);
  std::printf(" same bits |\n|-------------|---------------|");
  for (size_t k = 0; k < kernels.size(); ++k) std::printf("-------------|");
  std::printf("---------------|");
  for (size_t k = 0; k < kernels.size(); ++k) std::printf("---------------|");
  std::printf("-----------|\n");
  const struct {
    bool fft2d;
    shape s;
  } rows[] = {{false, {1, 64, 64}},     {true, {1, 64, 64}},      {false, {1, 128, 128}},
              {false, {64, 128, 128}},  {false, {1, 256, 256}},   {true, {1, 256, 256}},
              {false, {16, 512, 512}},  {false, {1, 1024, 1024}}, {true, {1, 1024, 1024}},
              {false, {1, 2048, 2048}}, {true, {1, 2048, 2048}},  {false, {4, 1000, 1000}},
              {true, {1, 1000, 1000}}};
  for (const auto &r : rows) {
    const kernel_row k = bench_kernels_shape(r.fft2d, r.s, kernels, rounds);
    char shape_text[64];
    std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", r.s.d0, r.s.d1, r.s.d2);
    std::printf("| %-11s | %-13s |", r.fft2d ? "fft2D" : "fouriertest", shape_text);
    for (double z : k.zorvik) std::printf(" %11.3f |", z * 1e3);
    std::printf(" %9.3f %-3s |", k.fftw * 1e3, k.fftw_form);
    for (double z : k.zorvik) std::printf(" %12.2fx |", z / k.fftw);
    std::printf(" %-9s |\n", k.same_bits ? "yes" : "NO");
    std::fflush(stdout);
  }
}

// ---- Twiddle sources ----

// The correctly rounded twiddles against the C library's on the same
// calls, interleaved: each context keeps its tables, as a host's would.
void bench_twiddle_sources(int rounds) {
  std::printf(
      "\nCorrectly rounded twiddles (exact) against the C library's (libm), medians of %d "
      "interleaved rounds after a warm-up call:\n\n",
      rounds);
  std::printf("| entry       | shape       |   libm ms |  exact ms | exact/libm |\n");
  std::printf("|-------------|-------------|-----------|-----------|------------|\n");
  const int64_t n = 1024, count = n * n;
  const std::vector<double> re = random_values(count, 5), im = random_values(count, 6);
  zorvik_context *ctx[2] = {make_context(0, ZORVIK_TWIDDLES_LIBM),
                            make_context(0, ZORVIK_TWIDDLES_EXACT)};
  zorvik_f64_3d *in3[2];
  zorvik_opaque_arr_c_2d in2[2];
  for (int i = 0; i < 2; ++i) {
    in3[i] = zorvik_new_f64_3d(ctx[i], re.data(), 1, n, n);
    in2[i] = {zorvik_new_f64_2d(ctx[i], re.data(), n, n),
              zorvik_new_f64_2d(ctx[i], im.data(), n, n)};
  }
  const auto fouriertest = [&](int i) {
    zorvik_f64_3d *out = nullptr;
    if (zorvik_entry_fouriertest(ctx[i], &out, in3[i]) != 0) std::abort();
    zorvik_free_f64_3d(ctx[i], out);
  };
  const auto fft2d = [&](int i) {
    zorvik_opaque_arr_c_2d *out = nullptr;
    if (zorvik_entry_fft2D(ctx[i], &out, &in2[i]) != 0) std::abort();
    zorvik_free_opaque_arr_c_2d(ctx[i], out);
  };
  for (int e = 0; e < 2; ++e) {
    const auto call = [&](int i) { e == 0 ? fouriertest(i) : fft2d(i); };
    std::vector<contender> all = {{"libm", [&] { call(0); }, rounds, {}},
                                  {"exact", [&] { call(1); }, rounds, {}}};
    for (contender &c : all) c.run();
    time_interleaved(all, rounds);
    const double libm = median(all[0].times), exact = median(all[1].times);
    std::printf("| %-11s | %-11s | %9.3f | %9.3f | %9.3fx |\n", e == 0 ? "fouriertest" : "fft2D",
                e == 0 ? "1x1024x1024" : "1024x1024", libm * 1e3, exact * 1e3, exact / libm);
  }
  for (int i = 0; i < 2; ++i) {
    zorvik_free_f64_3d(ctx[i], in3[i]);
    zorvik_free_f64_2d(ctx[i], in2[i].v0);
    zorvik_free_f64_2d(ctx[i], in2[i].v1);
    zorvik_context_free(ctx[i]);
  }

  // The first call of a context pays for its table: every entry of the
  // top stage of the length, once, with either source.
  std::printf("\nTable for a length, filled once per context (first call):\n\n");
  std::printf("| length  | entries | libm us | exact us | exact/libm |\n");
  std::printf("|---------|---------|---------|----------|------------|\n");
  for (int64_t len : {16, 256, 1000, 1024, 4096, 65536, 1048576}) {
    const int32_t stages = stage_count_by_shift(static_cast<int32_t>(len));
    const int64_t entries = int64_t{1} << (stages - 1);
    std::vector<double> times[2];
    for (int r = 0; r < 5; ++r)
      for (int source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
        zorvik_context *fresh = make_context(0, source);
        twiddle_table t;
        times[source].push_back(seconds_of([&] {
          if (radix2_twiddles(fresh, stages, &t) != 0) std::abort();
        }));
        zorvik_context_free(fresh);
      }
    const double libm = median(times[0]), exact = median(times[1]);
    std::printf("| %7lld | %7lld | %7.1f | %8.1f | %9.2fx |\n", static_cast<long long>(len),
                static_cast<long long>(entries), libm * 1e6, exact * 1e6, exact / libm);
  }

  // How often the rounding test leaves an angle to MPFR.
  const int64_t before = zrt_exact_sincos_fallbacks.load();
  int64_t angles = 0;
  const double spent = seconds_of([&] {
    for (int32_t s = 0; s < 22; ++s)
      for (int64_t k = 0; k < (int64_t{1} << s); ++k, ++angles) {
        double sn, c;
        exact_sincos(
            (static_cast<double>(k) * -6.283185307179586) / static_cast<double>(int64_t{2} << s),
            &sn, &c);
      }
  });
  std::printf("\nEvery angle of the stages below 22: %lld angles, %lld to MPFR, %.0f ns each.\n",
              static_cast<long long>(angles),
              static_cast<long long>(zrt_exact_sincos_fallbacks.load() - before),
              spent / static_cast<double>(angles) * 1e9);
}

// ---- Threads ----

// zorvik with T threads against FFTW_MEASURE with T threads
// (fftw_plan_with_nthreads), for several T, interleaved: one round runs
// every contender once, each round in a drawn order (time_shuffled).  One zorvik
// context serves every T (its thread setting changed between calls, as
// contexts made with each setting would have it), so that the memory it
// keeps is held once; FFTW's plans for each T share one set of arrays.
// fft2D runs on [1][n][m] shapes.  Every zorvik result is compared with
// the one-thread result bit for bit.
struct threads_row {
  std::string entry;
  shape s;
  int threads;
  double zorvik, fftw;
  const char *fftw_form;
  bool same_bits;
};

std::vector<threads_row> bench_threads_shape(const char *entry, shape s,
                                             const std::vector<int> &counts, int rounds) {
  const bool fft2d = std::string(entry) == "fft2D";
  const int64_t count = int64_t{s.d0} * s.d1 * s.d2;
  const std::vector<double> re = random_values(count, 7), im = random_values(count, 8);
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, zrt_most_threads);
  zorvik_f64_3d *in3 = fft2d ? nullptr : zorvik_new_f64_3d(ctx, re.data(), s.d0, s.d1, s.d2);
  zorvik_opaque_arr_c_2d in2{};
  if (fft2d)
    in2 = {zorvik_new_f64_2d(ctx, re.data(), s.d1, s.d2),
           zorvik_new_f64_2d(ctx, im.data(), s.d1, s.d2)};
  // One call with the context's thread count set to t; the result copied
  // out when `keep` is given.
  const auto call = [&](int t, std::vector<double> *keep) {
    ctx->threads = t;
    if (fft2d) {
      zorvik_opaque_arr_c_2d *out = nullptr;
      if (zorvik_entry_fft2D(ctx, &out, &in2) != 0) std::abort();
      if (keep != nullptr) {
        keep->resize(2 * count);
        zorvik_values_f64_2d(ctx, out->v0, keep->data());
        zorvik_values_f64_2d(ctx, out->v1, keep->data() + count);
      }
      zorvik_free_opaque_arr_c_2d(ctx, out);
    } else {
      zorvik_f64_3d *out = nullptr;
      if (zorvik_entry_fouriertest(ctx, &out, in3) != 0) std::abort();
      if (keep != nullptr) {
        keep->resize(count);
        zorvik_values_f64_3d(ctx, out, keep->data());
      }
      zorvik_free_f64_3d(ctx, out);
    }
  };

  // FFTW: the plans of every T on one set of arrays (planning overwrites
  // them, so the input is set afterwards).
  std::vector<fftw_passes *> plans;
  for (int t : counts) {
    fftw_plan_with_nthreads(t);
    plans.push_back(plans.empty() ? new fftw_passes(s) : new fftw_passes(s, *plans.front()));
  }
  plans.front()->set_input(re.data(), fft2d ? im.data() : nullptr);
  std::vector<double> fftw_re(count), fftw_im(count);

  std::vector<contender> all;
  for (size_t i = 0; i < counts.size(); ++i) {
    const int t = counts[i];
    fftw_passes *f = plans[i];
    all.push_back({"zorvik", [&call, t] { call(t, nullptr); }, rounds, {}});
    all.push_back({"fftw interleaved",
                   [&, f] {
                     f->interleaved(re.data(), fft2d ? im.data() : nullptr, fftw_re.data(),
                                    fft2d ? fftw_im.data() : nullptr);
                   },
                   rounds,
                   {}});
    all.push_back({"fftw split", [f] { f->split(); }, rounds, {}});
  }
  for (contender &c : all) c.run();
  time_shuffled(all, rounds);

  std::vector<double> one, got;
  call(1, &one);
  std::vector<threads_row> rows;
  for (size_t i = 0; i < counts.size(); ++i) {
    call(counts[i], &got);
    const double inter = median(all[3 * i + 1].times), split = median(all[3 * i + 2].times);
    rows.push_back({entry, s, counts[i], median(all[3 * i].times), std::min(inter, split),
                    inter <= split ? "(i)" : "(s)", same_bits(got.data(), one.data(), got.size())});
  }
  for (fftw_passes *f : plans) delete f;
  if (fft2d) {
    zorvik_free_f64_2d(ctx, in2.v0);
    zorvik_free_f64_2d(ctx, in2.v1);
  } else {
    zorvik_free_f64_3d(ctx, in3);
  }
  zorvik_context_free(ctx);
  return rows;
}

void bench_threads(int rounds, FILE *csv) {
  const int cores = zrt_available_cpus();
  std::vector<int> counts = {1, 2, 4, 8};
  if (cores > 8) counts.push_back(cores);
  fftw_init_threads();
  std::printf(
      "\nThreads: zorvik with T threads against FFTW_MEASURE with T threads, medians of %d "
      "interleaved rounds (%d CPUs available):\n\n",
      rounds, cores);
  std::printf(
      "| entry       | shape       |  T | zorvik ms |   FFTW ms     | z/FFTW | z/z(T=1) | "
      "bits as T=1 |\n");
  std::printf(
      "|-------------|-------------|----|-----------|---------------|--------|----------|"
      "-------------|\n");
  const struct {
    const char *entry;
    shape s;
  } shapes[] = {{"fouriertest", {1, 1024, 1024}}, {"fouriertest", {1, 2048, 2048}},
                {"fouriertest", {1, 4096, 4096}}, {"fouriertest", {16, 512, 512}},
                {"fouriertest", {4, 1000, 1000}}, {"fft2D", {1, 1024, 1024}}};
  for (const auto &sh : shapes) {
    const std::vector<threads_row> rows = bench_threads_shape(sh.entry, sh.s, counts, rounds);
    for (const threads_row &r : rows) {
      char shape_text[64];
      std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", r.s.d0, r.s.d1, r.s.d2);
      std::printf("| %-11s | %-11s | %2d | %9.3f | %9.3f %-3s | %5.2fx | %7.2fx | %-11s |\n",
                  r.entry.c_str(), shape_text, r.threads, r.zorvik * 1e3, r.fftw * 1e3, r.fftw_form,
                  r.zorvik / r.fftw, r.zorvik / rows.front().zorvik, r.same_bits ? "yes" : "NO");
      csv_row(csv, "threads", r.entry, r.s, r.threads, r.zorvik, r.fftw);
    }
    std::fflush(stdout);
  }
  fftw_cleanup_threads();
}

// Where the threaded split starts to pay: fouriertest on one matrix with
// the workers forced onto every pass (zrt_radix2_parallel_min 0), against
// the calling thread alone and against the threshold as it is, by the
// size of a pass (vectors times length).  Interleaved like the tables
// above; the bits of every form are compared with one thread's.
void bench_split_threshold(int rounds, int cores) {
  std::printf(
      "\nThreaded split by pass size: fouriertest, T threads with every pass split "
      "(threshold 0) and with the threshold as it is (%lld), over one thread, medians of %d "
      "interleaved rounds:\n\n",
      static_cast<long long>(zrt_radix2_parallel_min), rounds);
  std::printf(
      "| shape       | pass size | T=1 us    | T=2 split | T=4 split | T=%-2d split | T=%-2d "
      "as is | bits as T=1 |\n",
      cores, cores);
  std::printf(
      "|-------------|-----------|-----------|-----------|-----------|------------|----------"
      "--|-------------|\n");
  const int64_t shipped = zrt_radix2_parallel_min;
  const shape shapes[] = {{1, 32, 32},   {1, 64, 64},   {1, 128, 128},
                          {1, 128, 256}, {1, 256, 256}, {1, 512, 512}};
  for (const shape &s : shapes) {
    const int64_t count = int64_t{s.d0} * s.d1 * s.d2;
    const std::vector<double> x = random_values(count, 9);
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, zrt_most_threads);
    zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), s.d0, s.d1, s.d2);
    const auto call = [&](int t, int64_t threshold, std::vector<double> *keep) {
      ctx->threads = t;
      zrt_radix2_parallel_min = threshold;
      zorvik_f64_3d *out = nullptr;
      if (zorvik_entry_fouriertest(ctx, &out, in) != 0) std::abort();
      if (keep != nullptr) {
        keep->resize(count);
        zorvik_values_f64_3d(ctx, out, keep->data());
      }
      zorvik_free_f64_3d(ctx, out);
    };
    const struct {
      int threads;
      int64_t threshold;
    } forms[] = {{1, shipped}, {2, 0}, {4, 0}, {cores, 0}, {cores, shipped}};
    std::vector<contender> all;
    for (const auto &f : forms)
      all.push_back({"zorvik", [&call, f] { call(f.threads, f.threshold, nullptr); }, rounds, {}});
    for (contender &c : all) {
      c.run();
      c.repeat = repeat_for(count);
    }
    time_interleaved(all, rounds);
    std::vector<double> one, got;
    call(1, shipped, &one);
    bool same = true;
    for (const auto &f : forms) {
      call(f.threads, f.threshold, &got);
      same = same && same_bits(got.data(), one.data(), count);
    }
    zrt_radix2_parallel_min = shipped;
    char shape_text[64];
    std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", s.d0, s.d1, s.d2);
    const double base = median(all[0].times);
    std::printf("| %-11s | %9lld | %9.1f | %8.2fx | %8.2fx | %9.2fx | %9.2fx | %-11s |\n",
                shape_text, static_cast<long long>(int64_t{s.d1} * s.d2), base * 1e6,
                median(all[1].times) / base, median(all[2].times) / base,
                median(all[3].times) / base, median(all[4].times) / base, same ? "yes" : "NO");
    std::fflush(stdout);
    zorvik_free_f64_3d(ctx, in);
    zorvik_context_free(ctx);
  }
}

// ---- The command line ----

std::string temp_dir() {
  const char *t = std::getenv("TMPDIR");
  std::string dir = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/zorvik_bench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return dir;
}

void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

std::string binary_value(const std::vector<double> &x, const int64_t (&dims)[3]) {
  std::string b = "b";
  b += '\x02';
  b += '\x03';
  b += " f64";
  b.append(reinterpret_cast<const char *>(dims), sizeof dims);
  b.append(reinterpret_cast<const char *>(x.data()), x.size() * sizeof(double));
  return b;
}

std::string text_value(const std::vector<double> &x, const int64_t (&dims)[3]) {
  std::string t;
  t.reserve(x.size() * 12);
  char num[32];
  size_t k = 0;
  t += '[';
  for (int64_t i = 0; i < dims[0]; ++i) {
    t += i ? ", [" : "[";
    for (int64_t r = 0; r < dims[1]; ++r) {
      t += r ? ", [" : "[";
      for (int64_t c = 0; c < dims[2]; ++c, ++k) {
        std::snprintf(num, sizeof num, c ? ", %.6f" : "%.6f", x[k]);
        t += num;
      }
      t += ']';
    }
    t += ']';
  }
  t += "]\n";
  return t;
}

struct cli_run {
  double wall = 0;                  // seconds, start to exit
  std::vector<long long> entry_us;  // the runtime file's lines
  long minor_faults = 0;
};

cli_run run_cli(const std::string &exe, const std::vector<std::string> &args, const std::string &in,
                const std::string &out, const std::string &times) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(exe.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  cli_run r;
  int status = 0;
  rusage usage{};
  // posix_spawn, not fork: copying this process's page tables would be
  // timed as part of the command.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  r.wall = seconds_of([&] {
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), environ) != 0) {
      std::perror(exe.c_str());
      std::exit(1);
    }
    wait4(pid, &status, 0, &usage);
  });
  posix_spawn_file_actions_destroy(&files);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s exited with status %d\n", exe.c_str(), status);
    std::exit(1);
  }
  r.minor_faults = usage.ru_minflt;
  FILE *f = std::fopen(times.c_str(), "r");
  long long us = 0;
  while (f != nullptr && std::fscanf(f, "%lld", &us) == 1) r.entry_us.push_back(us);
  if (f != nullptr) std::fclose(f);
  return r;
}

void bench_cli(const std::string &exe, int rounds, double entry_in_process) {
  const int64_t dims[3] = {1, 1024, 1024};
  const std::vector<double> x = random_values(dims[0] * dims[1] * dims[2], 4);
  const std::string dir = temp_dir();
  const std::string bin = dir + "/in.bin", txt = dir + "/in.txt", out = dir + "/out",
                    times = dir + "/times";
  write_file(bin, binary_value(x, dims));
  write_file(txt, text_value(x, dims));

  struct form {
    const char *name;
    std::vector<std::string> args;
    const std::string *input;
    const std::string *output;
    std::vector<double> wall, entry, first_entry, faults;
  };
  const std::string null_device = "/dev/null";
  std::vector<form> forms = {
      {"binary, one run", {"-e", "fouriertest", "-b", "-t", times}, &bin, &out, {}, {}, {}, {}},
      {"binary, -r 1",
       {"-e", "fouriertest", "-b", "-r", "1", "-t", times},
       &bin,
       &out,
       {},
       {},
       {},
       {}},
      {"binary, one run, output to /dev/null",
       {"-e", "fouriertest", "-b", "-t", times},
       &bin,
       &null_device,
       {},
       {},
       {},
       {}},
      {"binary, -r 10",
       {"-e", "fouriertest", "-b", "-r", "10", "-t", times},
       &bin,
       &out,
       {},
       {},
       {},
       {}},
      {"text, one run", {"-e", "fouriertest", "-t", times}, &txt, &out, {}, {}, {}, {}},
      {"text, -r 1", {"-e", "fouriertest", "-r", "1", "-t", times}, &txt, &out, {}, {}, {}, {}},
  };
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < forms.size(); ++i) {
      form &f = forms[(r + i) % forms.size()];
      const cli_run run = run_cli(exe, f.args, *f.input, *f.output, times);
      f.wall.push_back(run.wall);
      f.faults.push_back(static_cast<double>(run.minor_faults));
      std::vector<double> us(run.entry_us.begin(), run.entry_us.end());
      f.entry.push_back(median(us) * 1e-6);
      f.first_entry.push_back(us.empty() ? NAN : us.front() * 1e-6);
    }

  std::printf(
      "\nCommand line, 1x1024x1024 fouriertest (zorvik -e fouriertest [-b] [-r N] -t FILE "
      "< input > output), medians of %d runs:\n\n",
      rounds);
  std::printf("| %-37s | %8s | %14s | %11s | %12s |\n", "form", "total ms", "entry ms (-t)",
              "total/entry", "minor faults");
  std::printf(
      "|---------------------------------------|----------|----------------|-------------|---------"
      "-----|\n");
  for (const form &f : forms)
    std::printf("| %-37s | %8.2f | %14.2f | %10.2fx | %12.0f |\n", f.name, median(f.wall) * 1e3,
                median(f.entry) * 1e3, median(f.wall) / median(f.entry), median(f.faults));
  const form &r10 = forms[3];  // the order of the table above
  std::printf(
      "\n-r 10: first timed run %.2f ms, median of the ten %.2f ms; the same call in "
      "process, hot: %.2f ms.\n",
      median(r10.first_entry) * 1e3, median(r10.entry) * 1e3, entry_in_process * 1e3);
  std::printf("Minor page faults grow by %.0f from -r 1 to -r 10 (9 more calls).\n",
              median(r10.faults) - median(forms[1].faults));
  std::printf("Binary, one run: total within %.2fx of its entry call, %.2fx of the hot call.\n",
              median(forms[0].wall) / median(forms[0].entry),
              median(forms[0].wall) / entry_in_process);

  for (const std::string &p : {bin, txt, out, times}) std::remove(p.c_str());
  rmdir(dir.c_str());
}

int int_option(int argc, char **argv, int i) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "%s needs a number\n", argv[i]);
    std::exit(2);
  }
  return std::atoi(argv[i + 1]);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 11, plain_rounds = 3, cli_rounds = 7, threads_rounds = 7;
  bool transforms = true, cli = true, twiddles = true, threads = true, split = true, kernels = true;
  const char *csv_path = nullptr;
  std::string exe = ZORVIK_EXE;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds")
      rounds = int_option(argc, argv, i++);
    else if (a == "--plain-rounds")
      plain_rounds = int_option(argc, argv, i++);
    else if (a == "--cli-rounds")
      cli_rounds = int_option(argc, argv, i++);
    else if (a == "--threads-rounds")
      threads_rounds = int_option(argc, argv, i++);
    else if (a == "--only-cli")
      transforms = twiddles = threads = split = kernels = false;
    else if (a == "--only-kernels")
      transforms = cli = twiddles = threads = split = false;
    else if (a == "--only-twiddles")
      transforms = cli = threads = split = kernels = false;
    else if (a == "--only-threads")
      transforms = cli = twiddles = kernels = false;
    else if (a == "--only-split")
      transforms = cli = twiddles = threads = kernels = false;
    else if (a == "--no-cli")
      cli = false;
    else if (a == "--no-threads")
      threads = split = false;
    else if (a == "--csv" && i + 1 < argc)
      csv_path = argv[++i];
    else if (a == "--zorvik" && i + 1 < argc)
      exe = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--plain-rounds N] [--cli-rounds N] "
                   "[--threads-rounds N] [--only-cli] [--only-twiddles] [--only-threads] "
                   "[--only-split] [--only-kernels] "
                   "[--no-cli] [--no-threads] [--csv FILE] [--zorvik PATH]\n",
                   argv[0]);
      return 2;
    }
  }

  FILE *csv = nullptr;
  if (csv_path != nullptr) {
    csv = std::fopen(csv_path, "w");
    if (csv == nullptr) {
      std::perror(csv_path);
      return 1;
    }
    std::fprintf(csv, "table,entry,d0,d1,d2,threads,zorvik_ms,fftw_ms\n");
  }

  const shape shapes[] = {{1, 64, 64},     {1, 256, 256},  {1, 1024, 1024}, {64, 128, 128},
                          {1, 2048, 2048}, {16, 512, 512}, {4, 1000, 1000}};
  double hot_1024 = NAN;
  if (transforms) {
    std::printf(
        "Medians in ms over %d rounds (plain: %d), one thread; FFTW_MEASURE plans, "
        "(i) in place interleaved with copies, (s) split out of place.\n\n",
        rounds, plain_rounds);
    std::printf(
        "| entry       | shape       |   plain ms | zorvik ms |   FFTW ms       | "
        "z/FFTW  | plain/z  | exact | vs FFTW  |\n");
    std::printf(
        "|-------------|-------------|------------|-----------|-----------------|"
        "---------|----------|-------|----------|\n");
    for (const shape &s : shapes) {
      const table_row f = bench_fouriertest(s, rounds, plain_rounds);
      print_row(f);
      csv_row(csv, "main", f.entry, s, 1, f.zorvik, f.fftw);
      if (s.d0 == 1 && s.d1 == 1024 && s.d2 == 1024) hot_1024 = f.zorvik;
      const table_row g = bench_fft2d(s, rounds, plain_rounds);
      print_row(g);
      csv_row(csv, "main", g.entry, s, 1, g.zorvik, g.fftw);
    }
    std::printf(
        "\nexact: the results equal the plain implementation's bit for bit.  vs FFTW: "
        "largest difference from FFTW's result over the largest magnitude.\n");
  }
  if (kernels) bench_kernels(rounds);
  if (twiddles) bench_twiddle_sources(rounds);
  if (threads) bench_threads(threads_rounds, csv);
  if (split) bench_split_threshold(rounds, zrt_available_cpus());
  if (cli) {
    if (std::isnan(hot_1024)) hot_1024 = bench_fouriertest({1, 1024, 1024}, rounds, 1).zorvik;
    bench_cli(exe, cli_rounds, hot_1024);
  }
  if (csv != nullptr && std::fclose(csv) != 0) {
    std::perror(csv_path);
    return 1;
  }
  fftw_cleanup();
  return 0;
}
