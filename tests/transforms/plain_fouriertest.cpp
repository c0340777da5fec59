// The plain fouriertest arithmetic: a row pass, two column passes and a
// row pass over each matrix, one transform per row and column through the
// work blocks, with the column results stored column after column.
#include "bookkeeping.h"
#include "plain.h"

namespace {

// First row pass: the row with zero imaginary parts in both pairs.
int first_rows(const fouriertest_job &job, int64_t i) {
  const fouriertest_blocks &b = job.blocks;
  const int64_t rows = job.d1;
  const int64_t cols = job.d2;
  const double *in = job.in + i * rows * cols;
  for (int64_t r = 0; r < rows; ++r)
    plain::store(
        plain::transform(job.d2, job.s1, b.row_a, b.row_b, in + r * cols, nullptr, 1, job.twiddles),
        cols, doubles(b.row_re) + r * cols, doubles(b.row_im) + r * cols);
  return 0;
}

// Two column passes on gathered copies; the result is stored column after
// column.
int both_columns(const fouriertest_job &job, int64_t) {
  const fouriertest_blocks &b = job.blocks;
  const int64_t rows = job.d1;
  const int64_t cols = job.d2;
  for (int64_t c = 0; c < cols; ++c) {
    const plain::vec first =
        plain::transform(job.d1, job.s2, b.col1_a, b.col1_b, doubles(b.row_re) + c,
                         doubles(b.row_im) + c, cols, job.twiddles);
    const plain::vec second =
        plain::transform(job.d1, job.s3, b.col2_a, b.col2_b, first.re, first.im, 1, job.twiddles);
    plain::store(second, rows, doubles(b.col_re) + c * rows, doubles(b.col_im) + c * rows);
  }
  return 0;
}

// Final row pass: row r gathered back with stride d1; only the real part
// reaches the output.
int final_rows(const fouriertest_job &job, int64_t i) {
  const fouriertest_blocks &b = job.blocks;
  const int64_t rows = job.d1;
  const int64_t cols = job.d2;
  double *out = doubles(b.result) + i * rows * cols;
  for (int64_t r = 0; r < rows; ++r)
    plain::store(plain::transform(job.d2, job.s4, b.final_a, b.final_b, doubles(b.col_re) + r,
                                  doubles(b.col_im) + r, rows, job.twiddles),
                 cols, out + r * cols, nullptr);
  return 0;
}

const transform_arithmetic<fouriertest_job> one_vector_at_a_time = {
    nullptr, first_rows, both_columns, final_rows, nullptr};

}  // namespace

namespace plain {

int entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0, const zorvik_f64_3d *in0) {
  return fouriertest_entry(ctx, out0, in0, one_vector_at_a_time, "plain::entry_fouriertest");
}

}  // namespace plain
