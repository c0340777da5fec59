// fft2D against FFTW and the plain implementation: a row of the main
// table.
#include <zorvik.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "harness.h"
#include "plain.h"
#include "test_support.h"

namespace bench {

// Runs one stack of d0 complex matrices through zorvik's fft2D, the plain implementation and
// FFTW's forms, then compares what they give. The random real and imaginary parts become a pair of
// arrays per matrix in each of two contexts, and both implementations go through run_stack. The
// timed calls copy nothing out; a further call of each fills the output vectors that row.exact and
// row.fftw_difference are computed from. Every input array is freed with the context that made it,
// before that context goes.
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
  // Once is enough: the split forms transform out of in_re and in_im into the work arrays, so
  // later calls find the same input.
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
      // Off while timing, so that the clock sees just the transform and the release. When on,
      // matrix i lands at i * per_matrix: for 4x8 matrices, matrix 2 starts at element 64.
      if (copy_out) {
        zorvik_values_f64_2d(ctx, out->v0, out_re + i * per_matrix);
        zorvik_values_f64_2d(ctx, out->v1, out_im + i * per_matrix);
      }
      zorvik_free_opaque_arr_c_2d(ctx, out);
    }
  };
  // The order is fixed: time_table_row takes all[0] as zorvik, all[1] as plain and FFTW's forms
  // from all[2] on.
  std::vector<contender> all = {
      {"zorvik",
       [&] { run_stack(fast_ctx, fast_in, true, fast_re.data(), fast_im.data(), false); },
       rounds,
       {}},
      {"plain",
       [&] { run_stack(plain_ctx, plain_in, false, plain_re.data(), plain_im.data(), false); },
       plain_rounds,
       {}},
  };
  const std::vector<fftw_form> forms =
      fftw.forms(re.data(), im.data(), fftw_re.data(), fftw_im.data());
  add_fftw_forms(all, forms, rounds);
  table_row row = time_table_row("fft2D", s, count, rounds, all, forms);
  run_stack(fast_ctx, fast_in, true, fast_re.data(), fast_im.data(), true);
  run_stack(plain_ctx, plain_in, false, plain_re.data(), plain_im.data(), true);
  row.exact = same_bits(fast_re.data(), plain_re.data(), count) &&
              same_bits(fast_im.data(), plain_im.data(), count);
  // fftw_re and fftw_im hold what the last interleaved form copied out; the split forms write to
  // arrays of their own and are not compared.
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

}  // namespace bench
