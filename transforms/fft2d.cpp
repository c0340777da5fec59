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
  return radix2_run_in(job.workspace,
                       {.len = job.m,
                        .count = job.n,
                        .transforms = 1,
                        .columns = 0,
                        .src_tiled = 0,
                        .dst_tiled = 1,
                        .src_re = job.in_re,
                        .src_im = job.in_im,
                        .dst_re = doubles(job.blocks.rows.re),
                        .dst_im = doubles(job.blocks.rows.im),
                        .segments = 0,
                        .segment_rows = nullptr,
                        .segment_columns = 0,
                        .segment_tile = 0},
                       job.s_rows, 0, &job.blocks.row_a, &job.blocks.row_b);
}

// Both column passes, one tile of eight columns at a time.  The results go
// into the "transposed" blocks, tiled as well: the plain sweep stores them
// transposed and gathers the final rows back from there, the same values.
int both_columns(const fft2d_job &job, int64_t) {
  return radix2_run_in(job.workspace,
                       {.len = job.n,
                        .count = job.m,
                        .transforms = 2,
                        .columns = 1,
                        .src_tiled = 1,
                        .dst_tiled = 1,
                        .src_re = doubles(job.blocks.rows.re),
                        .src_im = doubles(job.blocks.rows.im),
                        .dst_re = doubles(job.blocks.transposed.re),
                        .dst_im = doubles(job.blocks.transposed.im),
                        .segments = 0,
                        .segment_rows = nullptr,
                        .segment_columns = 0,
                        .segment_tile = 0},
                       job.s_col1, job.s_col2, &job.blocks.col1_a, &job.blocks.col1_b);
}

// Final row pass into the result.
int final_rows(const fft2d_job &job, int64_t) {
  return radix2_run_in(job.workspace,
                       {.len = job.m,
                        .count = job.n,
                        .transforms = 1,
                        .columns = 0,
                        .src_tiled = 1,
                        .dst_tiled = 0,
                        .src_re = doubles(job.blocks.transposed.re),
                        .src_im = doubles(job.blocks.transposed.im),
                        .dst_re = doubles(job.blocks.result.re),
                        .dst_im = doubles(job.blocks.result.im),
                        .segments = 0,
                        .segment_rows = nullptr,
                        .segment_columns = 0,
                        .segment_tile = 0},
                       job.s_final, 0, &job.blocks.final_a, &job.blocks.final_b);
}

}  // namespace

const transform_arithmetic<fft2d_job> fft2d_batched = {radix2_take_workspace, first_rows,
                                                       both_columns, final_rows, nullptr};

extern "C" ZORVIK_API int zorvik_entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                                             const zorvik_opaque_arr_c_2d *in0) noexcept {
  return fft2d_entry(ctx, out0, in0, fft2d_batched, __func__);
}
