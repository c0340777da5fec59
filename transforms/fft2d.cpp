// fft2D: a row pass, two column passes and a row pass over a complex
// n-by-m matrix, both parts kept.  The passes run a group of rows (as many
// as the kernel has lanes, four or eight) or a tile of eight columns at a
// time through the batch kernel, split over the context's threads
// (radix2_run_in); the blocks, their log lines and the exchanges of roles
// are those of transforms/bookkeeping.cpp.  (Sweep, work pair, exchange of
// roles: the glossary in CONTRIBUTING.md.)
#include "bookkeeping.h"

namespace {

// Row pass into the row results, in column tiles.
int first_rows(const fft2d_job &job, int64_t) {
  const fft2d_blocks &b = job.blocks;
  return radix2_run_in(job.workspace,
                       zrt_row_pass(job.m, job.n, 0, job.in_re, job.in_im, 1, doubles(b.rows.re),
                                    doubles(b.rows.im)),
                       job.s_rows, 0, &b.row_a, &b.row_b);
}

// Both column passes, one tile of eight columns at a time.  The results go
// into the "transposed" blocks, tiled as well: the plain sweep stores them
// transposed and gathers the final rows back from there, the same values.
int both_columns(const fft2d_job &job, int64_t) {
  const fft2d_blocks &b = job.blocks;
  return radix2_run_in(
      job.workspace,
      zrt_column_pass(job.n, job.m, doubles(b.rows.re), doubles(b.rows.im),
                      doubles(b.transposed.re), doubles(b.transposed.im), 0, nullptr, 0, 0),
      job.s_col1, job.s_col2, &b.col1_a, &b.col1_b);
}

// Final row pass into the result.
int final_rows(const fft2d_job &job, int64_t) {
  const fft2d_blocks &b = job.blocks;
  return radix2_run_in(
      job.workspace,
      zrt_row_pass(job.m, job.n, 1, doubles(b.transposed.re), doubles(b.transposed.im), 0,
                   doubles(b.result.re), doubles(b.result.im)),
      job.s_final, 0, &b.final_a, &b.final_b);
}

}  // namespace

const transform_arithmetic<fft2d_job> fft2d_batched = {radix2_take_workspace, first_rows,
                                                       both_columns, final_rows, nullptr};

extern "C" ZORVIK_API int zorvik_entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                                             const zorvik_opaque_arr_c_2d *in0) noexcept {
  return fft2d_entry(ctx, out0, in0, fft2d_batched, __func__);
}
