// fouriertest: a row pass, two column passes and a row pass over every
// matrix of a [d0][d1][d2] stack; the real part of the last pass is the
// output.  The passes run four rows or four columns at a time through the
// batch kernel; the 21 blocks, their log lines and the exchanges of roles
// are those of one radix2_fft call per row and column.
#include <cstdlib>

#include "entries.h"
#include "radix2.h"

namespace {

// The 21 working blocks, declared in allocation order.  Pair B of the
// first row pass is allocated imaginary part first.
struct fouriertest_blocks {
  memblock result;            // 1: the output, [d0][d1][d2]
  memblock row_re, row_im;    // 2, 3: first row pass results, [d1][d2]
  fft_pair row_b, row_a;      // 4 row_b.im, 5 row_b.re, 6 row_a.re, 7 row_a.im: [d2]
  memblock col_re, col_im;    // 8, 9: second column pass results, transposed [d2][d1]
  fft_pair col1_a, col1_b;    // 10 to 13: first column pass, [d1]
  fft_pair col2_a, col2_b;    // 14 to 17: second column pass, [d1]
  fft_pair final_a, final_b;  // 18 to 21: final row pass, [d2]
};

struct block_slot {
  memblock *var;
  int64_t size;
  const char *tag;
};

constexpr int block_count = 21;

// Drops every reference still held, in table order (empty variables write
// nothing).  Used when the computation stops early.
void release_all(zorvik_context *ctx, const block_slot (&slots)[block_count]) {
  for (const block_slot &slot : slots) memblock_unref(ctx, slot.var, slot.tag);
}

}  // namespace

int zrt_fouriertest(zorvik_context *ctx, memblock *out, int32_t *out_d0, int32_t *out_d1,
                    int32_t *out_d2, const double *in, int32_t d0, int32_t d1, int32_t d2) {
  const int32_t s1 = stage_count_by_halving(d2);
  const int32_t s2 = stage_count_by_shift(d1);
  const int32_t s3 = stage_count_by_shift(d1);
  const int32_t s4 = stage_count_by_shift(d2);

  int64_t all_bytes = 0;
  int64_t matrix_bytes = 0;
  int64_t row_bytes = 0;
  int64_t col_bytes = 0;
  if (!byte_count({d0, d1, d2}, &all_bytes) || !byte_count({d1, d2}, &matrix_bytes) ||
      !byte_count({d2}, &row_bytes) || !byte_count({d1}, &col_bytes)) {
    zrt_set_error(ctx,
                  "Entry point fouriertest: an argument of shape [%d][%d][%d] needs more than "
                  "2^63 bytes.\n",
                  d0, d1, d2);
    return 1;
  }

  fouriertest_blocks m{};
  const block_slot slots[block_count] = {
      {&m.result, all_bytes, "result"},         {&m.row_re, matrix_bytes, "row_re"},
      {&m.row_im, matrix_bytes, "row_im"},      {&m.row_b.im, row_bytes, "row_b.im"},
      {&m.row_b.re, row_bytes, "row_b.re"},     {&m.row_a.re, row_bytes, "row_a.re"},
      {&m.row_a.im, row_bytes, "row_a.im"},     {&m.col_re, matrix_bytes, "col_re"},
      {&m.col_im, matrix_bytes, "col_im"},      {&m.col1_a.re, col_bytes, "col1_a.re"},
      {&m.col1_a.im, col_bytes, "col1_a.im"},   {&m.col1_b.re, col_bytes, "col1_b.re"},
      {&m.col1_b.im, col_bytes, "col1_b.im"},   {&m.col2_a.re, col_bytes, "col2_a.re"},
      {&m.col2_a.im, col_bytes, "col2_a.im"},   {&m.col2_b.re, col_bytes, "col2_b.re"},
      {&m.col2_b.im, col_bytes, "col2_b.im"},   {&m.final_a.re, row_bytes, "final_a.re"},
      {&m.final_a.im, row_bytes, "final_a.im"}, {&m.final_b.re, row_bytes, "final_b.re"},
      {&m.final_b.im, row_bytes, "final_b.im"},
  };

  // The twiddle table and one batch: working memory outside the blocks,
  // kept by the context.  Taken before any block, so that a refusal
  // leaves nothing to undo.
  const bool passes = d0 > 0 && d1 > 0 && d2 > 0;
  double *scratch = nullptr;
  twiddle_table twiddles;
  if (passes) {
    scratch = radix2_take_scratch(ctx, s1 > s2 ? s1 : s2, d1 > d2 ? d1 : d2, &twiddles);
    if (scratch == nullptr) return 1;
  }

  // All memory is taken here, once per call; a negative size (a negative
  // extent) ends the program inside memblock_alloc.
  for (const block_slot &slot : slots)
    if (memblock_alloc(ctx, slot.var, slot.size, slot.tag) != 0) {
      release_all(ctx, slots);
      return 1;
    }

  if (passes) {
    const radix2_kernel &kernel = radix2_select();
    const int64_t per_matrix = int64_t{d1} * d2;
    double *const row_re = doubles(m.row_re);
    double *const row_im = doubles(m.row_im);
    for (int64_t i = 0; i < d0; ++i) {
      const int64_t base = i * per_matrix;
      // First row pass, on the rows with zero imaginary parts, into blocks
      // 2 and 3, in column tiles.
      kernel.rows({.len = d2,
                   .count = d1,
                   .stages = {s1, 0},
                   .transforms = 1,
                   .src_re = in + base,
                   .src_im = nullptr,
                   .dst_re = row_re,
                   .dst_im = row_im,
                   .src_tiled = false,
                   .dst_tiled = true,
                   .twiddles = &twiddles,
                   .scratch = scratch});
      // Both column passes, tile by tile in place.  The plain sweep stores
      // these results transposed in blocks 8 and 9 and gathers the final
      // rows back from there: the same values.
      kernel.columns({.len = d1,
                      .count = d2,
                      .stages = {s2, s3},
                      .transforms = 2,
                      .src_re = row_re,
                      .src_im = row_im,
                      .dst_re = row_re,
                      .dst_im = row_im,
                      .src_tiled = true,
                      .dst_tiled = true,
                      .twiddles = &twiddles,
                      .scratch = scratch});
      // Final row pass; only the real part reaches the output.
      kernel.rows({.len = d2,
                   .count = d1,
                   .stages = {s4, 0},
                   .transforms = 1,
                   .src_re = row_re,
                   .src_im = row_im,
                   .dst_re = doubles(m.result) + base,
                   .dst_im = nullptr,
                   .src_tiled = true,
                   .dst_tiled = false,
                   .twiddles = &twiddles,
                   .scratch = scratch});
    }
  }

  // The exchanges of roles the plain sweep makes, one radix2_fft call per
  // row and column, in its order: they show in the memory log and decide
  // which tag each work block carries when it is released.
  int exchanged = 0;
  if (passes && ctx->log_allocations) {
    for (int64_t i = 0; exchanged == 0 && i < d0; ++i) {
      exchanged = radix2_exchanges(ctx, &m.row_a, &m.row_b, d1, s1);
      for (int64_t c = 0; exchanged == 0 && c < d2; ++c) {
        exchanged = radix2_exchanges(ctx, &m.col1_a, &m.col1_b, 1, s2);
        if (exchanged == 0) exchanged = radix2_exchanges(ctx, &m.col2_a, &m.col2_b, 1, s3);
      }
      if (exchanged == 0) exchanged = radix2_exchanges(ctx, &m.final_a, &m.final_b, d1, s4);
    }
  } else if (passes) {
    const int64_t rows = int64_t{d0} * d1;
    const int64_t cols = int64_t{d0} * d2;
    exchanged = radix2_exchanges(ctx, &m.row_a, &m.row_b, rows, s1) |
                radix2_exchanges(ctx, &m.col1_a, &m.col1_b, cols, s2) |
                radix2_exchanges(ctx, &m.col2_a, &m.col2_b, cols, s3) |
                radix2_exchanges(ctx, &m.final_a, &m.final_b, rows, s4);
  }
  if (exchanged != 0) {
    release_all(ctx, slots);
    return 1;
  }

  // Blocks 2 to 21 go back in table order; block 1 is the result.
  for (int b = 1; b < block_count; ++b)
    if (memblock_unref(ctx, slots[b].var, slots[b].tag) != 0) {
      release_all(ctx, slots);
      return 1;
    }

  *out = m.result;
  *out_d0 = d0;
  *out_d1 = d1;
  *out_d2 = d2;
  return 0;
}

extern "C" ZORVIK_API int zorvik_entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0,
                                                   const zorvik_f64_3d *in0) noexcept {
  lock_lock(ctx);
  int32_t d[3];
  for (int k = 0; k < 3; ++k) {
    const int64_t extent = in0->shape[k];
    if (extent < INT32_MIN || extent > INT32_MAX) {
      zrt_set_error(ctx,
                    "Entry point fouriertest: dimension %d of the argument is %lld, which does "
                    "not fit in 32 bits.\n",
                    k, static_cast<long long>(extent));
      lock_unlock(ctx);
      return 1;
    }
    d[k] = static_cast<int32_t>(extent);
  }

  memblock result{};
  int32_t r0 = 0;
  int32_t r1 = 0;
  int32_t r2 = 0;
  const int status =
      zrt_fouriertest(ctx, &result, &r0, &r1, &r2, reinterpret_cast<const double *>(in0->mem.data),
                      d[0], d[1], d[2]);
  if (status == 0) {
    ZRT_ASSERT((*out0 = (struct zorvik_f64_3d *)malloc(sizeof(struct zorvik_f64_3d))) != NULL);
    // The result's single reference moves into the handle.
    (*out0)->mem = result;
    (*out0)->shape[0] = r0;
    (*out0)->shape[1] = r1;
    (*out0)->shape[2] = r2;
  }
  lock_unlock(ctx);
  return status;
}
