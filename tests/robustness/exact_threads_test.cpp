// Threads on contexts with correctly rounded twiddles: several share one
// context and call fouriertest on lengths in different orders, so that its
// table grows while others wait for the lock, and others run on contexts
// of their own.  Every result must have the bits of a single-threaded run
// on a fresh context.  Under ThreadSanitizer this is the race check of the
// table cache.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "support.h"

namespace {

std::vector<double> fouriertest_of(zorvik_context *ctx, const stack_case &s) {
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
  zorvik_f64_3d *out = nullptr;
  EXPECT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0);
  std::vector<double> result = values_of(ctx, out);
  zorvik_free_f64_3d(ctx, out);
  zorvik_free_f64_3d(ctx, in);
  return result;
}

TEST(exact_threads, a_shared_table_grows_under_the_lock_and_gives_single_threaded_bits) {
  const std::vector<stack_case> stacks = {make_stack(1, 4, 8, 1), make_stack(1, 3, 300, 2),
                                          make_stack(2, 64, 16, 3), make_stack(1, 2, 2048, 4),
                                          make_stack(1, 1000, 3, 5)};
  std::vector<std::vector<double>> want;
  for (const stack_case &s : stacks) {
    zorvik_context *fresh = make_context(0, ZORVIK_TWIDDLES_EXACT);
    want.push_back(fouriertest_of(fresh, s));
    zorvik_context_free(fresh);
  }
  constexpr int shared_threads = 6, own_threads = 2, rounds = 3;
  zorvik_context *shared = make_context(0, ZORVIK_TWIDDLES_EXACT);
  std::latch start(shared_threads + own_threads);
  std::vector<int> wrong(shared_threads + own_threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < shared_threads + own_threads; ++t)
    threads.emplace_back([&, t] {
      zorvik_context *ctx = t < shared_threads ? shared : make_context(0, ZORVIK_TWIDDLES_EXACT);
      start.arrive_and_wait();
      for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < stacks.size(); ++i) {
          // Each thread starts at another stack: lengths arrive in every order.
          const size_t pick = (i + static_cast<size_t>(t)) % stacks.size();
          if (!same_bits(fouriertest_of(ctx, stacks[pick]), want[pick])) ++wrong[t];
        }
      if (t >= shared_threads) {
        EXPECT_EQ(ctx->current_bytes, 0);
        zorvik_context_free(ctx);
      }
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < shared_threads + own_threads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(shared->current_bytes, 0);
  zorvik_context_free(shared);
}

}  // namespace
