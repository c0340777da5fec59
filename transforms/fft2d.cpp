// fft2D: a row pass, two column passes and a row pass over a complex
// n-by-m matrix, both parts kept.  The passes run four rows or a tile of
// eight columns at a time through the batch kernel, split over the
// context's threads (zrt_radix2_run); the blocks, their log lines and the
// exchanges of roles are those of transforms/bookkeeping.cpp.
#include "bookkeeping.h"
#include "entries.h"

namespace {

// Row pass into the row results, in column tiles.
int first_rows(const fft2d_job &job, int64_t) {
  return radix2_run_in(job.workspace, radix2_rows,
                       {.len = job.m,
                        .count = job.n,
                        .stages = {job.s_rows, 0},
                        .transforms = 1,
                        .src_re = job.in_re,
                        .src_im = job.in_im,
                        .dst_re = doubles(job.blocks.rows.re),
                        .dst_im = doubles(job.blocks.rows.im),
                        .src_tiled = false,
                        .dst_tiled = true},
                       job.blocks.row_a, job.blocks.row_b);
}

// Both column passes, one tile of eight columns at a time.  The results go
// into the "transposed" blocks, tiled as well: the plain sweep stores them
// transposed and gathers the final rows back from there, the same values.
int both_columns(const fft2d_job &job, int64_t) {
  return radix2_run_in(job.workspace, radix2_columns,
                       {.len = job.n,
                        .count = job.m,
                        .stages = {job.s_col1, job.s_col2},
                        .transforms = 2,
                        .src_re = doubles(job.blocks.rows.re),
                        .src_im = doubles(job.blocks.rows.im),
                        .dst_re = doubles(job.blocks.transposed.re),
                        .dst_im = doubles(job.blocks.transposed.im),
                        .src_tiled = true,
                        .dst_tiled = true},
                       job.blocks.col1_a, job.blocks.col1_b);
}

// Final row pass into the result.
int final_rows(const fft2d_job &job, int64_t) {
  return radix2_run_in(job.workspace, radix2_rows,
                       {.len = job.m,
                        .count = job.n,
                        .stages = {job.s_final, 0},
                        .transforms = 1,
                        .src_re = doubles(job.blocks.transposed.re),
                        .src_im = doubles(job.blocks.transposed.im),
                        .dst_re = doubles(job.blocks.result.re),
                        .dst_im = doubles(job.blocks.result.im),
                        .src_tiled = true,
                        .dst_tiled = false},
                       job.blocks.final_a, job.blocks.final_b);
}

const transform_arithmetic<fft2d_job> batched = {radix2_take_workspace, first_rows, both_columns,
                                                 final_rows};

}  // namespace

int zrt_fft2D(zorvik_context *ctx, memblock *out_re, memblock *out_im, int32_t *out_n,
              int32_t *out_m, const double *in_re, const double *in_im, int32_t n, int32_t m) {
  return fft2d_compute(ctx, out_re, out_im, out_n, out_m, in_re, in_im, n, m, batched);
}

extern "C" ZORVIK_API int zorvik_entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                                             const zorvik_opaque_arr_c_2d *in0) noexcept {
  return fft2d_entry(ctx, out0, in0, zrt_fft2D, __func__);
}
