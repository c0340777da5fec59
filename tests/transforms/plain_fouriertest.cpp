// The plain fouriertest: a row pass, two column passes and a row pass
// over every matrix of a [d0][d1][d2] stack through plain::radix2_fft,
// one call per row and column.
#include <cstdlib>

#include "plain.h"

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

namespace plain {

int fouriertest(zorvik_context *ctx, memblock *out, int32_t *out_d0, int32_t *out_d1,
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

  // All memory is taken here, once per call; a negative size (a negative
  // extent) ends the program inside memblock_alloc.
  for (const block_slot &slot : slots)
    if (memblock_alloc(ctx, slot.var, slot.size, slot.tag) != 0) {
      release_all(ctx, slots);
      return 1;
    }

  // Offsets and indices are 64-bit: a stack may hold 2^28 elements or more.
  const int64_t rows = d1;
  const int64_t cols = d2;
  const int64_t per_matrix = rows * cols;
  double *const output = doubles(m.result);
  double *const row_re = doubles(m.row_re);
  double *const row_im = doubles(m.row_im);
  double *const col_re = doubles(m.col_re);
  double *const col_im = doubles(m.col_im);

  for (int64_t i = 0; per_matrix > 0 && i < d0; ++i) {
    const int64_t base = i * per_matrix;

    // First row pass: the row with zero imaginary parts in both pairs.
    for (int64_t r = 0; r < rows; ++r) {
      const double *row = in + base + r * cols;
      double *b_im = doubles(m.row_b.im);
      double *b_re = doubles(m.row_b.re);
      double *a_re = doubles(m.row_a.re);
      double *a_im = doubles(m.row_a.im);
      for (int64_t t = 0; t < cols; ++t) {
        b_im[t] = 0.0;
        b_re[t] = row[t];
        a_re[t] = row[t];
        a_im[t] = 0.0;
      }
      if (plain::radix2_fft(ctx, d2, s1, &m.row_a, &m.row_b) != 0) {
        release_all(ctx, slots);
        return 1;
      }
      const double *res_re = doubles(m.row_a.re);
      const double *res_im = doubles(m.row_a.im);
      for (int64_t t = 0; t < cols; ++t) {
        row_re[r * cols + t] = res_re[t];
        row_im[r * cols + t] = res_im[t];
      }
    }

    // Two column passes on gathered copies; the result is stored column
    // after column.
    for (int64_t c = 0; c < cols; ++c) {
      double *a_re = doubles(m.col1_a.re);
      double *a_im = doubles(m.col1_a.im);
      double *b_re = doubles(m.col1_b.re);
      double *b_im = doubles(m.col1_b.im);
      for (int64_t r = 0; r < rows; ++r) {
        a_re[r] = row_re[r * cols + c];
        a_im[r] = row_im[r * cols + c];
        b_re[r] = row_re[r * cols + c];
        b_im[r] = row_im[r * cols + c];
      }
      if (plain::radix2_fft(ctx, d1, s2, &m.col1_a, &m.col1_b) != 0) {
        release_all(ctx, slots);
        return 1;
      }
      const double *first_re = doubles(m.col1_a.re);
      const double *first_im = doubles(m.col1_a.im);
      double *a2_re = doubles(m.col2_a.re);
      double *a2_im = doubles(m.col2_a.im);
      double *b2_re = doubles(m.col2_b.re);
      double *b2_im = doubles(m.col2_b.im);
      for (int64_t r = 0; r < rows; ++r) {
        a2_re[r] = first_re[r];
        a2_im[r] = first_im[r];
        b2_re[r] = first_re[r];
        b2_im[r] = first_im[r];
      }
      if (plain::radix2_fft(ctx, d1, s3, &m.col2_a, &m.col2_b) != 0) {
        release_all(ctx, slots);
        return 1;
      }
      const double *second_re = doubles(m.col2_a.re);
      const double *second_im = doubles(m.col2_a.im);
      for (int64_t r = 0; r < rows; ++r) {
        col_re[c * rows + r] = second_re[r];
        col_im[c * rows + r] = second_im[r];
      }
    }

    // Final row pass: row r gathered back with stride d1; only the real
    // part reaches the output.
    for (int64_t r = 0; r < rows; ++r) {
      double *a_re = doubles(m.final_a.re);
      double *a_im = doubles(m.final_a.im);
      double *b_re = doubles(m.final_b.re);
      double *b_im = doubles(m.final_b.im);
      for (int64_t c = 0; c < cols; ++c) {
        a_re[c] = col_re[c * rows + r];
        a_im[c] = col_im[c * rows + r];
        b_re[c] = col_re[c * rows + r];
        b_im[c] = col_im[c * rows + r];
      }
      if (plain::radix2_fft(ctx, d2, s4, &m.final_a, &m.final_b) != 0) {
        release_all(ctx, slots);
        return 1;
      }
      const double *res_re = doubles(m.final_a.re);
      for (int64_t c = 0; c < cols; ++c) output[base + r * cols + c] = res_re[c];
    }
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

int entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0, const zorvik_f64_3d *in0) {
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
  const int status = fouriertest(ctx, &result, &r0, &r1, &r2,
                                 reinterpret_cast<const double *>(in0->mem.data), d[0], d[1], d[2]);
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

}  // namespace plain
