// One pass of radix-2 transforms over many vectors, with the context's
// kernel and twiddles: what the distributed computations (mpi/) run on the
// rows and columns each rank holds, so that every vector goes through
// exactly the arithmetic of zorvik_entry_fouriertest and zorvik_entry_fft2D.
// Internal: exported from libzorvik.so for libzorvik_mpi.so alone, not part
// of the public interface, and free to change with it.  The builders of
// the two kinds of pass serve the entries of both libraries.
//
// Plain C over <zorvik.h>, so that its users need none of the runtime's
// internals.
#pragma once

#include <stdint.h>
#include <zorvik.h>

#if defined(__cplusplus)
#define ZRT_PASSES_NOEXCEPT noexcept
extern "C" {
#else
#define ZRT_PASSES_NOEXCEPT
#endif

// Columns per tile of a tiled matrix.  A [rows][cols] matrix in column
// tiles stores tile g (columns 8g .. 8g+w-1, w = 8 or what is left for the
// last tile) as `rows` runs of w elements, row after row, starting at
// element 8 * g * rows.  The column passes read and write this layout.
#define ZRT_TILE_COLUMNS 8

typedef struct zrt_pass_args {
  int64_t len;    // elements per vector, 0 .. INT32_MAX
  int64_t count;  // vectors, >= 0
  // 1 or 2 transforms applied in turn, each with floor(log2 len) stages
  // (none for len <= 1), the second from the first's result: the row
  // passes run one, the column passes of both entries two.
  int32_t transforms;
  // 0: vector v is row v of a [count][len] matrix, row-major or tiled as
  // the flags say.  Non-zero: vector v is column v of a tiled [len][count]
  // matrix, source and destination alike (the flags are not looked at);
  // both imaginary parts must be given.
  int32_t columns;
  int32_t src_tiled, dst_tiled;
  const double *src_re, *src_im;  // src_im null: zero imaginary parts
  double *dst_re, *dst_im;        // dst_im null: imaginary parts dropped
  // Column passes only, when segments > 0: source and destination hold
  // the len rows in that many blocks, block s the next segment_rows[s]
  // rows (>= 0, adding up to len) of all segment_columns columns, tiled as
  // a matrix of its own and stored after the blocks before it.  The pass's
  // columns are that matrix's from tile segment_tile on.  0: one tiled
  // [len][count] matrix, as above.
  int64_t segments;
  const int64_t *segment_rows;
  int64_t segment_columns, segment_tile;
} zrt_pass_args;

// A row pass: `count` rows of `len` elements, one transform, from src into
// dst, each row-major or tiled as its flag says.
static inline zrt_pass_args zrt_row_pass(int64_t len, int64_t count, int32_t src_tiled,
                                         const double *src_re, const double *src_im,
                                         int32_t dst_tiled, double *dst_re, double *dst_im) {
  zrt_pass_args args = {.len = len,
                        .count = count,
                        .transforms = 1,
                        .columns = 0,
                        .src_tiled = src_tiled,
                        .dst_tiled = dst_tiled,
                        .src_re = src_re,
                        .src_im = src_im,
                        .dst_re = dst_re,
                        .dst_im = dst_im,
                        .segments = 0,
                        .segment_rows = 0,
                        .segment_columns = 0,
                        .segment_tile = 0};
  return args;
}

// Both column passes, two transforms in turn, on `count` columns of
// `len` elements, tiled, from src into dst; in blocks of rows when
// segments > 0 (the segment fields of zrt_pass_args), else of one
// [len][count] matrix (segment_rows null, the other two 0).
static inline zrt_pass_args zrt_column_pass(int64_t len, int64_t count, const double *src_re,
                                            const double *src_im, double *dst_re, double *dst_im,
                                            int64_t segments, const int64_t *segment_rows,
                                            int64_t segment_columns, int64_t segment_tile) {
  zrt_pass_args args = zrt_row_pass(len, count, 1, src_re, src_im, 1, dst_re, dst_im);
  args.transforms = 2;
  args.columns = 1;
  args.segments = segments;
  args.segment_rows = segment_rows;
  args.segment_columns = segment_columns;
  args.segment_tile = segment_tile;
  return args;
}

// Runs the pass under the context's lock.  Source and destination may be
// the same matrix.  Returns 0, or non-zero with a message on the context
// (arguments out of range, or working memory that cannot be had); nothing
// is written then.
ZORVIK_API int zrt_pass(zorvik_context *ctx, const zrt_pass_args *args) ZRT_PASSES_NOEXCEPT;

// The threads a pass on ctx may use, the caller's included (>= 1): what
// the distributed computations size their pieces of work by.
ZORVIK_API int32_t zrt_pass_threads(zorvik_context *ctx) ZRT_PASSES_NOEXCEPT;

// Working memory of a distributed computation as a memory block of the
// context: counted in its current and peak usage, logged with debugging
// on, and served from its cache of released memory, so that a call like
// the one before it finds its memory ready.
typedef struct zrt_block zrt_block;

// A new block of `bytes` bytes (>= 0) under `tag` (a static text, kept by
// pointer, that the memory log shows); null, with the context's message,
// when the memory cannot be had.  The lock is held for the call.
ZORVIK_API zrt_block *zrt_block_take(zorvik_context *ctx, int64_t bytes,
                                     const char *tag) ZRT_PASSES_NOEXCEPT;
// The block's memory, its `bytes` bytes.
ZORVIK_API double *zrt_block_data(const zrt_block *block) ZRT_PASSES_NOEXCEPT;
// Releases the block; accepts null.  The lock is held for the call.
ZORVIK_API void zrt_block_release(zorvik_context *ctx, zrt_block *block) ZRT_PASSES_NOEXCEPT;

// Leaves text (copied) as the context's pending error, for a caller that
// has no other way to the context's messages.  ctx and text: not null.
ZORVIK_API void zrt_leave_error(zorvik_context *ctx, const char *text) ZRT_PASSES_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#undef ZRT_PASSES_NOEXCEPT
