// The plain fft2D: a row pass, two column passes and a row pass over a
// complex n-by-m matrix through plain::radix2_fft, both parts kept.
#include <cstdlib>

#include "plain.h"

namespace {

// Every variable the computation may hold.  The work pairs are allocated
// source real, source imaginary, destination real, destination imaginary.
struct fft2d_blocks {
  fft_pair rows;              // row pass results, [n][m]
  fft_pair row_a, row_b;      // row pass work, [m]
  fft_pair transposed;        // second column pass results, [m][n]
  fft_pair col1_a, col1_b;    // first column pass work, [n]
  fft_pair col2_a, col2_b;    // second column pass work, [n]
  fft_pair result;            // final row pass results, [n][m]
  fft_pair final_a, final_b;  // final row pass work, [m]
};

struct block_slot {
  memblock *var;
  int64_t size;
  const char *tag;
};

template <size_t count>
int alloc_each(zorvik_context *ctx, const block_slot (&slots)[count]) {
  for (const block_slot &slot : slots)
    if (memblock_alloc(ctx, slot.var, slot.size, slot.tag) != 0) return 1;
  return 0;
}

template <size_t count>
int unref_each(zorvik_context *ctx, const block_slot (&slots)[count]) {
  for (const block_slot &slot : slots)
    if (memblock_unref(ctx, slot.var, slot.tag) != 0) return 1;
  return 0;
}

// Drops whatever is still held when the computation stops early; empty
// variables write nothing.
void release_all(zorvik_context *ctx, fft2d_blocks *b) {
  const block_slot vars[] = {
      {&b->rows.re, 0, "rows.re"},
      {&b->rows.im, 0, "rows.im"},
      {&b->row_a.re, 0, "row_a.re"},
      {&b->row_a.im, 0, "row_a.im"},
      {&b->row_b.re, 0, "row_b.re"},
      {&b->row_b.im, 0, "row_b.im"},
      {&b->transposed.re, 0, "transposed.re"},
      {&b->transposed.im, 0, "transposed.im"},
      {&b->col1_a.re, 0, "col1_a.re"},
      {&b->col1_a.im, 0, "col1_a.im"},
      {&b->col1_b.re, 0, "col1_b.re"},
      {&b->col1_b.im, 0, "col1_b.im"},
      {&b->col2_a.re, 0, "col2_a.re"},
      {&b->col2_a.im, 0, "col2_a.im"},
      {&b->col2_b.re, 0, "col2_b.re"},
      {&b->col2_b.im, 0, "col2_b.im"},
      {&b->result.re, 0, "result.re"},
      {&b->result.im, 0, "result.im"},
      {&b->final_a.re, 0, "final_a.re"},
      {&b->final_a.im, 0, "final_a.im"},
      {&b->final_b.re, 0, "final_b.re"},
      {&b->final_b.im, 0, "final_b.im"},
  };
  for (const block_slot &v : vars) memblock_unref(ctx, v.var, v.tag);
}

// Copies a complex vector into both pairs of a transform, in the order
// source real, source imaginary, destination real, destination imaginary.
void load_pairs(fft_pair *a, fft_pair *b, const double *re, const double *im, int64_t len,
                int64_t stride) {
  double *a_re = doubles(a->re);
  double *a_im = doubles(a->im);
  double *b_re = doubles(b->re);
  double *b_im = doubles(b->im);
  for (int64_t t = 0; t < len; ++t) {
    a_re[t] = re[t * stride];
    a_im[t] = im[t * stride];
    b_re[t] = re[t * stride];
    b_im[t] = im[t * stride];
  }
}

}  // namespace

namespace plain {

int fft2D(zorvik_context *ctx, memblock *out_re, memblock *out_im, int32_t *out_n, int32_t *out_m,
          const double *in_re, const double *in_im, int32_t n, int32_t m) {
  const int32_t s_rows = stage_count_by_shift(m);
  const int32_t s_col1 = stage_count_by_shift(n);

  int64_t matrix_bytes = 0;
  int64_t row_bytes = 0;
  int64_t col_bytes = 0;
  if (!byte_count({n, m}, &matrix_bytes) || !byte_count({m}, &row_bytes) ||
      !byte_count({n}, &col_bytes)) {
    zrt_set_error(ctx,
                  "Entry point fft2D: an argument of shape [%d][%d] needs more than 2^63 bytes.\n",
                  n, m);
    return 1;
  }

  // 64-bit offsets and indices: dimensions may reach 2^31 - 1.
  const int64_t rows = n;
  const int64_t cols = m;
  fft2d_blocks b{};

  const block_slot row_scratch[] = {
      {&b.rows.re, matrix_bytes, "rows.re"}, {&b.rows.im, matrix_bytes, "rows.im"},
      {&b.row_a.re, row_bytes, "row_a.re"},  {&b.row_a.im, row_bytes, "row_a.im"},
      {&b.row_b.re, row_bytes, "row_b.re"},  {&b.row_b.im, row_bytes, "row_b.im"},
  };
  if (alloc_each(ctx, row_scratch) != 0) {
    release_all(ctx, &b);
    return 1;
  }

  // A row of no elements needs no pass: skip the sweep instead of running
  // n empty ones.
  for (int64_t i = 0; cols > 0 && i < rows; ++i) {
    load_pairs(&b.row_a, &b.row_b, in_re + i * cols, in_im + i * cols, cols, 1);
    if (plain::radix2_fft(ctx, m, s_rows, &b.row_a, &b.row_b) != 0) {
      release_all(ctx, &b);
      return 1;
    }
    const double *res_re = doubles(b.row_a.re);
    const double *res_im = doubles(b.row_a.im);
    double *dst_re = doubles(b.rows.re) + i * cols;
    double *dst_im = doubles(b.rows.im) + i * cols;
    for (int64_t t = 0; t < cols; ++t) {
      dst_re[t] = res_re[t];
      dst_im[t] = res_im[t];
    }
  }
  if (unref_each(ctx, {row_scratch[2], row_scratch[3], row_scratch[4], row_scratch[5]}) != 0) {
    release_all(ctx, &b);
    return 1;
  }

  const int32_t s_col2 = stage_count_by_halving(n);
  const int32_t s_final = stage_count_by_halving(m);

  const block_slot col_scratch[] = {
      {&b.transposed.re, matrix_bytes, "transposed.re"},
      {&b.transposed.im, matrix_bytes, "transposed.im"},
      {&b.col1_a.re, col_bytes, "col1_a.re"},
      {&b.col1_a.im, col_bytes, "col1_a.im"},
      {&b.col1_b.re, col_bytes, "col1_b.re"},
      {&b.col1_b.im, col_bytes, "col1_b.im"},
      {&b.col2_a.re, col_bytes, "col2_a.re"},
      {&b.col2_a.im, col_bytes, "col2_a.im"},
      {&b.col2_b.re, col_bytes, "col2_b.re"},
      {&b.col2_b.im, col_bytes, "col2_b.im"},
  };
  if (alloc_each(ctx, col_scratch) != 0) {
    release_all(ctx, &b);
    return 1;
  }

  for (int64_t c = 0; c < cols; ++c) {
    load_pairs(&b.col1_a, &b.col1_b, doubles(b.rows.re) + c, doubles(b.rows.im) + c, rows, cols);
    if (plain::radix2_fft(ctx, n, s_col1, &b.col1_a, &b.col1_b) != 0) {
      release_all(ctx, &b);
      return 1;
    }
    load_pairs(&b.col2_a, &b.col2_b, doubles(b.col1_a.re), doubles(b.col1_a.im), rows, 1);
    if (plain::radix2_fft(ctx, n, s_col2, &b.col2_a, &b.col2_b) != 0) {
      release_all(ctx, &b);
      return 1;
    }
    // Stored transposed, so that every store is one contiguous run.
    const double *res_re = doubles(b.col2_a.re);
    const double *res_im = doubles(b.col2_a.im);
    double *dst_re = doubles(b.transposed.re) + c * rows;
    double *dst_im = doubles(b.transposed.im) + c * rows;
    for (int64_t t = 0; t < rows; ++t) {
      dst_re[t] = res_re[t];
      dst_im[t] = res_im[t];
    }
  }
  if (unref_each(ctx, {row_scratch[0], row_scratch[1], col_scratch[2], col_scratch[3],
                       col_scratch[4], col_scratch[5], col_scratch[6], col_scratch[7],
                       col_scratch[8], col_scratch[9]}) != 0) {
    release_all(ctx, &b);
    return 1;
  }

  const block_slot final_scratch[] = {
      {&b.result.re, matrix_bytes, "result.re"}, {&b.result.im, matrix_bytes, "result.im"},
      {&b.final_a.re, row_bytes, "final_a.re"},  {&b.final_a.im, row_bytes, "final_a.im"},
      {&b.final_b.re, row_bytes, "final_b.re"},  {&b.final_b.im, row_bytes, "final_b.im"},
  };
  if (alloc_each(ctx, final_scratch) != 0) {
    release_all(ctx, &b);
    return 1;
  }

  for (int64_t i = 0; cols > 0 && i < rows; ++i) {
    load_pairs(&b.final_a, &b.final_b, doubles(b.transposed.re) + i, doubles(b.transposed.im) + i,
               cols, rows);
    if (plain::radix2_fft(ctx, m, s_final, &b.final_a, &b.final_b) != 0) {
      release_all(ctx, &b);
      return 1;
    }
    const double *res_re = doubles(b.final_a.re);
    const double *res_im = doubles(b.final_a.im);
    double *dst_re = doubles(b.result.re) + i * cols;
    double *dst_im = doubles(b.result.im) + i * cols;
    for (int64_t t = 0; t < cols; ++t) {
      dst_re[t] = res_re[t];
      dst_im[t] = res_im[t];
    }
  }
  if (unref_each(ctx, {col_scratch[0], col_scratch[1], final_scratch[2], final_scratch[3],
                       final_scratch[4], final_scratch[5]}) != 0) {
    release_all(ctx, &b);
    return 1;
  }

  *out_re = b.result.re;
  *out_im = b.result.im;
  *out_n = n;
  *out_m = m;
  return 0;
}

int entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                const zorvik_opaque_arr_c_2d *in0) {
  lock_lock(ctx);
  const int64_t *re_shape = in0->v0->shape;
  const int64_t *im_shape = in0->v1->shape;
  // The dimensions come from the imaginary part; the real part is read
  // with them, so its shape must agree.
  for (int k = 0; k < 2; ++k)
    if (im_shape[k] < INT32_MIN || im_shape[k] > INT32_MAX) {
      zrt_set_error(ctx,
                    "Entry point fft2D: dimension %d of the argument is %lld, which does not "
                    "fit in 32 bits.\n",
                    k, static_cast<long long>(im_shape[k]));
      lock_unlock(ctx);
      return 1;
    }
  if (re_shape[0] != im_shape[0] || re_shape[1] != im_shape[1]) {
    zrt_set_error(ctx,
                  "Entry point fft2D: the real part has shape [%lld][%lld] but the imaginary "
                  "part has shape [%lld][%lld].\n",
                  static_cast<long long>(re_shape[0]), static_cast<long long>(re_shape[1]),
                  static_cast<long long>(im_shape[0]), static_cast<long long>(im_shape[1]));
    lock_unlock(ctx);
    return 1;
  }

  memblock result_re{};
  memblock result_im{};
  int32_t n = 0;
  int32_t m = 0;
  const int status = fft2D(ctx, &result_re, &result_im, &n, &m,
                           reinterpret_cast<const double *>(in0->v0->mem.data),
                           reinterpret_cast<const double *>(in0->v1->mem.data),
                           static_cast<int32_t>(im_shape[0]), static_cast<int32_t>(im_shape[1]));
  if (status == 0) {
    ZRT_ASSERT((*out0 = (struct zorvik_opaque_arr_c_2d *)malloc(
                    sizeof(struct zorvik_opaque_arr_c_2d))) != NULL);
    ZRT_ASSERT(((*out0)->v0 = (struct zorvik_f64_2d *)malloc(sizeof(struct zorvik_f64_2d))) !=
               NULL);
    // Each result block's single reference moves into its handle.
    (*out0)->v0->mem = result_re;
    (*out0)->v0->shape[0] = n;
    (*out0)->v0->shape[1] = m;
    ZRT_ASSERT(((*out0)->v1 = (struct zorvik_f64_2d *)malloc(sizeof(struct zorvik_f64_2d))) !=
               NULL);
    (*out0)->v1->mem = result_im;
    (*out0)->v1->shape[0] = n;
    (*out0)->v1->shape[1] = m;
  }
  lock_unlock(ctx);
  return status;
}

}  // namespace plain
