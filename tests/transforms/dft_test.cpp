// dft_execute against the plain oracle (plain_dft.cpp) bit for bit on every
// kernel this machine runs, and against a long-double reference for
// accuracy (dft_threads_test.cpp: the same bits on every thread count,
// batch and layout).
#include <math.h>

#include <bit>
#include <cmath>

#include "dft_batches.h"

namespace {

// Each radix alone and mixed, odd primes (11, 13, 17, 61, 67, 97, 127, and
// 22, 39, 44: one after a radix of its own; 114 = 2*3*19 and 874 =
// 2*19*23 the generic butterfly with twiddles, of several butterflies a
// twiddle and two generic stages in a row), the chirp (131, 262 and 293
// complex only, the real ones take their prime as a stage, 293 and 586 the
// largest; 307, 1009, 4099 for every kind) and real transforms of even and
// odd lengths.
const int64_t table_lengths[] = {1,   2,   3,   4,   5,    6,    7,    8,    9,    10,   11,  12,
                                 13,  14,  15,  16,  17,   22,   24,   32,   39,   44,   49,  61,
                                 67,  96,  97,  100, 114,  125,  127,  128,  131,  262,  293, 307,
                                 343, 384, 586, 874, 1000, 1009, 1024, 1536, 3000, 4096, 4099};

// The correctly rounded roots on a few lengths: they change the tables'
// values, not the way the tables are read.
bool exact_too(int64_t n) { return n == 12 || n == 97 || n == 131 || n == 1000; }

TEST(dft, every_kernel_matches_the_oracle_on_every_length_kind_and_sign) {
  const auto kernels = kernels_here();
  for (int32_t source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
    zorvik_context *ctx = make_context(0, source);
    for (int64_t n : table_lengths) {
      if (source == ZORVIK_TWIDDLES_EXACT && !exact_too(n)) continue;
      for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r})
        for (int32_t sign : {-1, 1}) {
          // 17 vectors: whole batches of four and eight lanes and a single
          // vector left over on both.
          const int64_t count = input_count(n, kind);
          const std::vector<values> vs = random_vectors(17, count, kind != dft_r2c, 7 * n + kind);
          const double scale = sign > 0 ? 1.0 / static_cast<double>(n) : 1.0;
          std::vector<values> expected;
          for (const values &v : vs)
            expected.push_back(plain_dft::transform(source, n, kind, sign, v, scale));
          for (const auto &[name, kernel] : kernels) {
            kernel_override use(kernel);
            const auto got = engine(ctx, n, kind, sign, vs, count, split_rows, scale);
            EXPECT_EQ(first_difference(got, expected), -1)
                << "n " << n << " " << kind_names[kind] << " sign " << sign << " on " << name
                << ", source " << source;
          }
        }
    }
    zorvik_context_free(ctx);
  }
}

// Long lengths once, on the context's own kernel: two vectors (a batch with
// spare lanes) and one (the single-vector path).
TEST(dft, long_lengths_match_the_oracle) {
  zorvik_context *ctx = make_context();
  for (int64_t n : {int64_t{65536}, int64_t{65537}, int64_t{248832}, int64_t{1} << 18})
    for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
      const int32_t sign = kind == dft_c2r ? 1 : -1;
      const int64_t count = input_count(n, kind);
      const auto vs = random_vectors(kind == dft_c2c ? 2 : 1, count, kind != dft_r2c, n + kind);
      std::vector<values> expected;
      for (const values &v : vs)
        expected.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, kind, sign, v, 1.0));
      EXPECT_EQ(first_difference(engine(ctx, n, kind, sign, vs, count, split_rows), expected), -1)
          << "n " << n << " " << kind_names[kind];
    }
  zorvik_context_free(ctx);
}

// Fewer input elements than the length are followed by zeros, more are cut
// off: the same bits as the zero-padded or cropped vector.
TEST(dft, input_count_pads_with_zeros_and_crops) {
  zorvik_context *ctx = make_context();
  for (int64_t n : {int64_t{12}, int64_t{15}, int64_t{97}})
    for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
      const int64_t full = input_count(n, kind);
      for (int64_t count : {int64_t{1}, full - 1, full + 5}) {
        const bool complex = kind != dft_r2c;
        const auto vs = random_vectors(5, count, complex, 11 * n + kind);
        std::vector<values> exact(vs.size());
        for (size_t v = 0; v < vs.size(); ++v) {
          exact[v].re.assign(full, 0.0);
          if (complex) exact[v].im.assign(full, 0.0);
          for (int64_t t = 0; t < count && t < full; ++t) {
            exact[v].re[t] = vs[v].re[t];
            if (complex) exact[v].im[t] = vs[v].im[t];
          }
        }
        EXPECT_EQ(first_difference(engine(ctx, n, kind, 1, vs, count, split_rows),
                                   engine(ctx, n, kind, 1, exact, full, split_rows)),
                  -1)
            << "n " << n << " " << kind_names[kind] << ", " << count << " elements";
      }
    }
  zorvik_context_free(ctx);
}

// c2r reads only the real parts of elements 0 and, for even n, n/2.
TEST(dft, c2r_ignores_the_imaginary_parts_numpy_ignores) {
  zorvik_context *ctx = make_context();
  for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{9}, int64_t{16}, int64_t{97}, int64_t{194}}) {
    const int64_t count = n / 2 + 1;
    auto vs = random_vectors(3, count, true, n);
    const auto before = engine(ctx, n, dft_c2r, 1, vs, count, split_rows);
    for (values &v : vs) {
      v.im[0] = 1e300;
      if (n % 2 == 0) v.im[n / 2] = std::numeric_limits<double>::quiet_NaN();
    }
    EXPECT_EQ(first_difference(engine(ctx, n, dft_c2r, 1, vs, count, split_rows), before), -1)
        << "n " << n;
  }
  zorvik_context_free(ctx);
}

// NaN payloads, infinities and signed zeros come through as the oracle's:
// the operand order of every sum is the documented one on every kernel.
TEST(dft, nan_and_infinity_give_the_oracle_bits) {
  zorvik_context *ctx = make_context();
  const double nan_a = std::bit_cast<double>(uint64_t{0x7ff8000000000abc});
  const double nan_b = std::bit_cast<double>(uint64_t{0xfff8000000000123});
  const double inf = std::numeric_limits<double>::infinity();
  for (int64_t n : {int64_t{8}, int64_t{12}, int64_t{35}, int64_t{97}})
    for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
      const int64_t count = input_count(n, kind);
      auto vs = random_vectors(9, count, kind != dft_r2c, 5 * n);
      for (size_t v = 0; v < vs.size(); ++v) {
        vs[v].re[v % count] = v % 3 == 0 ? nan_a : v % 3 == 1 ? inf : -0.0;
        vs[v].re[(3 * v + 1) % count] = v % 2 == 0 ? nan_b : -inf;
        if (!vs[v].im.empty()) vs[v].im[(v + 2) % count] = nan_b;
      }
      std::vector<values> expected;
      for (const values &v : vs)
        expected.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, kind, -1, v, 1.0));
      for (const auto &[name, kernel] : kernels_here()) {
        kernel_override use(kernel);
        EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, vs, count, split_rows), expected), -1)
            << "n " << n << " " << kind_names[kind] << " on " << name;
      }
    }
  zorvik_context_free(ctx);
}

// The forward transform of one complex vector in long double at `bins`
// evenly spread output bins (every bin of a short length), each root
// from the exact residue j*k mod n.
std::vector<std::pair<int64_t, std::pair<long double, long double>>> reference(const values &x,
                                                                               int64_t n,
                                                                               int64_t bins) {
  const long double two_pi = 6.283185307179586476925286766559005768L;
  std::vector<long double> c(n), s(n);
  for (int64_t r = 0; r < n; ++r) {
    const long double a = -two_pi * static_cast<long double>(r) / static_cast<long double>(n);
    c[r] = cosl(a);
    s[r] = sinl(a);
  }
  std::vector<std::pair<int64_t, std::pair<long double, long double>>> out;
  for (int64_t k = 0; k < n; k += n <= bins ? 1 : n / bins) {
    long double re = 0, im = 0;
    int64_t r = 0;  // j*k mod n
    for (int64_t j = 0; j < n; ++j, r = (r + k) % n) {
      re += x.re[j] * c[r] - x.im[j] * s[r];
      im += x.re[j] * s[r] + x.im[j] * c[r];
    }
    out.push_back({k, {re, im}});
  }
  return out;
}

// The relative RMS error stays within (1 + log2(n + 1)) rounding units, for both roots' sources.
TEST(dft, accuracy_against_long_double_grows_like_log_n) {
  std::vector<int64_t> lengths(std::begin(table_lengths), std::end(table_lengths));
  for (int64_t n : {int64_t{65536}, int64_t{65537}, int64_t{248832}, int64_t{1} << 20})
    lengths.push_back(n);
  for (int32_t source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
    zorvik_context *ctx = make_context(0, source);
    for (int64_t n : lengths) {
      const auto vs = random_vectors(1, n, true, 13 * n);
      const auto got = engine(ctx, n, dft_c2c, -1, vs, n, split_rows)[0];
      long double err = 0, norm = 0;
      for (const auto &[k, want] : reference(vs[0], n, 64)) {
        const long double dr = got.re[k] - want.first, di = got.im[k] - want.second;
        err += dr * dr + di * di;
        norm += want.first * want.first + want.second * want.second;
      }
      const double rms = static_cast<double>(sqrtl(err / norm));
      const double bound = (1.0 + std::log2(static_cast<double>(n) + 1.0)) * 0x1p-53;
      EXPECT_LE(rms, bound) << "n " << n << ", source " << source;
    }
    zorvik_context_free(ctx);
  }
}

// The one block of a call is the four steps' buffer, 16 bytes an element
// (32 from an input shorter than the length); the chirp's buffers, like
// every kind's, are the thread's scratch.  The plans stay with the context
// outside the accounting, at most dft_plans_kept of them, counted in
// zrt_scratch_held.
TEST(dft, only_the_four_steps_take_a_block_and_plans_stay_bounded) {
  zorvik_context *ctx = make_context();
  engine(ctx, 131, dft_c2c, -1, random_vectors(3, 131, true, 1), 131, split_rows);
  EXPECT_EQ(ctx->peak_bytes, 0) << "the chirp took a block";
  const dft_plan *chirp = nullptr;
  lock_lock(ctx);
  ASSERT_EQ(dft_plan_for(ctx, 131, dft_c2c, &chirp), 0);
  lock_unlock(ctx);
  ASSERT_GT(chirp->chirp_m, 0);
  EXPECT_GE(zrt_scratch_bytes(ctx, 0), dft_work_bytes(dft_kernel_of(ctx), *chirp));
  EXPECT_GT(ctx->dft_plans_bytes, 0);
  EXPECT_GE(zrt_scratch_held(ctx), ctx->dft_plans_bytes + zrt_scratch_bytes(ctx, 0));
  for (int64_t count : {16384, 16000}) {
    engine(ctx, 16384, dft_c2c, -1, random_vectors(2, count, true, 3), count, split_rows);
    EXPECT_EQ(ctx->current_bytes, 0);
    EXPECT_EQ(ctx->peak_bytes, (count < 16384 ? 32 : 16) * 16384) << count << " elements";
  }
  for (int64_t n = 2; n < 2 + 3 * dft_plans_kept; ++n)
    engine(ctx, n, dft_c2c, -1, random_vectors(1, n, true, n), n, split_rows);
  // The header and at most dft_plans_kept plans of lengths below 50.
  const dft_plan *plan = nullptr;
  lock_lock(ctx);
  ASSERT_EQ(dft_plan_for(ctx, 49, dft_c2c, &plan), 0);
  lock_unlock(ctx);
  EXPECT_LT(ctx->dft_plans_bytes, (dft_plans_kept + 1) * (plan->bytes + 50 * 16 * 4));
  zorvik_context_free(ctx);
}

}  // namespace
