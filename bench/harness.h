// What the benchmark families share: the clock and the medians, the
// interleaved rounds, FFTW's four passes, the rows of the main table and
// of --csv; and the families, one file each (transforms_bench.cpp runs
// them in order).
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The seconds one call of f takes.
double seconds_of(const std::function<void()> &f);
// NaN for no values.
double median(std::vector<double> v);
// The largest |a[t] - b[t]|, and the same over the largest magnitude of a.
double largest_difference(const double *a, const double *b, size_t n);
double relative_difference(const std::vector<double> &a, const double *b);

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
void time_interleaved(std::vector<contender> &all, int rounds);

// As time_interleaved, but each round in an order of its own, drawn from a
// fixed seed.  With many contenders a turning order gives each one the same
// predecessor in every round (the one-thread zorvik call always right after
// FFTW's call on every thread); a drawn order spreads whatever one run leaves
// behind for the next over all of them.
void time_shuffled(std::vector<contender> &all, int rounds);

// Calls per timing for a shape of `count` elements: about a quarter of a
// million elements' work, so that the clock's resolution and one
// interruption do not decide a small shape's figure.
int repeat_for(int64_t count);

// One way of running FFTW's four passes: its mark in the tables and one
// call.
struct fftw_form {
  const char *mark;
  std::function<void()> run;
};

// FFTW's four passes over a [d0][d1][d2] stack of complex matrices, in
// every form the tables compare with (forms()): the fastest one counts.
// Rows then columns is one two-dimensional transform, so the four passes
// are also a rank-2 plan over the d0 matrices run twice; for a stack that
// beats four one-dimensional passes over the whole stack (each matrix
// stays in the cache for both of its passes).
struct fftw_passes {
  int64_t count;
  // In place, interleaved; buf2 is the out-of-place destination.
  fftw_complex *buf = nullptr, *buf2 = nullptr;
  fftw_plan rows = nullptr, cols = nullptr;
  // Out of place, split: in -> work, work in place twice, work -> out.
  double *in_re = nullptr, *in_im = nullptr, *work_re = nullptr, *work_im = nullptr,
         *out_re = nullptr, *out_im = nullptr;
  fftw_plan first = nullptr, split_cols = nullptr, last = nullptr;
  // Rank 2 over the d0 matrices: in place on buf; out of place buf ->
  // buf2 -> buf; split in -> work -> out.
  fftw_plan matrix = nullptr, matrix_there = nullptr, matrix_back = nullptr, matrix_first = nullptr,
            matrix_last = nullptr;

  explicit fftw_passes(shape s) : count(int64_t{s.d0} * s.d1 * s.d2) {
    buf = fftw_alloc_complex(count);
    buf2 = fftw_alloc_complex(count);
    for (double **p : {&in_re, &in_im, &work_re, &work_im, &out_re, &out_im})
      *p = fftw_alloc_real(count);
    plan(s);
  }
  // Plans (with the current fftw_plan_with_nthreads) on the arrays of
  // `arrays`, which must outlive this one.
  fftw_passes(shape s, const fftw_passes &arrays)
      : count(arrays.count),
        buf(arrays.buf),
        buf2(arrays.buf2),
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
    const int n[2] = {s.d1, s.d2};
    const int dist = s.d1 * s.d2;
    const auto many = [&](fftw_complex *from, fftw_complex *to) {
      return fftw_plan_many_dft(2, n, s.d0, from, nullptr, 1, dist, to, nullptr, 1, dist,
                                FFTW_FORWARD, FFTW_MEASURE);
    };
    matrix = many(buf, buf);
    matrix_there = many(buf, buf2);
    matrix_back = many(buf2, buf);
    fftw_iodim matrix_dims[2] = {{s.d1, s.d2, s.d2}, {s.d2, 1, 1}};
    fftw_iodim matrix_many = {s.d0, dist, dist};
    matrix_first = fftw_plan_guru_split_dft(2, matrix_dims, 1, &matrix_many, in_re, in_im, work_re,
                                            work_im, FFTW_MEASURE);
    matrix_last = fftw_plan_guru_split_dft(2, matrix_dims, 1, &matrix_many, work_re, work_im,
                                           out_re, out_im, FFTW_MEASURE);
  }
  ~fftw_passes() {
    for (fftw_plan p : {rows, cols, first, split_cols, last, matrix, matrix_there, matrix_back,
                        matrix_first, matrix_last})
      fftw_destroy_plan(p);
    if (!owns) return;
    fftw_free(buf);
    fftw_free(buf2);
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
  // The interleaved forms: copy in, the plans, copy out (the imaginary
  // parts only when out_i is given).
  void copy_in(const double *re, const double *im) {
    for (int64_t t = 0; t < count; ++t) {
      buf[t][0] = re[t];
      buf[t][1] = im != nullptr ? im[t] : 0.0;
    }
  }
  void copy_out(double *out_r, double *out_i) const {
    for (int64_t t = 0; t < count; ++t) out_r[t] = buf[t][0];
    if (out_i != nullptr)
      for (int64_t t = 0; t < count; ++t) out_i[t] = buf[t][1];
  }
  void interleaved(const double *re, const double *im, double *out_r, double *out_i) {
    copy_in(re, im);
    for (fftw_plan p : {rows, cols, cols, rows}) fftw_execute(p);
    copy_out(out_r, out_i);
  }
  void split() {
    for (fftw_plan p : {first, split_cols, split_cols, last}) fftw_execute(p);
  }
  // The forms, each leaving its result where its kind says: the
  // interleaved ones in out_r and out_i (with the input re, im), the split
  // ones in out_re and out_im (from set_input's).  (i) and (s) are the
  // one-dimensional passes, (2i), (2o) and (2s) the rank-2 plans in place,
  // out of place and split.
  std::vector<fftw_form> forms(const double *re, const double *im, double *out_r, double *out_i) {
    const auto matrices = [this, re, im, out_r, out_i](fftw_plan a, fftw_plan b) {
      return [this, re, im, out_r, out_i, a, b] {
        copy_in(re, im);
        fftw_execute(a);
        fftw_execute(b);
        copy_out(out_r, out_i);
      };
    };
    return {{"(i)", [this, re, im, out_r, out_i] { interleaved(re, im, out_r, out_i); }},
            {"(s)", [this] { split(); }},
            {"(2i)", matrices(matrix, matrix)},
            {"(2o)", matrices(matrix_there, matrix_back)},
            {"(2s)", [this] {
               fftw_execute(matrix_first);
               fftw_execute(matrix_last);
             }}};
  }
};

// FFTW's forms as contenders, `rounds` each, at the end of all.
void add_fftw_forms(std::vector<contender> &all, const std::vector<fftw_form> &forms, int rounds);
// The fastest of the forms' contenders, which start at all[first]: its
// median and its mark.
struct fftw_best {
  double seconds;
  const char *mark;
};
fftw_best fastest_fftw(const std::vector<contender> &all, size_t first,
                       const std::vector<fftw_form> &forms);

// What the machine does at most, measured where the benchmark runs
// (limits_bench.cpp): double additions a second on one core with the
// instructions of each kernel (NaN where the CPU has none), bytes a
// second a copy reads and writes on one thread and on all, the last-level
// cache in bytes (0: unknown).
struct machine_limits {
  double portable_adds, avx2_adds, avx512_adds;
  double copy_one, copy_all;
  int threads;
  int64_t last_level_cache;
};
machine_limits measure_limits();
void print_limits(const machine_limits &m, const char *kernel);
// The kernel that new contexts run on.
const char *kernel_in_use();
double additions_per_second(const machine_limits &m, const char *kernel);

// Seconds a call cannot go below: the additions of its radix-2 stages at
// the kernel's rate, and the bytes its passes must move at the one-thread
// copy rate (NaN where its data fits in the cache).  limits_bench.cpp says
// how each is counted.
struct floors {
  double arithmetic, memory;
};
floors floors_of(const machine_limits &m, const char *kernel, bool fft2d, shape s);

// A row of the main table.
struct table_row {
  std::string entry;
  shape s;
  double plain, zorvik, fftw;
  const char *fftw_mark;
  bool exact;
  double fftw_difference;     // largest |zorvik - FFTW| over the largest |result|
  floors floor = {NAN, NAN};  // the caller's
};

// The timing of a row of the main table over `count` elements: all holds
// zorvik, plain and then FFTW's forms (add_fftw_forms); a warm-up call of
// each, then the interleaved rounds.  The row gets the medians and the
// fastest FFTW form; `exact` and `fftw_difference` are the caller's.
table_row time_table_row(const char *entry, shape s, int64_t count, int rounds,
                         std::vector<contender> &all, const std::vector<fftw_form> &forms);

// One line of --csv: which table, the shape, the threads, the medians
// and the floors (empty where NaN).
void csv_row(FILE *csv, const char *table, const std::string &entry, shape s, int threads,
             double zorvik, double fftw, floors f = {NAN, NAN});
void print_row(const table_row &r);

// The families.  The main table: each entry against FFTW and the plain
// implementation on one shape (fouriertest_bench.cpp, fft2d_bench.cpp).
table_row bench_fouriertest(shape s, int rounds, int plain_rounds);
table_row bench_fft2d(shape s, int rounds, int plain_rounds);
// The correctly rounded twiddles against the C library's
// (twiddles_bench.cpp).
void bench_twiddle_sources(int rounds);
// zorvik and FFTW with several thread counts, rows to csv when it is not
// null (threads_bench.cpp).
void bench_threads(int rounds, FILE *csv);
// The threaded split against the calling thread alone by pass size
// (split_bench.cpp).
void bench_split_threshold(int rounds, int cores);
// The command line end to end, against the in-process call time
// entry_in_process (cli_bench.cpp).
void bench_cli(const std::string &exe, int rounds, double entry_in_process);
// Each kernel this CPU runs against FFTW, one thread (kernels_bench.cpp).
void bench_kernels(int rounds);
// The n-dimensional transforms of zorvik.h against FFTW's plans of them,
// for each thread count, rows to csv when it is not null (dft_nd_bench.cpp).
void bench_dft_nd(int rounds, const std::vector<int> &thread_counts, FILE *csv);

}  // namespace bench
