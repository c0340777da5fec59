// Reference-counted memory blocks with usage accounting and the memory log.
#include <cstdio>
#include <cstdlib>

#include "runtime/zrt.h"

// Test hook, hidden like every internal name: when n >= 0, the next n
// allocations go through and the one after is refused as if the heap were
// exhausted (the hook then switches itself off).  -1, the default, is off.
// Only tests that link the object library reach it.
int64_t zrt_fail_alloc_after = -1;

int memblock_alloc(zorvik_context *ctx, memblock *block, int64_t size, const char *tag) {
  if (size < 0)
    zrt_panic(1, "Negative allocation of %lld bytes attempted for %s in %s.\n",
              static_cast<long long>(size), tag, "default space");

  // Take the memory first, so that a refusal leaves the variable and the
  // accounting untouched.  The request is never for 0 bytes, whose result
  // the C library may give as null.
  const size_t request = size > 0 ? static_cast<size_t>(size) : 1;
  const bool refused = zrt_fail_alloc_after >= 0 && zrt_fail_alloc_after-- == 0;
  auto *data = refused ? nullptr : static_cast<unsigned char *>(std::malloc(request));
  auto *count = refused ? nullptr : static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
  if (data == nullptr || count == nullptr) {
    std::free(data);
    std::free(count);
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
    std::fprintf(stderr, "Unreferencing block %s (allocated as %s) in %s: %d references remaining.\n",
                 tag, block->tag, "default space", remaining);
  if (remaining == 0) {
    ctx->current_bytes -= block->size;
    std::free(block->data);
    std::free(block->count_cell);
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
