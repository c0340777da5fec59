// The twiddle source as a setting: the configuration's setter, the copy a
// context takes, the exported twiddle query, and the context's table cache
// (every entry the source's, whatever the order of the requests; no
// result and no figure depending on it).
#include <math.h>  // sincos

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "exact_sincos.h"
#include "gtest_support.h"
#include "radix2.h"
#include "test_support.h"

namespace {

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

double angle_of(int32_t s, int64_t k) {
  return (static_cast<double>(k) * -6.283185307179586) / static_cast<double>(int64_t{2} << s);
}

TEST(twiddle_setting, defaults_to_the_c_library_and_refuses_unknown_sources) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *libm = zorvik_context_new(cfg);
  EXPECT_EQ(libm->twiddles, ZORVIK_TWIDDLES_LIBM);
  EXPECT_EQ(zorvik_context_config_set_twiddles(cfg, ZORVIK_TWIDDLES_EXACT), 0);
  for (int bad : {-1, 2, 100}) {
    EXPECT_NE(zorvik_context_config_set_twiddles(cfg, bad), 0) << bad;
    EXPECT_EQ(cfg->twiddles, ZORVIK_TWIDDLES_EXACT) << bad;
  }
  zorvik_context *exact = zorvik_context_new(cfg);
  // The context keeps what it copied at creation.
  EXPECT_EQ(zorvik_context_config_set_twiddles(cfg, ZORVIK_TWIDDLES_LIBM), 0);
  zorvik_context_config_free(cfg);
  EXPECT_EQ(exact->twiddles, ZORVIK_TWIDDLES_EXACT);
  EXPECT_EQ(libm->twiddles, ZORVIK_TWIDDLES_LIBM);
  zorvik_context_free(exact);
  zorvik_context_free(libm);
}

TEST(twiddle_setting, the_exported_query_gives_each_sources_factor_and_refuses_bad_arguments) {
  for (int32_t s : {0, 1, 5, 17, 40, 61})
    for (int64_t k : {int64_t{0}, int64_t{1}, (int64_t{1} << s) / 3, (int64_t{1} << s) - 1}) {
      if (k >= (int64_t{1} << s)) continue;
      SCOPED_TRACE(testing::Message() << "s = " << s << ", k = " << k);
      double c, sn, want_c, want_sn;
      ASSERT_EQ(zorvik_twiddle_factor(ZORVIK_TWIDDLES_LIBM, s, k, &c, &sn), 0);
      sincos(angle_of(s, k), &want_sn, &want_c);
      EXPECT_TRUE(same_bits(c, want_c) && same_bits(sn, want_sn));
      ASSERT_EQ(zorvik_twiddle_factor(ZORVIK_TWIDDLES_EXACT, s, k, &c, &sn), 0);
      exact_sincos(angle_of(s, k), &want_sn, &want_c);
      EXPECT_TRUE(same_bits(c, want_c) && same_bits(sn, want_sn));
    }
  const struct {
    int source;
    int32_t s;
    int64_t k;
  } bad[] = {{2, 3, 1}, {-1, 3, 1}, {ZORVIK_TWIDDLES_EXACT, -1, 0}, {ZORVIK_TWIDDLES_EXACT, 62, 0},
             {0, 3, 8}, {0, 3, -1}, {ZORVIK_TWIDDLES_EXACT, 0, 1}};
  for (const auto &b : bad) {
    double c = 7, sn = 7;
    EXPECT_NE(zorvik_twiddle_factor(b.source, b.s, b.k, &c, &sn), 0) << b.source << " " << b.s;
    EXPECT_TRUE(c == 7 && sn == 7);
  }
}

// Every entry a pass of at most `stages` stages reads, stage s < stages,
// k < 2^s, is the source's own factor of (s, k), wherever the table keeps
// it.
void expect_table_is_the_sources(const twiddle_table &t, int source, int32_t stages) {
  int wrong = 0;
  for (int32_t s = 0; s < stages; ++s)
    for (int64_t k = 0; k < (int64_t{1} << s); ++k) {
      double c, sn;
      zorvik_twiddle_factor(source, s, k, &c, &sn);
      // Entry k of stage s is entry k << (top - s) of the top stage.
      const double *e = t.pairs + 2 * (k << (t.top - s));
      if ((!same_bits(e[0], c) || !same_bits(e[1], sn)) && wrong++ < 5)
        ADD_FAILURE() << "stages " << stages << ": entry (" << s << ", " << k << ")";
    }
}

TEST(twiddle_cache, grows_to_cover_every_request_and_keeps_every_entry_the_sources) {
  for (int source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
    SCOPED_TRACE(source == ZORVIK_TWIDDLES_EXACT ? "exact" : "libm");
    zorvik_context *ctx = make_context(0, source);
    // Growing by one stage and by several, and shrinking.
    const int32_t requests[] = {1, 3, 3, 10, 9, 12, 2, 14, 5, 0};
    int32_t most = 0;
    for (int32_t stages : requests) {
      SCOPED_TRACE(testing::Message() << "stages " << stages);
      const void *before = ctx->twiddle_cache;
      twiddle_table t;
      ASSERT_EQ(radix2_twiddles(ctx, stages, &t), 0);
      expect_table_is_the_sources(t, source, stages);
      // A request within what the table holds is served from it as it is.
      if (stages <= most) {
        EXPECT_EQ(ctx->twiddle_cache, before);
      }
      most = std::max(most, stages);
      // 16 bytes per entry of the top stage, beside a small header.
      EXPECT_GE(ctx->twiddle_cache_bytes, 16 * (int64_t{1} << (most - 1)));
      EXPECT_LE(ctx->twiddle_cache_bytes, 16 * (int64_t{1} << (most - 1)) + 64);
      twiddle_table again;
      ASSERT_EQ(radix2_twiddles(ctx, stages, &again), 0);
      EXPECT_EQ(again.pairs, t.pairs);
    }
    // Memory outside the accounting.
    EXPECT_EQ(ctx->current_bytes, 0);
    EXPECT_EQ(ctx->peak_bytes, 0);
    zorvik_context_free(ctx);
  }
}

// One fouriertest call; the bits of the result and the figures after it.
struct run {
  std::vector<double> out;
  int64_t peak, current;
};
run fouriertest_on(zorvik_context *ctx, int64_t d1, int64_t d2) {
  std::vector<double> x(static_cast<size_t>(d1 * d2));
  for (size_t t = 0; t < x.size(); ++t) x[t] = std::sin(0.37 * static_cast<double>(t)) + 0.25;
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), 1, d1, d2);
  zorvik_f64_3d *out = nullptr;
  EXPECT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0);
  run r{std::vector<double>(x.size()), 0, 0};
  zorvik_values_f64_3d(ctx, out, r.out.data());
  zorvik_free_f64_3d(ctx, out);
  zorvik_free_f64_3d(ctx, in);
  r.peak = ctx->peak_bytes;
  r.current = ctx->current_bytes;
  return r;
}

TEST(twiddle_cache, results_and_figures_do_not_depend_on_what_the_context_ran_before) {
  const struct {
    int64_t d1, d2;
  } shapes[] = {{8, 8}, {1000, 12}, {5, 300}, {8, 8}, {64, 2048}, {3, 3}, {1000, 12}};
  zorvik_context *shared = make_context(0, ZORVIK_TWIDDLES_EXACT);
  zorvik_context *libm_shared = make_context(0, ZORVIK_TWIDDLES_LIBM);
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.d1 << " by " << s.d2);
    zorvik_context *fresh = make_context(0, ZORVIK_TWIDDLES_EXACT);
    const run want = fouriertest_on(fresh, s.d1, s.d2);
    zorvik_context_free(fresh);
    const run got = fouriertest_on(shared, s.d1, s.d2);
    ASSERT_EQ(got.out.size(), want.out.size());
    EXPECT_EQ(std::memcmp(got.out.data(), want.out.data(), 8 * got.out.size()), 0);
    // The figures are those of the C library's source on the same history.
    const run libm = fouriertest_on(libm_shared, s.d1, s.d2);
    EXPECT_EQ(got.peak, libm.peak);
    EXPECT_EQ(got.current, 0);
    EXPECT_EQ(libm.current, 0);
  }
  zorvik_context_free(libm_shared);
  zorvik_context_free(shared);
}

}  // namespace
