// Configurations, contexts, the debugging report and the lock.
#include <pthread.h>

#include "context_fixture.h"

namespace {

// Exercises context creation, byte accounting, the debugging report, the mutex and the pending
// error text. Apart from the test that builds its own configuration, the tests get contexts from
// make_context, then read or set their fields directly and free them at the end. The report goes
// to stderr, so its text is captured and compared, with peak_zero as the line expected while the
// peak is still zero.
constexpr const char *peak_zero = "Peak memory usage for default space: 0 bytes.\n";

TEST(context, fresh_context_state) {
  zorvik_context *ctx = make_context(0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->log_allocations, 0);
  EXPECT_EQ(ctx->profiling_on, 0);
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_EQ(ctx->peak_bytes, 0);
  EXPECT_EQ(zorvik_context_get_error(ctx), nullptr);
  // Asking again shows that a call with nothing pending leaves nothing behind.
  EXPECT_EQ(zorvik_context_get_error(ctx), nullptr);
  EXPECT_EQ(zorvik_context_sync(ctx), 0);
  // The lock starts free.
  ASSERT_EQ(pthread_mutex_trylock(&ctx->mutex), 0);
  // A successful trylock holds the mutex, so it is released before the context is freed.
  pthread_mutex_unlock(&ctx->mutex);
  zorvik_context_free(ctx);
}

TEST(context, report_follows_the_switch) {
  struct row {
    int debug_switch;
    const char *report;
  };
  // Any nonzero switch, even a negative one, gives the same report; zero gives no output at all.
  for (row r : {row{0, ""}, row{1, peak_zero}, row{2, peak_zero}, row{-1, peak_zero}}) {
    zorvik_context *ctx = make_context(r.debug_switch);
    EXPECT_EQ(ctx->log_allocations, r.debug_switch);
    EXPECT_EQ(ctx->debug_switch, r.debug_switch);
    EXPECT_EQ(stderr_of([&] { zorvik_debugging_report(ctx); }), r.report)
        << "switch " << r.debug_switch;
    zorvik_context_free(ctx);
  }
}

TEST(context, profiling_flag_also_reports) {
  zorvik_context *ctx = make_context(0);
  // With the switch at 0, only this flag can bring the report out. The peak is set by hand, so the
  // figure printed must come from the field.
  ctx->profiling_on = 1;
  ctx->peak_bytes = 1234;
  EXPECT_EQ(stderr_of([&] { zorvik_debugging_report(ctx); }),
            "Peak memory usage for default space: 1234 bytes.\n");
  // Pausing and unpausing change nothing.
  zorvik_context_pause_profiling(ctx);
  zorvik_context_unpause_profiling(ctx);
  EXPECT_EQ(ctx->profiling_on, 1);
  zorvik_context_free(ctx);
}

TEST(context, switch_is_copied_at_creation) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->debug_switch, 0);
  zorvik_context_config_set_debugging(cfg, 1);
  zorvik_context *on = zorvik_context_new(cfg);
  // This change must reach only contexts created after it; the one made above keeps 1.
  zorvik_context_config_set_debugging(cfg, 0);
  zorvik_context *off = zorvik_context_new(cfg);
  // Logging is not a setting of its own.
  zorvik_context_config_set_logging(cfg, 1);
  EXPECT_EQ(cfg->debug_switch, 0);
  // Freed before the reports, so neither context may still depend on the configuration.
  zorvik_context_config_free(cfg);

  EXPECT_EQ(stderr_of([&] { zorvik_debugging_report(on); }), peak_zero);
  EXPECT_EQ(stderr_of([&] { zorvik_debugging_report(off); }), "");
  zorvik_context_free(on);
  zorvik_context_free(off);
}

TEST(context, contexts_keep_separate_figures) {
  zorvik_context *a = make_context(1);
  zorvik_context *b = make_context(1);
  memblock m{};
  // Whatever the allocation writes to stderr is dropped. The capture has to end before another
  // starts, as GoogleTest allows one at a time.
  testing::internal::CaptureStderr();
  ASSERT_EQ(memblock_alloc(a, &m, 4096, "m"), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(a->current_bytes, 4096);
  EXPECT_EQ(b->current_bytes, 0);
  EXPECT_EQ(stderr_of([&] { zorvik_debugging_report(b); }), peak_zero);
  EXPECT_EQ(stderr_of([&] { zorvik_debugging_report(a); }),
            "Peak memory usage for default space: 4096 bytes.\n");
  testing::internal::CaptureStderr();
  memblock_unref(a, &m, "m");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(a->current_bytes, 0);
  // The peak is a high-water mark: releasing the block takes the current figure to 0 but leaves
  // this at 4096.
  EXPECT_EQ(a->peak_bytes, 4096);
  zorvik_context_free(a);
  zorvik_context_free(b);
}

TEST(context, lock_is_not_recursive_and_unlocks) {
  zorvik_context *ctx = make_context(0);
  lock_lock(ctx);
  // The same thread tries again here; a recursive mutex would let it in and return 0.
  EXPECT_NE(pthread_mutex_trylock(&ctx->mutex), 0);
  lock_unlock(ctx);
  ASSERT_EQ(pthread_mutex_trylock(&ctx->mutex), 0);
  pthread_mutex_unlock(&ctx->mutex);
  zorvik_context_free(ctx);
}

TEST(context, error_text_is_handed_out_once) {
  zorvik_context *ctx = make_context(0);
  zrt_set_error(ctx, "first %d\n", 1);
  zrt_set_error(ctx, "second %s\n", "text");  // replaces (and frees) the first
  char *text = zorvik_context_get_error(ctx);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "second text\n");
  // The caller owns the returned text and releases it with free.
  std::free(text);
  // Handing the text out cleared it from the context, so the context will not free it a second
  // time.
  EXPECT_EQ(zorvik_context_get_error(ctx), nullptr);
  // A text still pending is released with the context (leak checkers see it).
  zrt_set_error(ctx, "left behind\n");
  zorvik_context_free(ctx);
}

}  // namespace
