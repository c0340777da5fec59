// The radix-2 pass: stage counts, exact small vectors, bit-for-bit
// agreement with the plain evaluation, the forward DFT for powers of two,
// and the exchange of roles by reference.
#include "radix2.h"

#include <climits>
#include <cmath>
#include <numbers>

#include "context_fixture.h"
#include "one_lane.h"
#include "oracle.h"

namespace {

const char *const pair_tags[4] = {"a.re", "a.im", "b.re", "b.im"};

// Both pairs as memory blocks holding x, as the entry computations set
// them up; released on destruction.
struct pass_buffers {
  zorvik_context *ctx;
  fft_pair a{};
  fft_pair b{};

  pass_buffers(zorvik_context *c, const cvec &x) : ctx(c) {
    const int64_t bytes = 8 * static_cast<int64_t>(x.re.size());
    memblock *blocks[4] = {&a.re, &a.im, &b.re, &b.im};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(memblock_alloc(ctx, blocks[t], bytes, pair_tags[t]), 0);
    load(x);
  }
  ~pass_buffers() {
    memblock_unref(ctx, &a.re, "a.re");
    memblock_unref(ctx, &a.im, "a.im");
    memblock_unref(ctx, &b.re, "b.re");
    memblock_unref(ctx, &b.im, "b.im");
  }
  void load(const cvec &x) {
    const size_t bytes = 8 * x.re.size();
    if (bytes == 0) return;
    std::memcpy(a.re.data, x.re.data(), bytes);
    std::memcpy(a.im.data, x.im.data(), bytes);
    std::memcpy(b.re.data, x.re.data(), bytes);
    std::memcpy(b.im.data, x.im.data(), bytes);
  }
  cvec result_a(size_t n) const {
    auto *re = reinterpret_cast<const double *>(a.re.data);
    auto *im = reinterpret_cast<const double *>(a.im.data);
    return {{re, re + n}, {im, im + n}};
  }
};

cvec run_pass(zorvik_context *ctx, const cvec &x, int32_t stages) {
  pass_buffers buffers(ctx, x);
  const auto n = static_cast<int32_t>(x.re.size());
  EXPECT_EQ(radix2_fft(ctx, n, stages, &buffers.a, &buffers.b), 0);
  return buffers.result_a(x.re.size());
}

cvec random_cvec(size_t n, uint64_t seed) {
  return {random_values(n, seed), random_values(n, seed + 1000)};
}

using radix2 = quiet_context;
using radix2_logged = logged_context;

TEST(stage_counts, both_rules_give_floor_log2_and_zero_below_two) {
  const struct {
    int32_t x;
    int32_t count;
  } cases[] = {{INT32_MIN, 0}, {-7, 0},    {-1, 0},    {0, 0},        {1, 0},         {2, 1},
               {3, 1},         {4, 2},     {5, 2},     {6, 2},        {7, 2},         {8, 3},
               {1000, 9},      {1024, 10}, {1025, 10}, {1 << 30, 30}, {INT32_MAX, 30}};
  for (const auto &c : cases) {
    EXPECT_EQ(stage_count_by_shift(c.x), c.count) << "x = " << c.x;
    EXPECT_EQ(stage_count_by_halving(c.x), c.count) << "x = " << c.x;
  }
}

TEST_F(radix2, small_vectors_give_the_stated_results) {
  const double nan = std::nan("0x5a5");
  const struct {
    const char *name;
    cvec input;
    cvec expected;
    double tolerance;  // 0: exact
  } cases[] = {
      {"N=0", {{}, {}}, {{}, {}}, 0},
      {"N=1 passes through", {{nan}, {-0.0}}, {{nan}, {-0.0}}, 0},
      {"N=2", {{1, 2}, {0, 0}}, {{3, -1}, {0, 0}}, 0},
      {"N=3 leaves the last element", {{1, 2, 3}, {0, 0, 0}}, {{3, -1, 3}, {0, 0, 0}}, 0},
      {"N=4 impulse", {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 1, 1, 1}, {0, 0, 0, 0}}, 0},
      {"N=5: 4-point transform, then the 5",
       {{1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}},
       {{10, -2, -2, -2, 5}, {0, 2, 0, -2, 0}},
       1e-14},
      {"N=6: a skipped write and a kept input",
       {{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}},
       {{2, -3, 8, -3, 4, 6}, {0, -9, 0, 9, 0, 0}},
       1e-14},
      {"N=7: position 5 keeps the input's 6",
       {{1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0}},
       {{2, -3, 8, -3, 4, 6, 10}, {0, -9, 0, 9, 0, 0, 0}},
       1e-14},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const cvec got =
        run_pass(ctx, c.input, stage_count_by_shift(static_cast<int32_t>(c.input.re.size())));
    if (c.tolerance == 0) {
      EXPECT_TRUE(same_bits(got.re, c.expected.re));
      EXPECT_TRUE(same_bits(got.im, c.expected.im));
      continue;
    }
    for (size_t t = 0; t < got.re.size(); ++t) {
      EXPECT_NEAR(got.re[t], c.expected.re[t], c.tolerance) << "re[" << t << "]";
      EXPECT_NEAR(got.im[t], c.expected.im[t], c.tolerance) << "im[" << t << "]";
    }
  }
}

TEST_F(radix2, agrees_bit_for_bit_with_the_plain_evaluation) {
  const struct {
    int n;
    int stages;  // -1: floor(log2 n), as the sweeps use
  } cases[] = {{0, -1},    {1, -1},  {2, -1},   {3, -1},   {4, -1},   {5, -1},
               {6, -1},    {7, -1},  {8, -1},   {9, -1},   {12, -1},  {13, -1},
               {31, -1},   {33, -1}, {100, -1}, {255, -1}, {513, -1}, {1000, -1},
               {1024, -1}, {8, 1},   {8, 2},    {12, 1},   {16, 0}};
  for (const auto &c : cases) {
    const int stages = c.stages < 0 ? stages_for(c.n) : c.stages;
    SCOPED_TRACE(testing::Message() << "N = " << c.n << ", S = " << stages);
    const cvec x = random_cvec(c.n, 7 + c.n);
    const cvec got = run_pass(ctx, x, stages);
    const cvec want = oracle_fft(x, stages);
    EXPECT_TRUE(same_bits(got.re, want.re));
    EXPECT_TRUE(same_bits(got.im, want.im));
  }
}

// The unnormalised forward DFT, summed in long double with the angle
// reduced exactly (k * t mod n).
cvec direct_dft(const cvec &x) {
  const size_t n = x.re.size();
  std::vector<long double> cos_table(n), sin_table(n);
  for (size_t t = 0; t < n; ++t) {
    const long double angle = -2.0L * std::numbers::pi_v<long double> *
                              static_cast<long double>(t) / static_cast<long double>(n);
    cos_table[t] = std::cos(angle);
    sin_table[t] = std::sin(angle);
  }
  cvec out{std::vector<double>(n), std::vector<double>(n)};
  for (size_t k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      const size_t w = (k * t) % n;
      re += x.re[t] * cos_table[w] - x.im[t] * sin_table[w];
      im += x.re[t] * sin_table[w] + x.im[t] * cos_table[w];
    }
    out.re[k] = static_cast<double>(re);
    out.im[k] = static_cast<double>(im);
  }
  return out;
}

TEST_F(radix2, powers_of_two_give_the_forward_dft) {
  for (int n = 2; n <= 2048; n *= 2) {
    SCOPED_TRACE(testing::Message() << "N = " << n);
    const cvec x = random_cvec(n, 99 + n);
    const cvec got = run_pass(ctx, x, stage_count_by_shift(n));
    const cvec want = direct_dft(x);
    // Inputs lie in [-1, 1]: the pass errs by about eps * log2(N) * sqrt(N)
    // (measured: at most 0.6 of that for these inputs).
    const double bound =
        std::numeric_limits<double>::epsilon() * stages_for(n) * std::sqrt(static_cast<double>(n));
    double worst = 0;
    for (int k = 0; k < n; ++k)
      worst = std::max({worst, std::abs(got.re[k] - want.re[k]), std::abs(got.im[k] - want.im[k])});
    EXPECT_LE(worst, bound);
  }
}

// An input on which fused multiply-adds, or sums taken in another order,
// change the bits.  The expected bits come from the stated order, every
// operation rounded on its own; the other orders are computed alongside
// to show the input tells them apart, so a contraction or reassociation
// in the pass fails this test.
TEST_F(radix2, fused_or_reassociated_arithmetic_would_change_the_bits) {
  const cvec x = random_cvec(16, 2024);
  const int stages = 4;
  const cvec plain = oracle_fft(x, stages);
  for (rounding other : {rounding::fused_first, rounding::fused_second, rounding::reassociated}) {
    const cvec changed = oracle_fft(x, stages, other);
    ASSERT_FALSE(same_bits(changed.re, plain.re) && same_bits(changed.im, plain.im))
        << "the input does not tell rounding order " << static_cast<int>(other) << " apart";
  }
  const cvec got = run_pass(ctx, x, stages);
  EXPECT_TRUE(same_bits(got.re, plain.re));
  EXPECT_TRUE(same_bits(got.im, plain.im));
}

TEST_F(radix2, pairs_exchange_roles_by_reference) {
  const cvec x = random_cvec(8, 5);
  pass_buffers buffers(ctx, x);
  unsigned char *const a_re = buffers.a.re.data;
  unsigned char *const b_re = buffers.b.re.data;
  unsigned char *const b_im = buffers.b.im.data;
  const int64_t before = ctx->current_bytes;

  ASSERT_EQ(radix2_fft(ctx, 8, 3, &buffers.a, &buffers.b), 0);
  // Three stages: the last one wrote the memory pair B started with, and
  // *a now refers to it.  Nothing was allocated, freed or copied.
  EXPECT_EQ(buffers.a.re.data, b_re);
  EXPECT_EQ(buffers.a.im.data, b_im);
  EXPECT_EQ(buffers.b.re.data, a_re);
  EXPECT_EQ(ctx->current_bytes, before);
  for (const memblock *block : {&buffers.a.re, &buffers.a.im, &buffers.b.re, &buffers.b.im})
    EXPECT_EQ(*block->count_cell, 1);
  EXPECT_TRUE(same_bits(buffers.result_a(8).re, oracle_fft(x, 3).re));
}

// The whole log of a one-stage pass: the exchange writes three lines per
// part and leaves every memory with one reference.  The later fast pass
// must write the same lines.
TEST_F(radix2_logged, one_stage_logs_one_exchange_per_part) {
  const cvec x = random_cvec(2, 3);
  const std::string log = stderr_of([&] {
    pass_buffers buffers(ctx, x);
    EXPECT_EQ(radix2_fft(ctx, 2, 1, &buffers.a, &buffers.b), 0);
  });
  EXPECT_EQ(
      log,
      "Allocating 16 bytes for a.re in default space (then allocated: 16 bytes) (new peak).\n"
      "Allocating 16 bytes for a.im in default space (then allocated: 32 bytes) (new peak).\n"
      "Allocating 16 bytes for b.re in default space (then allocated: 48 bytes) (new peak).\n"
      "Allocating 16 bytes for b.im in default space (then allocated: 64 bytes) (new peak).\n"
      "Unreferencing block pair_a.re (allocated as a.re) in default space: 1 references "
      "remaining.\n"
      "Unreferencing block pair_b.re (allocated as b.re) in default space: 1 references "
      "remaining.\n"
      "Unreferencing block swap.re (allocated as a.re) in default space: 1 references remaining.\n"
      "Unreferencing block pair_a.im (allocated as a.im) in default space: 1 references "
      "remaining.\n"
      "Unreferencing block pair_b.im (allocated as b.im) in default space: 1 references "
      "remaining.\n"
      "Unreferencing block swap.im (allocated as a.im) in default space: 1 references remaining.\n"
      "Unreferencing block a.re (allocated as b.re) in default space: 0 references remaining.\n"
      "16 bytes freed (now allocated: 48 bytes)\n"
      "Unreferencing block a.im (allocated as b.im) in default space: 0 references remaining.\n"
      "16 bytes freed (now allocated: 32 bytes)\n"
      "Unreferencing block b.re (allocated as a.re) in default space: 0 references remaining.\n"
      "16 bytes freed (now allocated: 16 bytes)\n"
      "Unreferencing block b.im (allocated as a.im) in default space: 0 references remaining.\n"
      "16 bytes freed (now allocated: 0 bytes)\n");
}

}  // namespace
