// Memory blocks: reference counts, usage accounting and the memory log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "context_fixture.h"

// The refused-allocation tests ask the heap for more than it has; under a
// sanitizer that must come back as null, not as a fatal report.  The
// sanitizer runtime looks these names up dynamically, so they are visible.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
// Same option again, since each sanitizer runtime asks for a function of its own name.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

using memblock_log = logged_context;

// An empty variable has a null count_cell. Dropping it must return 0, write no log line and leave
// both figures at 0.
TEST_F(memblock_log, dropping_an_empty_variable_does_nothing) {
  memblock m{};
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(memblock_unref(ctx, &m, "m"), 0); }), "");
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_EQ(ctx->peak_bytes, 0);
}

// The old 100 bytes leave the count before the new 300 enter it, so the peak ends at 300 and not
// at 400. The log shows the same order: unreference, free, allocate.
TEST_F(memblock_log, alloc_over_sole_reference_frees_then_allocates) {
  memblock m{};
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_alloc(ctx, &m, 100, "old"), 0); }),
            "Allocating 100 bytes for old in default space (then allocated: 100 bytes) "
            "(new peak).\n");
  // An ASSERT inside the lambda leaves only the lambda, not the test, so the cell is checked here
  // before it is dereferenced.
  ASSERT_NE(m.count_cell, nullptr);
  EXPECT_EQ(*m.count_cell, 1);
  EXPECT_EQ(m.size, 100);
  EXPECT_STREQ(m.tag, "old");

  // The unreferencing line carries two names: the one passed to this call ("new") and, in
  // brackets, the tag the block was allocated under ("old").
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_alloc(ctx, &m, 300, "new"), 0); }),
            "Unreferencing block new (allocated as old) in default space: 0 references "
            "remaining.\n"
            "100 bytes freed (now allocated: 0 bytes)\n"
            "Allocating 300 bytes for new in default space (then allocated: 300 bytes) "
            "(new peak).\n");
  EXPECT_EQ(ctx->current_bytes, 300);
  EXPECT_EQ(ctx->peak_bytes, 300);
  EXPECT_STREQ(m.tag, "new");

  EXPECT_EQ(stderr_of([&] { memblock_unref(ctx, &m, "gone"); }),
            "Unreferencing block gone (allocated as new) in default space: 0 references "
            "remaining.\n"
            "300 bytes freed (now allocated: 0 bytes)\n");
  // The last release also empties the variable, so that it can be dropped or allocated into again.
  EXPECT_EQ(m.count_cell, nullptr);
}

TEST_F(memblock_log, alloc_over_shared_memory_drops_one_reference) {
  memblock a{}, b{};
  // GoogleTest allows one stderr capture at a time, so each CaptureStderr here is closed by
  // GetCapturedStderr before the next one or before stderr_of starts its own.
  testing::internal::CaptureStderr();
  ASSERT_EQ(memblock_alloc(ctx, &a, 100, "a"), 0);
  ASSERT_EQ(memblock_share(ctx, &b, &a, "b"), 0);  // b was empty: nothing logged
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Allocating 100 bytes for a in default space (then allocated: 100 bytes) "
            "(new peak).\n");
  EXPECT_EQ(*a.count_cell, 2);
  EXPECT_EQ(b.count_cell, a.count_cell);
  EXPECT_EQ(b.data, a.data);
  EXPECT_EQ(ctx->current_bytes, 100);  // shared memory counts once

  // Only b's reference goes, 2 to 1, so there is no "bytes freed" line. The 100 bytes still held
  // by a stay counted, and 100 + 50 gives 150, a new peak.
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_alloc(ctx, &b, 50, "b"), 0); }),
            "Unreferencing block b (allocated as a) in default space: 1 references "
            "remaining.\n"
            "Allocating 50 bytes for b in default space (then allocated: 150 bytes) "
            "(new peak).\n");
  EXPECT_EQ(*a.count_cell, 1);
  EXPECT_EQ(ctx->current_bytes, 150);

  // Both variables are released because the fixture's TearDown expects current_bytes to be 0. The
  // log is captured only to keep it out of the test output.
  testing::internal::CaptureStderr();
  memblock_unref(ctx, &a, "a");
  memblock_unref(ctx, &b, "b");
  testing::internal::GetCapturedStderr();
}

TEST_F(memblock_log, share_into_same_memory_keeps_it) {
  memblock a{}, b{};
  testing::internal::CaptureStderr();
  ASSERT_EQ(memblock_alloc(ctx, &a, 64, "a"), 0);
  ASSERT_EQ(memblock_share(ctx, &b, &a, "b"), 0);
  testing::internal::GetCapturedStderr();

  // Sharing a variable into itself is the extreme case: its only reference.
  memblock c{};
  testing::internal::CaptureStderr();
  ASSERT_EQ(memblock_alloc(ctx, &c, 8, "c"), 0);
  testing::internal::GetCapturedStderr();
  // The remaining count of 1 tells the order: the source gains its reference first (1 to 2), then
  // the destination drops its old one (2 to 1). Dropping first would reach 0 and free the memory
  // about to be shared.
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_share(ctx, &c, &c, "c"), 0); }),
            "Unreferencing block c (allocated as c) in default space: 1 references remaining.\n");
  EXPECT_EQ(*c.count_cell, 1);

  // Here b already shares a's block, so the count goes from 2 to 3 and back to 2, and the data
  // stays where it is.
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_share(ctx, &b, &a, "b"), 0); }),
            "Unreferencing block b (allocated as a) in default space: 2 references remaining.\n");
  EXPECT_EQ(*a.count_cell, 2);
  EXPECT_EQ(b.data, a.data);
  // 64 bytes of a plus 8 of c; sharing adds nothing to the figure.
  EXPECT_EQ(ctx->current_bytes, 72);

  // Sharing an empty source empties the destination.
  memblock empty{};
  // An empty source has no count to raise, so b just gives up its reference (2 to 1) and a remains
  // the sole holder.
  EXPECT_EQ(stderr_of([&] { memblock_share(ctx, &b, &empty, "b"); }),
            "Unreferencing block b (allocated as a) in default space: 1 references remaining.\n");
  EXPECT_EQ(b.count_cell, nullptr);

  testing::internal::CaptureStderr();
  memblock_unref(ctx, &a, "a");
  memblock_unref(ctx, &c, "c");
  testing::internal::GetCapturedStderr();
}

TEST_F(memblock_log, line_ending_tells_a_new_peak) {
  memblock m{};
  // A first allocation of 0 bytes leaves current equal to peak.
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_alloc(ctx, &m, 0, "zero"), 0); }),
            "Allocating 0 bytes for zero in default space (then allocated: 0 bytes).\n");
  // A block of 0 bytes is still a held block with a count of 1, unlike an empty variable, and is
  // released like any other.
  ASSERT_NE(m.count_cell, nullptr);
  EXPECT_EQ(*m.count_cell, 1);

  // Raises the peak to 800 and drops back to 0, so that the next 400 bytes stay below it and their
  // log line ends without "(new peak)".
  testing::internal::CaptureStderr();
  memblock_unref(ctx, &m, "zero");
  ASSERT_EQ(memblock_alloc(ctx, &m, 800, "m"), 0);
  memblock_unref(ctx, &m, "m");
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_alloc(ctx, &m, 400, "m"), 0); }),
            "Allocating 400 bytes for m in default space (then allocated: 400 bytes).\n");
  EXPECT_EQ(ctx->current_bytes, 400);
  EXPECT_EQ(ctx->peak_bytes, 800);

  memblock n{};
  // Reaching the old peak exactly is no new peak either.
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(memblock_alloc(ctx, &n, 400, "n"), 0); }),
            "Allocating 400 bytes for n in default space (then allocated: 800 bytes).\n");
  EXPECT_EQ(stderr_of([&] { zorvik_debugging_report(ctx); }),
            "Peak memory usage for default space: 800 bytes.\n");

  testing::internal::CaptureStderr();
  memblock_unref(ctx, &m, "m");
  memblock_unref(ctx, &n, "n");
  testing::internal::GetCapturedStderr();
}

TEST(memblock, log_off_writes_nothing_and_still_counts) {
  zorvik_context *ctx = make_context(0);
  memblock a{}, b{};
  std::string out = stderr_of([&] {
    ASSERT_EQ(memblock_alloc(ctx, &a, 24, "a"), 0);
    ASSERT_EQ(memblock_share(ctx, &b, &a, "b"), 0);
    // The 24 bytes live on through b, so a's new 40 bytes bring both current and peak to 64.
    ASSERT_EQ(memblock_alloc(ctx, &a, 40, "a"), 0);
    EXPECT_EQ(ctx->current_bytes, 64);
    EXPECT_EQ(ctx->peak_bytes, 64);
    memblock_unref(ctx, &a, "a");
    memblock_unref(ctx, &b, "b");
    zorvik_debugging_report(ctx);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_EQ(ctx->peak_bytes, 64);
  zorvik_context_free(ctx);
}

TEST_F(memblock_log, refused_heap_request_changes_nothing) {
  memblock m{};
  testing::internal::CaptureStderr();
  ASSERT_EQ(memblock_alloc(ctx, &m, 16, "m"), 0);
  testing::internal::GetCapturedStderr();
  int32_t *cell = m.count_cell;
  unsigned char *data = m.data;

  // Positive, so it is not turned down as a negative size but reaches the heap, which cannot
  // supply it. The empty log shows that m's old reference was not dropped first.
  const int64_t huge = INT64_MAX / 2;
  EXPECT_EQ(without_sanitizer_notes(
                stderr_of([&] { EXPECT_NE(memblock_alloc(ctx, &m, huge, "huge"), 0); })),
            "");
  // The variable keeps its memory, and the figures are those from before.
  EXPECT_EQ(m.count_cell, cell);
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(*m.count_cell, 1);
  EXPECT_STREQ(m.tag, "m");
  EXPECT_EQ(ctx->current_bytes, 16);
  EXPECT_EQ(ctx->peak_bytes, 16);

  // The caller owns the returned text and frees it. Reading also clears the error, so the second
  // call below returns null.
  char *text = zorvik_context_get_error(ctx);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text,
               "Cannot allocate 4611686018427387903 bytes for huge in default space: out of "
               "memory.\n");
  std::free(text);
  EXPECT_EQ(zorvik_context_get_error(ctx), nullptr);

  testing::internal::CaptureStderr();
  memblock_unref(ctx, &m, "m");
  testing::internal::GetCapturedStderr();
}

// A negative size is refused before anything changes: the variable keeps
// its memory, nothing is written, and the message waits on the context.
TEST(memblock, negative_size_is_refused_holding_the_old_memory) {
  zorvik_context *ctx = make_context(1);
  memblock m{};
  stderr_of([&] { ASSERT_EQ(memblock_alloc(ctx, &m, 64, "buf"), 0); });
  // A plain copy of the fields for comparison. It adds no reference, so it must not be released.
  const memblock before = m;
  int status = 0;
  // stderr_of returns the captured text, so the status comes out through a captured variable.
  EXPECT_EQ(stderr_of([&] { status = memblock_alloc(ctx, &m, -8, "buf"); }), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(m.count_cell, before.count_cell);
  EXPECT_EQ(m.data, before.data);
  EXPECT_EQ(*m.count_cell, 1);
  EXPECT_EQ(ctx->current_bytes, 64);
  EXPECT_EQ(ctx->peak_bytes, 64);
  EXPECT_EQ(take_error(ctx),
            "Negative allocation of -8 bytes attempted for buf in default space.\n");
  stderr_of([&] { memblock_unref(ctx, &m, "buf"); });
  zorvik_context_free(ctx);
}

}  // namespace
