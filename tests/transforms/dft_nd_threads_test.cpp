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
