// fouriertest: a row pass, two column passes and a row pass over every
// matrix of a [d0][d1][d2] stack; the real part of the last pass is the
// output.  The passes run a group of rows (as many as the kernel has lanes,
// four or eight) or a tile of eight columns at a time through the batch
// kernel, split over the context's threads (radix2_run_in); the blocks,
// their log lines and the exchanges of roles are those of
// transforms/bookkeeping.cpp.  (Sweep, work pair, exchange of roles: the
// glossary in CONTRIBUTING.md.)
#include "bookkeeping.h"

namespace {

// First row pass of matrix i, on the rows with zero imaginary parts, into
// blocks 2 and 3 in column tiles.
int first_rows(const fouriertest_job &job, int64_t i) {
  return radix2_run_in(job.workspace,
                       {.len = job.d2,
                        .count = job.d1,
                        .transforms = 1,
                        .columns = 0,
                        .src_tiled = 0,
                        .dst_tiled = 1,
                        .src_re = job.in + i * job.d1 * job.d2,
                        .src_im = nullptr,
                        .dst_re = doubles(job.blocks.row_re),
                        .dst_im = doubles(job.blocks.row_im),
                        .segments = 0,
                        .segment_rows = nullptr,
                        .segment_columns = 0,
                        .segment_tile = 0},
                       job.s1, 0, &job.blocks.row_a, &job.blocks.row_b);
}

// Both column passes, tile by tile in place.  The plain sweep stores these
// results transposed in blocks 8 and 9 and gathers the final rows back
// from there: the same values.
int both_columns(const fouriertest_job &job, int64_t) {
  return radix2_run_in(job.workspace,
                       {.len = job.d1,
                        .count = job.d2,
                        .transforms = 2,
                        .columns = 1,
                        .src_tiled = 1,
                        .dst_tiled = 1,
                        .src_re = doubles(job.blocks.row_re),
                        .src_im = doubles(job.blocks.row_im),
                        .dst_re = doubles(job.blocks.row_re),
                        .dst_im = doubles(job.blocks.row_im),
                        .segments = 0,
                        .segment_rows = nullptr,
                        .segment_columns = 0,
                        .segment_tile = 0},
                       job.s2, job.s3, &job.blocks.col1_a, &job.blocks.col1_b);
}

// Final row pass of matrix i; only the real part reaches the output.
int final_rows(const fouriertest_job &job, int64_t i) {
  return radix2_run_in(job.workspace,
                       {.len = job.d2,
                        .count = job.d1,
                        .transforms = 1,
                        .columns = 0,
                        .src_tiled = 1,
                        .dst_tiled = 0,
                        .src_re = doubles(job.blocks.row_re),
                        .src_im = doubles(job.blocks.row_im),
                        .dst_re = doubles(job.blocks.result) + i * job.d1 * job.d2,
                        .dst_im = nullptr,
                        .segments = 0,
                        .segment_rows = nullptr,
                        .segment_columns = 0,
                        .segment_tile = 0},
                       job.s4, 0, &job.blocks.final_a, &job.blocks.final_b);
}

}  // namespace

const transform_arithmetic<fouriertest_job> fouriertest_batched = {
    radix2_take_workspace, first_rows, both_columns, final_rows};

extern "C" ZORVIK_API int zorvik_entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0,
                                                   const zorvik_f64_3d *in0) noexcept {
  return fouriertest_entry(ctx, out0, in0, fouriertest_batched, __func__);
}
