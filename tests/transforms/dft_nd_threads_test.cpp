// The n-dimensional transforms give the same bits on every thread count,
// and several threads may call them on one context at once.
#include <gtest/gtest.h>

#include <thread>

#include "dft_nd_support.h"
#include "gtest_support.h"
#include "zrt.h"

extern int64_t zrt_dft_parallel_min;

namespace {

// Every batch goes to the threads, however small.
class dft_nd_threads : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = zrt_dft_parallel_min;
    zrt_dft_parallel_min = 0;
  }
  void TearDown() override { zrt_dft_parallel_min = saved_; }
  int64_t saved_ = 0;
};

const nd_case threaded_cases[] = {
    {dft_c2c, ZORVIK_DFT_FORWARD, ZORVIK_NORM_BACKWARD, {24, 30, 40}, {}, {}},
    {dft_c2c, ZORVIK_DFT_BACKWARD, ZORVIK_NORM_ORTHO, {256, 96}, {0}, {}},
    {dft_r2c, ZORVIK_DFT_FORWARD, ZORVIK_NORM_FORWARD, {20, 32, 36}, {}, {}},
    {dft_c2r, ZORVIK_DFT_BACKWARD, ZORVIK_NORM_BACKWARD, {48, 25, 19}, {}, {}},
};

TEST_F(dft_nd_threads, every_thread_count_gives_the_same_bits) {
  zorvik_context *one = dft_context(nullptr, 1);
  ASSERT_NE(one, nullptr);
  const std::vector<nd_result> want = results_of(one, threaded_cases, 900);
  for (int threads : {2, 3, 8}) {
    zorvik_context *ctx = dft_context(nullptr, threads);
    ASSERT_NE(ctx, nullptr);
    SCOPED_TRACE(std::to_string(threads) + " threads");
    expect_results(ctx, threaded_cases, 900, want);
    EXPECT_EQ(zrt_workers_started(ctx), threads - 1);
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }
  zorvik_context_free(one);
}

// What a call logs with -D and its peak are the same on every thread count:
// the chirp (c2c, r2c of an odd prime, c2r whose packed half is a prime),
// the four steps with their block (and its larger form for a padded
// input), and the temporary of c2r over two axes, the first pass a chirp.
TEST_F(dft_nd_threads, the_memory_log_and_the_peak_do_not_depend_on_the_thread_count) {
  const int fwd = ZORVIK_DFT_FORWARD, bwd = ZORVIK_DFT_BACKWARD;
  const nd_case cases[] = {
      {dft_c2c, fwd, ZORVIK_NORM_BACKWARD, {64, 97}, {}, {}},
      {dft_c2c, fwd, ZORVIK_NORM_BACKWARD, {3, 16384}, {1}, {}},
      {dft_c2c, bwd, ZORVIK_NORM_ORTHO, {2, 16384}, {1}, {20000}},
      {dft_r2c, fwd, ZORVIK_NORM_BACKWARD, {64, 97}, {1}, {}},
      {dft_c2r, bwd, ZORVIK_NORM_BACKWARD, {64, 98}, {1}, {194}},
      {dft_c2r, bwd, ZORVIK_NORM_FORWARD, {97, 50}, {}, {97, 98}},
  };
  for (const nd_case &c : cases) {
    SCOPED_TRACE(describe(c));
    const std::vector<double> input = case_input(c, 970);
    std::string first_log;
    int64_t first_peak = -1;
    for (int threads : {1, 3, 8}) {
      zorvik_context *ctx = dft_context(nullptr, threads, ZORVIK_TWIDDLES_LIBM, 1);
      ASSERT_NE(ctx, nullptr);
      const std::string log =
          stderr_of([&] { EXPECT_EQ(run_case(ctx, c, input).status, 0) << take_error(ctx); });
      EXPECT_EQ(zrt_workers_started(ctx), threads - 1);  // the passes did go to the threads
      EXPECT_EQ(ctx->current_bytes, 0);
      if (threads == 1) {
        first_log = log;
        first_peak = ctx->peak_bytes;
      } else {
        EXPECT_EQ(log, first_log) << threads << " threads";
        EXPECT_EQ(ctx->peak_bytes, first_peak) << threads << " threads";
      }
      zorvik_context_free(ctx);
    }
  }
}

TEST_F(dft_nd_threads, threads_sharing_a_context_get_their_own_results) {
  zorvik_context *ctx = dft_context(nullptr, 2);
  ASSERT_NE(ctx, nullptr);
  const nd_case &c = threaded_cases[3];
  std::vector<std::vector<double>> inputs, want;
  for (uint64_t t = 0; t < 4; ++t) {
    inputs.push_back(case_input(c, 950 + t));
    want.push_back(run_case(ctx, c, inputs.back()).values);
  }
  std::vector<std::thread> callers;
  std::vector<nd_result> got(4);
  for (size_t t = 0; t < 4; ++t)
    callers.emplace_back([&, t] { got[t] = run_case(ctx, c, inputs[t]); });
  for (std::thread &t : callers) t.join();
  for (size_t t = 0; t < 4; ++t) {
    ASSERT_EQ(got[t].status, 0);
    EXPECT_TRUE(same_bits(got[t].values, want[t])) << "caller " << t;
  }
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
}

}  // namespace
