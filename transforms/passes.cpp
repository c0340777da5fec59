// zrt_pass: one pass of the batch kernel on vectors a caller names, for the
// distributed computations.  A thin wrapper on purpose: the lock, the
// workspace the entry computations take, one kernel call.
#include <cstdlib>

#include "radix2.h"
#include "zrt_passes.h"

static_assert(ZRT_TILE_COLUMNS == 8, "the batch kernel's column tiles are eight wide");

extern "C" ZORVIK_API int zrt_pass(zorvik_context *ctx, const zrt_pass_args *args) noexcept {
  const zrt_pass_args &a = *args;
  lock_lock(ctx);
  int status = 0;
  if (a.len < 0 || a.len > INT32_MAX || a.count < 0 || (a.transforms != 1 && a.transforms != 2) ||
      (a.columns != 0 && (a.src_im == nullptr || a.dst_im == nullptr)) ||
      (a.segments != 0 &&
       (a.columns == 0 || a.segments < 0 || a.segment_rows == nullptr || a.segment_tile < 0 ||
        a.segment_columns < 8 * a.segment_tile + a.count))) {
    zrt_set_error(
        ctx, "zrt_pass: %lld vectors of %lld elements, %d transforms, columns %d: out of range.\n",
        static_cast<long long>(a.count), static_cast<long long>(a.len), a.transforms, a.columns);
    status = 1;
  }
  // Both stage-count rules give floor(log2 len); the entries name one per
  // pass, and every pass of both entries has this value.
  const int32_t stages = status == 0 ? stage_count_by_shift(static_cast<int32_t>(a.len)) : 0;
  // With no stage (len 1) the kernel still moves the vectors between the
  // layouts, as the entries' passes do.
  const bool runs = status == 0 && a.count > 0 && a.len > 0;
  radix2_workspace ws{};
  // The budget for working memory beyond the blocks counts the pass's own
  // matrices (source and destination, both parts) as the entries count
  // theirs.
  if (runs) status = radix2_take_workspace(ctx, stages, 32 * a.len * a.count, &ws);
  // On the context's worker threads when it has them.
  if (runs && status == 0)
    status = radix2_run_in(ws, a, stages, a.transforms == 2 ? stages : 0, nullptr, nullptr);
  lock_unlock(ctx);
  return status;
}

extern "C" ZORVIK_API int32_t zrt_pass_threads(zorvik_context *ctx) noexcept {
  lock_lock(ctx);
  const int32_t threads = ctx->threads;
  lock_unlock(ctx);
  return threads;
}

struct zrt_block {
  memblock mem;
};

extern "C" ZORVIK_API zrt_block *zrt_block_take(zorvik_context *ctx, int64_t bytes,
                                                const char *tag) noexcept {
  auto *block = static_cast<zrt_block *>(zrt_malloc(sizeof(zrt_block)));
  if (block == nullptr) {
    zrt_record_refused(ctx, sizeof(zrt_block), "zrt_block");
    return nullptr;
  }
  block->mem = memblock{};
  lock_lock(ctx);
  const int status = memblock_alloc(ctx, &block->mem, bytes, tag);
  lock_unlock(ctx);
  if (status == 0) return block;
  std::free(block);
  return nullptr;
}

extern "C" ZORVIK_API double *zrt_block_data(const zrt_block *block) noexcept {
  return doubles(block->mem);
}

extern "C" ZORVIK_API void zrt_block_release(zorvik_context *ctx, zrt_block *block) noexcept {
  if (block == nullptr) return;
  lock_lock(ctx);
  memblock_unref(ctx, &block->mem, block->mem.tag);
  lock_unlock(ctx);
  std::free(block);
}

extern "C" ZORVIK_API void zrt_leave_error(zorvik_context *ctx, const char *text) noexcept {
  lock_lock(ctx);
  zrt_set_error(ctx, "%s", text);
  lock_unlock(ctx);
}
