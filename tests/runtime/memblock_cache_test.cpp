// The context's cache of released memory: reuse of the same size, the
// bound cache + current <= peak, and that neither the figures, the log nor
// a refused allocation show it.  And the transform scratch.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "context_fixture.h"

extern int64_t zrt_fail_alloc_after;

namespace {

TEST(memblock_cache, released_memory_serves_the_next_block_of_its_size) {
  zorvik_context *ctx = make_context(1);
  memblock a{}, b{}, c{};
  const std::string log = stderr_of([&] {
    ASSERT_EQ(memblock_alloc(ctx, &a, 1000, "a"), 0);
    unsigned char *const first = a.data;
    memblock_unref(ctx, &a, "a");
    EXPECT_EQ(ctx->cache_bytes, 1000);
    ASSERT_EQ(memblock_alloc(ctx, &b, 1000, "b"), 0);
    EXPECT_EQ(b.data, first);
    EXPECT_EQ(ctx->cache_bytes, 0);
    memblock_unref(ctx, &b, "b");
    // Another size takes fresh memory, and the cache gives up what no
    // longer fits below the peak.
    ASSERT_EQ(memblock_alloc(ctx, &c, 999, "c"), 0);
    EXPECT_EQ(ctx->cache_bytes, 0);
    memblock_unref(ctx, &c, "c");
  });
  // Exactly the lines and figures of memory that really went back.
  EXPECT_EQ(log,
            "Allocating 1000 bytes for a in default space (then allocated: 1000 bytes) (new "
            "peak).\n"
            "Unreferencing block a (allocated as a) in default space: 0 references remaining.\n"
            "1000 bytes freed (now allocated: 0 bytes)\n"
            "Allocating 1000 bytes for b in default space (then allocated: 1000 bytes).\n"
            "Unreferencing block b (allocated as b) in default space: 0 references remaining.\n"
            "1000 bytes freed (now allocated: 0 bytes)\n"
            "Allocating 999 bytes for c in default space (then allocated: 999 bytes).\n"
            "Unreferencing block c (allocated as c) in default space: 0 references remaining.\n"
            "999 bytes freed (now allocated: 0 bytes)\n");
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_EQ(ctx->peak_bytes, 1000);
  EXPECT_EQ(ctx->cache_bytes, 999);
  zorvik_context_free(ctx);
}

// A call that allocates several blocks of one size gets each block's own
// memory back on the next call, whatever order they were released in: a
// block it never writes does not pass its untouched pages to one it does.
TEST(memblock_cache, a_block_gets_the_memory_last_released_under_its_tag_first) {
  zorvik_context *ctx = make_context(0);
  const char *const tags[] = {"first", "second", "third"};
  memblock v[3] = {};
  unsigned char *memory[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(memblock_alloc(ctx, &v[i], 4096, tags[i]), 0);
    memory[i] = v[i].data;
  }
  for (memblock &b : v) memblock_unref(ctx, &b, b.tag);
  ASSERT_EQ(ctx->cache_count, 3);
  // By size alone "third", the most recent, would serve "second".
  ASSERT_EQ(memblock_alloc(ctx, &v[1], 4096, tags[1]), 0);
  EXPECT_EQ(v[1].data, memory[1]);
  ASSERT_EQ(memblock_alloc(ctx, &v[0], 4096, tags[0]), 0);
  EXPECT_EQ(v[0].data, memory[0]);
  // A tag with no memory of its own takes the most recent of the size.
  memblock other{};
  ASSERT_EQ(memblock_alloc(ctx, &other, 4096, "other"), 0);
  EXPECT_EQ(other.data, memory[2]);
  // The same text at another address is another tag: tags are compared,
  // never read.
  char copy[] = "first";
  memblock_unref(ctx, &v[0], tags[0]);
  memblock_unref(ctx, &other, "other");
  ASSERT_EQ(memblock_alloc(ctx, &v[0], 4096, copy), 0);
  EXPECT_EQ(v[0].data, memory[2]);
  memblock_unref(ctx, &v[0], copy);
  memblock_unref(ctx, &v[1], tags[1]);
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
}

// Memory taken from the middle of a full cache: the rest keep their
// order, so the oldest still goes first when the slots or the peak run
// out, and what is released last is still served first.
bool cached(const zorvik_context *ctx, const unsigned char *data) {
  for (int32_t i = 0; i < ctx->cache_end; ++i)
    if (ctx->cache[i].data == data) return true;
  return false;
}

TEST(memblock_cache, memory_taken_from_the_middle_leaves_the_order_of_the_rest) {
  zorvik_context *ctx = make_context(0);
  static const char tags[memblock_cache_slots][4] = {};
  std::vector<memblock> v(memblock_cache_slots);
  std::vector<unsigned char *> memory;
  for (int i = 0; i < memblock_cache_slots; ++i) {
    ASSERT_EQ(memblock_alloc(ctx, &v[i], 4096, tags[i]), 0);
    memory.push_back(v[i].data);
  }
  for (int i = 0; i < memblock_cache_slots; ++i) memblock_unref(ctx, &v[i], tags[i]);
  ASSERT_EQ(ctx->cache_count, memblock_cache_slots);
  // Two from the middle, and back: now the most recent of their size.
  ASSERT_EQ(memblock_alloc(ctx, &v[10], 4096, tags[10]), 0);
  ASSERT_EQ(memblock_alloc(ctx, &v[20], 4096, tags[20]), 0);
  EXPECT_EQ(v[10].data, memory[10]);
  EXPECT_EQ(v[20].data, memory[20]);
  memblock_unref(ctx, &v[20], tags[20]);
  memblock_unref(ctx, &v[10], tags[10]);
  EXPECT_EQ(ctx->cache_count, memblock_cache_slots);
  memblock other{};
  ASSERT_EQ(memblock_alloc(ctx, &other, 4096, "other"), 0);
  EXPECT_EQ(other.data, memory[10]);
  memblock_unref(ctx, &other, "other");
  // A size not cached: fresh memory, for which the oldest entries make
  // room below the peak, and its release takes a slot of its own after
  // the oldest went for it.
  memblock fresh{};
  ASSERT_EQ(memblock_alloc(ctx, &fresh, 100, "fresh"), 0);
  EXPECT_FALSE(cached(ctx, memory[0]));
  EXPECT_TRUE(cached(ctx, memory[1]));
  memblock_unref(ctx, &fresh, "fresh");
  EXPECT_EQ(ctx->cache_count, memblock_cache_slots);
  ASSERT_EQ(memblock_alloc(ctx, &fresh, 200, "fresh"), 0);
  memblock_unref(ctx, &fresh, "fresh");
  EXPECT_FALSE(cached(ctx, memory[1]));
  EXPECT_TRUE(cached(ctx, memory[2]));
  EXPECT_EQ(ctx->cache_count, memblock_cache_slots);
  EXPECT_LE(ctx->cache_bytes + ctx->current_bytes, ctx->peak_bytes);
  zorvik_context_free(ctx);
}

// Random allocations and releases of a few sizes: the context never holds
// more memory than its peak, and the slots are never exceeded.
TEST(memblock_cache, held_memory_never_exceeds_the_peak) {
  zorvik_context *ctx = make_context(0);
  std::mt19937_64 gen(42);
  const int64_t sizes[] = {0, 8, 24, 4096, 100000, int64_t{5} << 20};
  std::vector<memblock> vars(80);
  for (int step = 0; step < 4000; ++step) {
    memblock &v = vars[gen() % vars.size()];
    if (gen() % 3 == 0)
      memblock_unref(ctx, &v, "v");
    else
      ASSERT_EQ(memblock_alloc(ctx, &v, sizes[gen() % 6], "v"), 0);
    ASSERT_LE(ctx->current_bytes + ctx->cache_bytes, ctx->peak_bytes) << "step " << step;
    ASSERT_LE(ctx->cache_count, memblock_cache_slots);
    int64_t cached = 0;
    int32_t entries = 0;
    ASSERT_LE(ctx->cache_end, memblock_cache_slots);
    for (int32_t i = 0; i < ctx->cache_end; ++i)
      if (ctx->cache[i].data != nullptr) {
        cached += ctx->cache[i].size;
        ++entries;
      }
    ASSERT_EQ(entries, ctx->cache_count);
    ASSERT_EQ(cached, ctx->cache_bytes);
  }
  for (memblock &v : vars) memblock_unref(ctx, &v, "v");
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_GT(ctx->cache_count, 0);
  zorvik_context_free(ctx);
}

TEST(memblock_cache, a_refusal_changes_neither_the_variable_nor_the_cache) {
  zorvik_context *ctx = make_context(0);
  memblock kept{}, spare{};
  ASSERT_EQ(memblock_alloc(ctx, &kept, 64, "kept"), 0);
  ASSERT_EQ(memblock_alloc(ctx, &spare, 64, "spare"), 0);
  memblock_unref(ctx, &spare, "spare");
  const memblock before = kept;

  // The test hook: the cached memory would fit, and is not taken.
  zrt_fail_alloc_after = 0;
  EXPECT_NE(memblock_alloc(ctx, &kept, 64, "again"), 0);
  zrt_fail_alloc_after = -1;
  EXPECT_EQ(take_error(ctx),
            "Cannot allocate 64 bytes for again in default space: out of memory.\n");
  EXPECT_EQ(kept.data, before.data);
  EXPECT_EQ(kept.count_cell, before.count_cell);
  EXPECT_EQ(ctx->cache_count, 1);
  EXPECT_EQ(ctx->current_bytes, 64);

  // A request the heap refuses: the cached memory goes back to the heap
  // first, and the variable keeps its memory.
  EXPECT_NE(memblock_alloc(ctx, &kept, INT64_MAX / 2, "huge"), 0);
  EXPECT_EQ(without_sanitizer_notes(take_error(ctx)),
            "Cannot allocate 4611686018427387903 bytes for huge in default space: out of "
            "memory.\n");
  EXPECT_EQ(kept.data, before.data);
  EXPECT_EQ(ctx->cache_count, 0);
  EXPECT_EQ(ctx->cache_bytes, 0);
  EXPECT_EQ(ctx->current_bytes, 64);
  EXPECT_EQ(ctx->peak_bytes, 128);
  memblock_unref(ctx, &kept, "kept");
  zorvik_context_free(ctx);
}

TEST(memblock_cache, scratch_is_aligned_and_grows_to_the_largest_request_per_participant) {
  zorvik_context *ctx = make_context(0);
  void *small = zrt_scratch(ctx, 0, 100);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 64, 0u);
  EXPECT_EQ(zrt_scratch(ctx, 0, 64), small);
  void *large = zrt_scratch(ctx, 0, 1 << 20);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 64, 0u);
  EXPECT_GE(zrt_scratch_bytes(ctx, 0), 1 << 20);
  EXPECT_EQ(zrt_scratch(ctx, 0, 100), large);
  // Another participant's memory is its own, whole cache lines of it.
  void *other = zrt_scratch(ctx, zrt_most_threads - 1, 100);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, large);
  EXPECT_EQ(zrt_scratch_bytes(ctx, zrt_most_threads - 1), 128);
  EXPECT_EQ(zrt_scratch_held(ctx), zrt_scratch_bytes(ctx, 0) + 128);
  // Outside the figures.
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_EQ(ctx->peak_bytes, 0);
  zorvik_context_free(ctx);
}

}  // namespace
