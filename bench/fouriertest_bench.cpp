// fouriertest against FFTW and the plain implementation: a row of the
// main table.
#include <zorvik.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "harness.h"
#include "plain.h"
#include "test_support.h"

namespace bench {

// Runs one d0 x d1 x d2 array of real values through fouriertest, the plain implementation and
// FFTW's forms, and returns the row with their medians and two comparisons. Each implementation
// has its own context and its own copy of the input, which run reuses for every call. The timing
// comes first, and the outputs are read back afterwards.
table_row bench_fouriertest(shape s, int rounds, int plain_rounds) {
  const int64_t count = int64_t{s.d0} * s.d1 * s.d2;
  const std::vector<double> x = random_values(count, 1);
  zorvik_context *fast_ctx = make_context();
  zorvik_context *plain_ctx = make_context();
  zorvik_f64_3d *fast_in = zorvik_new_f64_3d(fast_ctx, x.data(), s.d0, s.d1, s.d2);
  zorvik_f64_3d *plain_in = zorvik_new_f64_3d(plain_ctx, x.data(), s.d0, s.d1, s.d2);
  fftw_passes fftw(s);
  // The null imaginary part makes set_input zero in_im, since FFTW's plans here are complex even
  // for real input.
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
  };
  // With no imaginary output the interleaved forms copy just the real parts to fftw_out, which are
  // the ones compared below.
  const std::vector<fftw_form> forms = fftw.forms(x.data(), nullptr, fftw_out.data(), nullptr);
  add_fftw_forms(all, forms, rounds);
  table_row row = time_table_row("fouriertest", s, count, rounds, all, forms);
  run(fast_ctx, fast_in, true, fast_out.data());
  run(plain_ctx, plain_in, false, plain_out.data());
  row.exact = same_bits(fast_out.data(), plain_out.data(), count);
  row.fftw_difference = relative_difference(fast_out, fftw_out.data());

  zorvik_free_f64_3d(fast_ctx, fast_in);
  zorvik_free_f64_3d(plain_ctx, plain_in);
  zorvik_context_free(fast_ctx);
  zorvik_context_free(plain_ctx);
  return row;
}

}  // namespace bench
