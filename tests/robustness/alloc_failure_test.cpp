// Out of memory at every point of a call.  The hidden hook in
// memblock_alloc refuses the allocation after the first k; for k = 0, 1,
// 2, ... each call must fail cleanly until k passes the number of blocks
// the call allocates: non-zero status, *out0 untouched, a message naming
// the refused block waiting on the context, and exactly the bytes that
// were allocated before the call.  The context then works as before.
// Every case runs on a context without workers and on one with four,
// whose passes go to the workers however small.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support.h"

// The hook of runtime/memblock.cpp: -1 is off; n >= 0 lets n allocations
// through and refuses the next.
extern int64_t zrt_fail_alloc_after;
// transforms/radix2.cpp: the size of a pass from which the workers take part.
extern int64_t zrt_radix2_parallel_min;

namespace {

// The parameter: threads per context.
class alloc_failure : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, GetParam());
    saved_min_ = zrt_radix2_parallel_min;
    zrt_radix2_parallel_min = 0;
  }
  void TearDown() override {
    zrt_fail_alloc_after = -1;
    zrt_radix2_parallel_min = saved_min_;
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }

  // How many blocks `call` allocates when nothing is refused.
  int64_t allocations_of(const std::function<void()> &call) {
    constexpr int64_t plenty = int64_t{1} << 40;
    zrt_fail_alloc_after = plenty;
    call();
    const int64_t used = plenty - zrt_fail_alloc_after;
    zrt_fail_alloc_after = -1;
    return used;
  }

  // The text left by the refusal, taken off the context.
  std::string take_error() {
    char *text = zorvik_context_get_error(ctx);
    if (text == nullptr) return "(none)";
    std::string s = text;
    std::free(text);
    return s;
  }

  zorvik_context *ctx = nullptr;
  int64_t saved_min_ = 0;
};

INSTANTIATE_TEST_SUITE_P(threads, alloc_failure, testing::Values(1, 4));

// The text is exactly "Cannot allocate <bytes> bytes for <tag> in default
// space: out of memory.\n", with the given tag unless that is null.
void expect_refusal_message(const std::string &text, const char *tag) {
  long long bytes = -1;
  char name[64] = {};
  const bool parsed =
      std::sscanf(text.c_str(), "Cannot allocate %lld bytes for %63s in default space", &bytes,
                  name) == 2;
  EXPECT_TRUE(parsed) << text;
  EXPECT_GE(bytes, 0);
  EXPECT_EQ(text, "Cannot allocate " + std::to_string(bytes) + " bytes for " + name +
                      " in default space: out of memory.\n");
  if (tag != nullptr) {
    EXPECT_STREQ(name, tag);
  }
}

TEST_P(alloc_failure, fouriertest_fails_cleanly_at_every_allocation) {
  const stack_case s = make_stack(2, 16, 13, 21);
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
  ASSERT_NE(in, nullptr);
  zorvik_f64_3d *expected = nullptr;
  const int64_t blocks = allocations_of([&] { zorvik_entry_fouriertest(ctx, &expected, in); });
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(zrt_workers_started(ctx), GetParam() - 1);  // the passes did go to the workers
  ASSERT_GE(blocks, 1);
  const std::vector<double> want = values_of(ctx, expected);
  zorvik_free_f64_3d(ctx, expected);

  const int64_t before = ctx->current_bytes;
  zorvik_f64_3d sentinel{};
  zorvik_f64_3d *const untouched = &sentinel;
  for (int64_t k = 0; k < blocks; ++k) {
    SCOPED_TRACE("refused allocation " + std::to_string(k));
    zrt_fail_alloc_after = k;
    zorvik_f64_3d *out = untouched;
    EXPECT_NE(zorvik_entry_fouriertest(ctx, &out, in), 0);
    EXPECT_EQ(zrt_fail_alloc_after, -1);  // the refusal did happen
    EXPECT_EQ(out, untouched);
    expect_refusal_message(take_error(), nullptr);
    EXPECT_EQ(ctx->current_bytes, before);
  }
  // Past the last block nothing is refused, and the result is the usual one.
  zrt_fail_alloc_after = blocks;
  zorvik_f64_3d *out = nullptr;
  ASSERT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0);
  EXPECT_TRUE(same_bits(values_of(ctx, out), want));
  EXPECT_EQ(take_error(), "(none)");
  zorvik_free_f64_3d(ctx, out);
  zorvik_free_f64_3d(ctx, in);
}

TEST_P(alloc_failure, fft2D_fails_cleanly_at_every_allocation) {
  zorvik_opaque_arr_c_2d *in = new_complex(ctx, make_complex(17, 12, 22));
  ASSERT_NE(in, nullptr);
  zorvik_opaque_arr_c_2d *expected = nullptr;
  const int64_t blocks = allocations_of([&] { zorvik_entry_fft2D(ctx, &expected, in); });
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(zrt_workers_started(ctx), GetParam() - 1);  // the passes did go to the workers
  ASSERT_GE(blocks, 1);
  const std::vector<double> want = values_of(ctx, expected);
  zorvik_free_opaque_arr_c_2d(ctx, expected);

  const int64_t before = ctx->current_bytes;
  zorvik_opaque_arr_c_2d sentinel{};
  zorvik_opaque_arr_c_2d *const untouched = &sentinel;
  for (int64_t k = 0; k < blocks; ++k) {
    SCOPED_TRACE("refused allocation " + std::to_string(k));
    zrt_fail_alloc_after = k;
    zorvik_opaque_arr_c_2d *out = untouched;
    EXPECT_NE(zorvik_entry_fft2D(ctx, &out, in), 0);
    EXPECT_EQ(zrt_fail_alloc_after, -1);
    EXPECT_EQ(out, untouched);
    expect_refusal_message(take_error(), nullptr);
    EXPECT_EQ(ctx->current_bytes, before);
  }
  zrt_fail_alloc_after = blocks;
  zorvik_opaque_arr_c_2d *out = nullptr;
  ASSERT_EQ(zorvik_entry_fft2D(ctx, &out, in), 0);
  EXPECT_TRUE(same_bits(values_of(ctx, out), want));
  zorvik_free_opaque_arr_c_2d(ctx, out);
  zorvik_free_opaque_arr_c_2d(ctx, in);
}

// Each creating function, refused its one block: null, the message for
// "arr->mem", nothing counted, and the next creation works.
TEST_P(alloc_failure, handle_creation_returns_null_and_counts_nothing) {
  const std::vector<double> data = random_values(24, 23, value_bound);
  const auto *raw = reinterpret_cast<const unsigned char *>(data.data());
  const std::vector<std::pair<const char *, std::function<bool()>>> creators = {
      {"zorvik_new_f64_2d",
       [&] {
         zorvik_f64_2d *a = zorvik_new_f64_2d(ctx, data.data(), 4, 6);
         if (a != nullptr) zorvik_free_f64_2d(ctx, a);
         return a != nullptr;
       }},
      {"zorvik_new_raw_f64_2d",
       [&] {
         zorvik_f64_2d *a = zorvik_new_raw_f64_2d(ctx, raw, 16, 2, 11);
         if (a != nullptr) zorvik_free_f64_2d(ctx, a);
         return a != nullptr;
       }},
      {"zorvik_new_f64_3d",
       [&] {
         zorvik_f64_3d *a = zorvik_new_f64_3d(ctx, data.data(), 2, 3, 4);
         if (a != nullptr) zorvik_free_f64_3d(ctx, a);
         return a != nullptr;
       }},
      {"zorvik_new_raw_f64_3d",
       [&] {
         zorvik_f64_3d *a = zorvik_new_raw_f64_3d(ctx, raw, 8, 1, 1, 23);
         if (a != nullptr) zorvik_free_f64_3d(ctx, a);
         return a != nullptr;
       }},
  };
  // A handle held across the refusals, so that "unchanged" is not just 0.
  zorvik_f64_2d *held = zorvik_new_f64_2d(ctx, data.data(), 3, 8);
  const int64_t before = ctx->current_bytes;
  for (const auto &[name, create] : creators) {
    SCOPED_TRACE(name);
    zrt_fail_alloc_after = 0;
    EXPECT_FALSE(create());
    EXPECT_EQ(zrt_fail_alloc_after, -1);
    expect_refusal_message(take_error(), "arr->mem");
    EXPECT_EQ(ctx->current_bytes, before);
    EXPECT_TRUE(create());
    EXPECT_EQ(ctx->current_bytes, before);
  }
  std::vector<double> back(24);
  zorvik_values_f64_2d(ctx, held, back.data());
  EXPECT_TRUE(same_bits(back, data));
  zorvik_free_f64_2d(ctx, held);
}

}  // namespace
