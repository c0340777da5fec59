// The plain fft2D arithmetic: a row pass, two column passes and a row pass
// over a complex matrix, one transform per row and column through the work
// blocks, with the column results stored transposed.
#include "bookkeeping.h"
#include "plain.h"

namespace {

int first_rows(const fft2d_job &job, int64_t) {
  const fft2d_blocks &b = job.blocks;
  const int64_t rows = job.n;
  const int64_t cols = job.m;
  for (int64_t i = 0; i < rows; ++i)
    plain::store(plain::transform(job.m, job.s_rows, b.row_a, b.row_b, job.in_re + i * cols,
                                  job.in_im + i * cols, 1, job.twiddles),
                 cols, doubles(b.rows.re) + i * cols, doubles(b.rows.im) + i * cols);
  return 0;
}

// Stored transposed, so that every store is one contiguous run.
int both_columns(const fft2d_job &job, int64_t) {
  const fft2d_blocks &b = job.blocks;
  const int64_t rows = job.n;
  const int64_t cols = job.m;
  for (int64_t c = 0; c < cols; ++c) {
    const plain::vec first =
        plain::transform(job.n, job.s_col1, b.col1_a, b.col1_b, doubles(b.rows.re) + c,
                         doubles(b.rows.im) + c, cols, job.twiddles);
    const plain::vec second = plain::transform(job.n, job.s_col2, b.col2_a, b.col2_b, first.re,
                                               first.im, 1, job.twiddles);
    plain::store(second, rows, doubles(b.transposed.re) + c * rows,
                 doubles(b.transposed.im) + c * rows);
  }
  return 0;
}

// Row i gathered back from the transposed results with stride n.
int final_rows(const fft2d_job &job, int64_t) {
  const fft2d_blocks &b = job.blocks;
  const int64_t rows = job.n;
  const int64_t cols = job.m;
  for (int64_t i = 0; i < rows; ++i)
    plain::store(
        plain::transform(job.m, job.s_final, b.final_a, b.final_b, doubles(b.transposed.re) + i,
                         doubles(b.transposed.im) + i, rows, job.twiddles),
        cols, doubles(b.result.re) + i * cols, doubles(b.result.im) + i * cols);
  return 0;
}

const transform_arithmetic<fft2d_job> one_vector_at_a_time = {nullptr, first_rows, both_columns,
                                                              final_rows, nullptr};

}  // namespace

namespace plain {

int entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                const zorvik_opaque_arr_c_2d *in0) {
  return fft2d_entry(ctx, out0, in0, one_vector_at_a_time, "plain::entry_fft2D");
}

}  // namespace plain
