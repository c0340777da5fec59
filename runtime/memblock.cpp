// Reference-counted memory blocks with usage accounting and the memory log,
// the context's cache of released memory and the transforms' scratch.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zrt.h"

int64_t zrt_fail_alloc_after = -1;

namespace {

// Memory of blocks from this size on is aligned to 2 MiB and marked for
// transparent huge pages, where the kernel offers them: touching it the
// first time then costs a fraction of what 4 KiB pages cost.
constexpr size_t huge_block_bytes = size_t{4} << 20;
constexpr size_t huge_page_bytes = size_t{2} << 20;

unsigned char *heap_take(size_t request) {
  if (request < huge_block_bytes) return static_cast<unsigned char *>(zrt_malloc(request));
  void *data = zrt_memalign(huge_page_bytes, request);
  if (data == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only a hint: where it is refused, the memory is the same.
  madvise(data, request & ~(huge_page_bytes - 1), MADV_HUGEPAGE);
#endif
  return static_cast<unsigned char *>(data);
}

// Leaves a hole at entry i; the holes at the end go at once.  A hole's
// size matches no request.
void cache_remove(zorvik_context *ctx, int32_t i) {
  ctx->cache_bytes -= ctx->cache[i].size;
  --ctx->cache_count;
  ctx->cache[i] = {nullptr, -1, nullptr, nullptr};
  while (ctx->cache_end > 0 && ctx->cache[ctx->cache_end - 1].data == nullptr) --ctx->cache_end;
}

// Closes the holes, keeping the order.
void cache_compact(zorvik_context *ctx) {
  int32_t kept = 0;
  for (int32_t i = 0; i < ctx->cache_end; ++i)
    if (ctx->cache[i].data != nullptr) ctx->cache[kept++] = ctx->cache[i];
  ctx->cache_end = kept;
}

void cache_drop_oldest(zorvik_context *ctx) {
  int32_t i = 0;
  while (ctx->cache[i].data == nullptr) ++i;
  std::free(ctx->cache[i].data);
  std::free(ctx->cache[i].count_cell);
  cache_remove(ctx, i);
}

void cache_clear(zorvik_context *ctx) {
  while (ctx->cache_count > 0) cache_drop_oldest(ctx);
}

// Memory for a new block of `size` bytes under `tag`: the most recently
// released memory of exactly that size and tag (the same text by address:
// a tag is never read here, as the text of a block long gone may be too),
// else of that size, or else fresh heap memory.  The tag comes first because a computation that
// allocates several blocks of one size but leaves some of them untouched
// (fouriertest's transposed results, which the batch kernel does without)
// would otherwise hand that untouched memory to a block it writes on the
// next call, which then pays for the first touch of every page: tens of
// milliseconds at 2048x2048 on a machine whose page faults are slow.
// Fresh memory first evicts the oldest cached memory until the cache fits
// below the peak this allocation leaves, and when the heap refuses, the
// whole cache goes back and the request is tried once more.  *cell gets
// the count cell that came with cached memory, else null.
unsigned char *take_memory(zorvik_context *ctx, int64_t size, const char *tag, int32_t **cell) {
  *cell = nullptr;
  int32_t found = -1;
  for (int32_t i = ctx->cache_end - 1; i >= 0 && found < 0; --i)
    if (ctx->cache[i].size == size && ctx->cache[i].tag == tag) found = i;
  for (int32_t i = ctx->cache_end - 1; i >= 0 && found < 0; --i)
    if (ctx->cache[i].size == size) found = i;
  if (found >= 0) {
    unsigned char *data = ctx->cache[found].data;
    *cell = ctx->cache[found].count_cell;
    cache_remove(ctx, found);
    return data;
  }
  int64_t current = 0;
  if (__builtin_add_overflow(ctx->current_bytes, size, &current)) current = INT64_MAX;
  const int64_t peak = current > ctx->peak_bytes ? current : ctx->peak_bytes;
  while (ctx->cache_count > 0 && ctx->cache_bytes > peak - current) cache_drop_oldest(ctx);
  // Never a request for 0 bytes, whose result the C library may give as null.
  const size_t request = size > 0 ? static_cast<size_t>(size) : 1;
  unsigned char *data = heap_take(request);
  if (data == nullptr && ctx->cache_count > 0) {
    cache_clear(ctx);
    data = heap_take(request);
  }
  return data;
}

// Evicts the oldest cached memory until the cache fits below the peak
// again; an allocation into a variable caches the old memory before it
// counts the new.
void cache_trim(zorvik_context *ctx) {
  while (ctx->cache_count > 0 && ctx->cache_bytes > ctx->peak_bytes - ctx->current_bytes)
    cache_drop_oldest(ctx);
}

// Keeps the memory of a block just freed (no longer in current_bytes) for
// reuse, with its count cell (or null); the oldest entry makes room when
// every slot is taken.
void keep_memory(zorvik_context *ctx, unsigned char *data, int64_t size, const char *tag,
                 int32_t *cell) {
  if (ctx->cache_count == memblock_cache_slots) cache_drop_oldest(ctx);
  // Cannot fail while cache_bytes + current_bytes <= peak_bytes holds;
  // checked so that the bound holds whatever happens.
  if (ctx->cache_bytes + size > ctx->peak_bytes - ctx->current_bytes) {
    std::free(data);
    std::free(cell);
    return;
  }
  if (ctx->cache_end == memblock_cache_slots) cache_compact(ctx);
  ctx->cache[ctx->cache_end++] = {data, size, tag, cell};
  ++ctx->cache_count;
  ctx->cache_bytes += size;
}

}  // namespace

void zrt_memory_init(zorvik_context *ctx) {
  ctx->cache_count = 0;
  ctx->cache_end = 0;
  ctx->cache_bytes = 0;
  for (zrt_scratch_slot &slot : ctx->scratch) slot = {nullptr, 0};
  ctx->scratch_bytes = 0;
  ctx->twiddle_cache = nullptr;
  ctx->twiddle_cache_bytes = 0;
  ctx->dft_plans = nullptr;
  ctx->dft_plans_free = nullptr;
  ctx->dft_plans_bytes = 0;
}

void zrt_memory_release(zorvik_context *ctx) {
  cache_clear(ctx);
  for (zrt_scratch_slot &slot : ctx->scratch) {
    std::free(slot.data);
    slot = {nullptr, 0};
  }
  ctx->scratch_bytes = 0;
  std::free(ctx->twiddle_cache);
  ctx->twiddle_cache = nullptr;
  ctx->twiddle_cache_bytes = 0;
  if (ctx->dft_plans_free != nullptr) ctx->dft_plans_free(ctx->dft_plans);
  ctx->dft_plans = nullptr;
  ctx->dft_plans_free = nullptr;
  ctx->dft_plans_bytes = 0;
}

void *zrt_scratch(zorvik_context *ctx, int participant, int64_t bytes) {
  ZRT_ASSERT(participant >= 0 && participant < zrt_most_threads);
  zrt_scratch_slot &slot = ctx->scratch[participant];
  if (slot.data != nullptr && bytes <= slot.bytes) return slot.data;
  // Whole cache lines, so that no two threads' scratch share one.
  const size_t request = bytes > 0 ? (static_cast<size_t>(bytes) + 63) & ~size_t{63} : 64;
  void *data = zrt_memalign(64, request);
  if (data == nullptr) return nullptr;
  std::free(slot.data);
  ctx->scratch_bytes += static_cast<int64_t>(request) - slot.bytes;
  slot = {data, static_cast<int64_t>(request)};
  return data;
}

int64_t zrt_scratch_bytes(const zorvik_context *ctx, int participant) {
  return ctx->scratch[participant].bytes;
}

int64_t zrt_scratch_held(const zorvik_context *ctx) {
  return ctx->twiddle_cache_bytes + ctx->scratch_bytes + ctx->dft_plans_bytes;
}

int memblock_alloc(zorvik_context *ctx, memblock *block, int64_t size, const char *tag) {
  // Refused before anything changes: the variable still holds its memory.
  if (size < 0) {
    zrt_set_error(ctx, "Negative allocation of %lld bytes attempted for %s in %s.\n",
                  static_cast<long long>(size), tag, "default space");
    return 1;
  }

  // Take the memory first, so that a refusal leaves the variable and the
  // accounting untouched.
  const bool refused = zrt_fail_alloc_after >= 0 && zrt_fail_alloc_after-- == 0;
  int32_t *count = nullptr;
  unsigned char *data = refused ? nullptr : take_memory(ctx, size, tag, &count);
  if (data != nullptr && count == nullptr)
    count = static_cast<int32_t *>(zrt_malloc(sizeof(int32_t)));
  if (count == nullptr) {
    // Memory without its count cell goes back where it would have gone
    // on release: it is not in the figures.
    if (data != nullptr) keep_memory(ctx, data, size, tag, nullptr);
    zrt_set_error(ctx, "Cannot allocate %lld bytes for %s in %s: out of memory.\n",
                  static_cast<long long>(size), tag, "default space");
    return 1;
  }

  memblock_unref(ctx, block, tag);

  ctx->current_bytes += size;
  if (ctx->log_allocations) {
    std::fprintf(stderr, "Allocating %lld bytes for %s in %s (then allocated: %lld bytes)",
                 static_cast<long long>(size), tag, "default space",
                 static_cast<long long>(ctx->current_bytes));
    if (ctx->current_bytes > ctx->peak_bytes) {
      ctx->peak_bytes = ctx->current_bytes;
      std::fputs(" (new peak).\n", stderr);
    } else {
      std::fputs(".\n", stderr);
    }
  } else if (ctx->current_bytes > ctx->peak_bytes) {
    ctx->peak_bytes = ctx->current_bytes;
  }

  cache_trim(ctx);

  *count = 1;
  block->count_cell = count;
  block->data = data;
  block->size = size;
  block->tag = tag;
  return 0;
}

int memblock_unref(zorvik_context *ctx, memblock *block, const char *tag) {
  if (block->count_cell == nullptr) return 0;
  int32_t remaining = --*block->count_cell;
  if (ctx->log_allocations)
    std::fprintf(stderr,
                 "Unreferencing block %s (allocated as %s) in %s: %d references remaining.\n", tag,
                 block->tag, "default space", remaining);
  if (remaining == 0) {
    ctx->current_bytes -= block->size;
    keep_memory(ctx, block->data, block->size, block->tag, block->count_cell);
    if (ctx->log_allocations)
      std::fprintf(stderr, "%lld bytes freed (now allocated: %lld bytes)\n",
                   static_cast<long long>(block->size), static_cast<long long>(ctx->current_bytes));
  }
  block->count_cell = nullptr;
  return 0;
}

int memblock_share(zorvik_context *ctx, memblock *dst, const memblock *src, const char *tag) {
  // Take the new reference first: dst may already refer to src's memory.
  // src is read before dst is emptied, as the two may be one variable.
  const memblock shared = *src;
  if (shared.count_cell != nullptr) ++*shared.count_cell;
  int status = memblock_unref(ctx, dst, tag);
  *dst = shared;
  return status;
}
