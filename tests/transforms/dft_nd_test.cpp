// The n-dimensional transforms of zorvik.h: every result the composition
// of one-axis transforms in the documented order, to the bit, and within
// rounding of a long double DFT; the same bits for every layout, batch
// size and kernel; round trips; the real transforms against the complex
// ones.
#include <gtest/gtest.h>

#include <complex>

#include "context_fixture.h"
#include "dft_nd_support.h"
#include "dft_plan.h"
#include "gtest_support.h"
#include "zrt.h"

extern const dft_kernel dft_eight_portable_lanes;

namespace {

constexpr int fwd = ZORVIK_DFT_FORWARD, bwd = ZORVIK_DFT_BACKWARD;
constexpr int backward = ZORVIK_NORM_BACKWARD, ortho = ZORVIK_NORM_ORTHO,
              forward = ZORVIK_NORM_FORWARD;

// Every kind, sign and norm; one to five axes in and out of order,
// negative ones, default axes and lengths, inputs cut and padded, extents
// of 0.
const nd_case cases[] = {
    {dft_c2c, fwd, backward, {16}, {}, {}},
    {dft_c2c, bwd, backward, {12}, {}, {}},
    {dft_c2c, fwd, ortho, {7, 9}, {}, {}},
    {dft_c2c, bwd, forward, {3, 4, 5}, {0, 2}, {}},
    {dft_c2c, fwd, forward, {3, 4, 5}, {2, 0}, {6, 2}},
    {dft_c2c, fwd, backward, {4, 5, 6}, {-1, 0, 1}, {}},
    {dft_c2c, bwd, ortho, {6, 7}, {}, {8, 3}},
    {dft_c2c, fwd, backward, {3, 4, 2, 5}, {1, 3}, {6, 4}},
    {dft_c2c, bwd, backward, {2, 3, 2, 2, 3}, {0, 2, 4}, {}},
    {dft_c2c, fwd, backward, {3, 0}, {1}, {5}},
    {dft_c2c, fwd, backward, {2, 0, 3}, {1, 2}, {4, 3}},
    {dft_c2c, fwd, ortho, {1}, {}, {}},
    {dft_r2c, fwd, backward, {16}, {}, {}},
    {dft_r2c, fwd, ortho, {9, 10}, {}, {}},
    {dft_r2c, fwd, forward, {4, 5, 6}, {0, 1}, {}},
    {dft_r2c, bwd, backward, {11}, {}, {}},  // ihfft
    {dft_r2c, fwd, backward, {5, 6}, {1, 0}, {7, 3}},
    {dft_r2c, fwd, backward, {0}, {}, {4}},
    {dft_c2r, bwd, backward, {9}, {}, {}},
    {dft_c2r, bwd, ortho, {6, 5}, {}, {}},
    {dft_c2r, bwd, forward, {4, 5, 6}, {2, 0}, {}},
    {dft_c2r, fwd, backward, {7}, {}, {11}},  // hfft
    {dft_c2r, bwd, backward, {3, 4, 5}, {0, 1, 2}, {5, 3, 7}},
    {dft_c2r, bwd, backward, {4, 3}, {}, {6, 10}},
    {dft_c2r, fwd, ortho, {2, 3, 4}, {1, 0, 2}, {}},
};

using dft_nd = quiet_context;

// The bits are the composition's; the values within rounding of the
// definition (a wrong order or scale place shows in the first, a wrong
// sign, axis or padding in both).
TEST_F(dft_nd, each_result_is_the_documented_passes_to_the_bit_and_near_a_long_double_dft) {
  uint64_t seed = 100;
  for (const nd_case &c : cases) {
    SCOPED_TRACE(describe(c));
    const std::vector<double> x = case_input(c, ++seed);
    const nd_result got = run_case(ctx, c, x);
    ASSERT_EQ(got.status, 0) << take_error(ctx);
    EXPECT_TRUE(got.sentinels_kept);
    EXPECT_TRUE(same_bits(got.values, compose_case(ctx, c, x)));
    EXPECT_LE(relative_rms(got.values, naive_case(c, x)), 1e-15);
  }
}

// The shapes of the layout test: the batch loop beyond two dimensions,
// cut and padded axes, the temporary of c2r, one axis.
const nd_case layout_cases[] = {
    {dft_c2c, fwd, ortho, {3, 4, 2, 5}, {3, 1}, {}},
    {dft_c2c, bwd, backward, {5, 6, 7}, {0, 2}, {4, 9}},
    {dft_c2c, fwd, backward, {10}, {}, {}},
    {dft_r2c, fwd, forward, {4, 6, 5}, {}, {}},
    {dft_r2c, bwd, backward, {6, 7}, {1, 0}, {}},
    {dft_c2r, bwd, backward, {5, 4, 3}, {0, 1}, {}},
    {dft_c2r, fwd, ortho, {4, 6}, {}, {5, 9}},
};

const layout every_layout[] = {layout::c_order, layout::fortran, layout::strided, layout::reversed,
                               layout::offset,  layout::split,   layout::in_place};

TEST_F(dft_nd, every_layout_gives_the_same_bits) {
  uint64_t seed = 300;
  for (const nd_case &c : layout_cases) {
    const std::vector<double> x = case_input(c, ++seed);
    const nd_result want = run_case(ctx, c, x);
    ASSERT_EQ(want.status, 0) << describe(c) << ": " << take_error(ctx);
    const bool same_shape = result_shape(c) == c.shape;
    for (layout in : every_layout)
      for (layout out : every_layout) {
        if (in == layout::in_place) continue;
        if (out == layout::in_place && (c.kind != dft_c2c || !same_shape || in == layout::split))
          continue;
        // A split real side is C order; c2c splits both sides or neither.
        if ((in == layout::split && !input_is_complex(c)) ||
            (out == layout::split && !output_is_complex(c)) ||
            (c.kind == dft_c2c && (in == layout::split) != (out == layout::split)))
          continue;
        SCOPED_TRACE(describe(c) + ", in " + layout_name(in) + ", out " + layout_name(out));
        const nd_result got = run_case(ctx, c, x, in, out);
        ASSERT_EQ(got.status, 0) << take_error(ctx);
        EXPECT_TRUE(got.sentinels_kept);
        EXPECT_TRUE(same_bits(got.values, want.values));
      }
  }
}

// The split form in place, which the loop above leaves out.
TEST_F(dft_nd, split_arrays_transform_in_place) {
  const nd_case c{dft_c2c, bwd, ortho, {6, 10}, {}, {}};
  const std::vector<double> x = case_input(c, 400);
  std::vector<double> re(60), im(60);
  for (size_t t = 0; t < 60; ++t) {
    re[t] = x[2 * t];
    im[t] = x[2 * t + 1];
  }
  ASSERT_EQ(
      zorvik_dft_c2c_split(ctx, 2, re.data(), im.data(), c.shape.data(), nullptr, re.data(),
                           im.data(), c.shape.data(), nullptr, 2, nullptr, nullptr, c.sign, c.norm),
      0)
      << take_error(ctx);
  std::vector<double> got;
  for (size_t t = 0; t < 60; ++t) got.insert(got.end(), {re[t], im[t]});
  EXPECT_TRUE(same_bits(got, run_case(ctx, c, x).values));
}

// A row alone and the same row among 10,000, along the last axis and
// along the first.
TEST_F(dft_nd, a_vector_alone_and_in_a_batch_of_ten_thousand_give_the_same_bits) {
  constexpr int64_t n = 96, many = 10000;
  for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r})
    for (bool rows : {true, false}) {
      const nd_case batch{
          kind,           fwd,
          backward,       rows ? std::vector<int64_t>{many, n} : std::vector<int64_t>{n, many},
          {rows ? 1 : 0}, {n}};
      SCOPED_TRACE(describe(batch));
      const std::vector<double> x = case_input(batch, 500 + kind);
      const nd_result all = run_case(ctx, batch, x);
      ASSERT_EQ(all.status, 0) << take_error(ctx);
      const int64_t in_per = input_is_complex(batch) ? 2 : 1,
                    out_per = output_is_complex(batch) ? 2 : 1;
      const int64_t out_n = kind == dft_r2c ? n / 2 + 1 : n;
      for (int64_t r : {int64_t{0}, int64_t{4567}, many - 1}) {
        const nd_case one{kind, fwd, backward, {n}, {0}, {n}};
        std::vector<double> xr, want;
        for (int64_t j = 0; j < n; ++j)
          for (int64_t q = 0; q < in_per; ++q)
            xr.push_back(x[(rows ? r * n + j : j * many + r) * in_per + q]);
        for (int64_t j = 0; j < out_n; ++j)
          for (int64_t q = 0; q < out_per; ++q)
            want.push_back(all.values[(rows ? r * out_n + j : j * many + r) * out_per + q]);
        const nd_result alone = run_case(ctx, one, xr);
        ASSERT_EQ(alone.status, 0) << take_error(ctx);
        EXPECT_TRUE(same_bits(alone.values, want)) << "vector " << r;
      }
    }
}

// The library's kernels where this CPU runs them, and the tests' eight
// lanes, against the portable kernel.
TEST(dft_nd_kernels, every_kernel_gives_the_same_bits) {
  const nd_case kernel_cases[] = {
      {dft_c2c, fwd, backward, {12, 10, 16}, {}, {}},
      {dft_c2c, bwd, ortho, {3, 64, 30}, {1, 2}, {}},
      {dft_r2c, fwd, backward, {20, 64}, {}, {}},
      {dft_c2r, bwd, backward, {8, 12, 17}, {}, {}},
  };
  zorvik_context *portable = dft_context("portable");
  ASSERT_NE(portable, nullptr);
  const std::vector<nd_result> want = results_of(portable, kernel_cases, 600);
  for (const char *kernel : {"avx2", "avx512", "eight_lanes"}) {
    const bool eight = std::string(kernel) == "eight_lanes";
    zorvik_context *ctx = dft_context(eight ? "portable" : kernel);
    if (ctx == nullptr) {
      std::printf("kernel %s: not on this CPU\n", kernel);
      continue;
    }
    SCOPED_TRACE(kernel);
    if (eight) zrt_dft_override = &dft_eight_portable_lanes;
    expect_results(ctx, kernel_cases, 600, want);
    zrt_dft_override = nullptr;
    zorvik_context_free(ctx);
  }
  zorvik_context_free(portable);
}

TEST_F(dft_nd, inverse_transforms_give_the_input_back) {
  struct trip {
    nd_case there, back;
  };
  const trip trips[] = {
      {{dft_c2c, fwd, backward, {6, 10, 7}, {}, {}}, {dft_c2c, bwd, backward, {6, 10, 7}, {}, {}}},
      {{dft_c2c, fwd, ortho, {32, 9}, {0}, {}}, {dft_c2c, bwd, ortho, {32, 9}, {0}, {}}},
      {{dft_r2c, fwd, forward, {9, 14}, {}, {}}, {dft_c2r, bwd, forward, {9, 8}, {}, {9, 14}}},
      {{dft_r2c, fwd, backward, {5, 6, 7}, {0, 2}, {}},
       {dft_c2r, bwd, backward, {5, 6, 4}, {0, 2}, {5, 7}}},
      // ihfft, then hfft of the result
      {{dft_r2c, bwd, backward, {15}, {}, {}}, {dft_c2r, fwd, backward, {8}, {}, {15}}},
  };
  uint64_t seed = 700;
  for (const trip &t : trips) {
    SCOPED_TRACE(describe(t.there) + ", then " + describe(t.back));
    ASSERT_EQ(result_shape(t.there), t.back.shape);
    ASSERT_EQ(result_shape(t.back), t.there.shape);
    const std::vector<double> x = case_input(t.there, ++seed);
    const nd_result y = run_case(ctx, t.there, x);
    ASSERT_EQ(y.status, 0) << take_error(ctx);
    const nd_result z = run_case(ctx, t.back, y.values);
    ASSERT_EQ(z.status, 0) << take_error(ctx);
    EXPECT_LE(relative_rms(z.values, std::vector<long double>(x.begin(), x.end())), 1e-15);
  }
}

// r2c is the first n / 2 + 1 values of c2c of the same reals, and c2r
// the real part of c2c of the Hermitian array it stands for, up to
// rounding.
TEST_F(dft_nd, real_transforms_agree_with_complex_ones_on_real_input) {
  const nd_case real{dft_r2c, fwd, backward, {6, 5, 8}, {}, {}};
  const std::vector<double> x = case_input(real, 800);
  std::vector<double> z;
  for (double v : x) z.insert(z.end(), {v, 0.0});
  const nd_case complex{dft_c2c, fwd, backward, {6, 5, 8}, {}, {}};
  const nd_result half = run_case(ctx, real, x), full = run_case(ctx, complex, z);
  ASSERT_EQ(half.status, 0);
  ASSERT_EQ(full.status, 0);
  std::vector<long double> want;
  for (int64_t i = 0; i < 30; ++i)
    for (int64_t j = 0; j < 5; ++j)
      want.insert(want.end(), {full.values[2 * (i * 8 + j)], full.values[2 * (i * 8 + j) + 1]});
  EXPECT_LE(relative_rms(half.values, want), 1e-15);

  // Back: c2r of that half and c2c of the full spectrum.
  const nd_case to_real{dft_c2r, bwd, backward, {6, 5, 5}, {}, {6, 5, 8}};
  const nd_case to_complex{dft_c2c, bwd, backward, {6, 5, 8}, {}, {}};
  const nd_result r = run_case(ctx, to_real, half.values),
                  c = run_case(ctx, to_complex, full.values);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(c.status, 0);
  std::vector<long double> real_parts;
  for (size_t t = 0; t < c.values.size(); t += 2) real_parts.push_back(c.values[t]);
  EXPECT_LE(relative_rms(r.values, real_parts), 1e-15);
}

}  // namespace
