// Each batch kernel on its own: a context runs its passes on the kernel it
// was made with, and on every kernel a fused multiply-add or a
// reassociated sum would show in the bits.
#include <random>
#include <vector>

#include "context_fixture.h"
#include "kernels_here.h"
#include "oracle.h"

namespace {

TEST(kernel_of_context, is_the_one_it_was_made_with) {
  for (int32_t k = 0; k < zrt_kernel_count; ++k) {
    std::string why;
    const radix2_kernel *expected = test_kernel_named(zrt_kernel_name(k), &why);
    if (expected == nullptr) continue;
    zorvik_context_config *cfg = zorvik_context_config_new();
    ASSERT_EQ(zorvik_context_config_set_kernel(cfg, zrt_kernel_name(k)), 0);
    zorvik_context *ctx = zorvik_context_new(cfg);
    zorvik_context_config_free(cfg);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(&radix2_kernel_of(ctx), expected) << zrt_kernel_name(k);
    zorvik_context_free(ctx);
  }
}

using fused_arithmetic = on_every_kernel;
ZORVIK_ON_EVERY_KERNEL(fused_arithmetic);

// An fft2D input on which fused multiply-adds, or sums taken in another
// order, change the bits: the other orders are computed alongside to show
// that it tells them apart, so a contraction or reassociation anywhere in
// the kernel's row or column passes fails.  16 by 32: rows and columns in
// whole groups of every kernel, read and written in place by the first and
// last stages.
TEST_P(fused_arithmetic, would_change_the_bits) {
  constexpr int64_t n = 16, m = 32;
  const cvec x{random_values(n * m, 41), random_values(n * m, 42)};
  const cvec plain = oracle_four_passes(x, n, m);
  for (rounding other : {rounding::fused_first, rounding::fused_second, rounding::reassociated}) {
    const cvec changed = oracle_four_passes(x, n, m, other);
    ASSERT_FALSE(same_bits(changed.re, plain.re) && same_bits(changed.im, plain.im))
        << "the input does not tell rounding order " << static_cast<int>(other) << " apart";
  }
  zorvik_context *ctx = make_context();
  zorvik_opaque_arr_c_2d *in = zorvik_new_opaque_arr_c_2d(ctx, x.re.data(), x.im.data(), n, m);
  zorvik_opaque_arr_c_2d *out = nullptr;
  ASSERT_EQ(zorvik_entry_fft2D(ctx, &out, in), 0);
  cvec got{std::vector<double>(n * m), std::vector<double>(n * m)};
  zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, out), got.re.data());
  zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_imag(ctx, out), got.im.data());
  EXPECT_TRUE(same_bits(got.re, plain.re));
  EXPECT_TRUE(same_bits(got.im, plain.im));
  zorvik_free_opaque_arr_c_2d(ctx, out);
  zorvik_free_opaque_arr_c_2d(ctx, in);
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
}

}  // namespace
