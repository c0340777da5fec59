// fouriertest: a row pass, two column passes and a row pass over every
// matrix of a [d0][d1][d2] stack; the real part of the last pass is the
// output.  The passes run a group of rows (as many as the kernel has lanes,
// four or eight) or a tile of eight columns at a time through the batch
// kernel, split over the context's threads (radix2_run_in), or, for a stack
// of small matrices, whole matrices to a thread (all_matrices); the blocks,
// their log lines and the exchanges of roles are those of
// transforms/bookkeeping.cpp.  (Sweep, work pair, exchange of roles: the
// glossary in CONTRIBUTING.md.)
#include <algorithm>

#include "bookkeeping.h"

namespace {

// Where a matrix's values wait between its passes: two tiled [d1][d2]
// planes, real and imaginary.
struct planes {
  double *re, *im;
};

planes row_blocks(const fouriertest_job &job) {
  return {doubles(job.blocks.row_re), doubles(job.blocks.row_im)};
}

// First row pass of matrix i, on the rows with zero imaginary parts, into
// the planes in column tiles.
zrt_pass_args first_rows_of(const fouriertest_job &job, int64_t i, planes to) {
  return zrt_row_pass(job.d2, job.d1, 0, job.in + i * job.d1 * job.d2, nullptr, 1, to.re, to.im);
}

// Both column passes, tile by tile in place.  The plain sweep stores these
// results transposed in blocks 8 and 9 and gathers the final rows back
// from there: the same values.
zrt_pass_args columns_of(const fouriertest_job &job, planes in) {
  return zrt_column_pass(job.d1, job.d2, in.re, in.im, in.re, in.im, 0, nullptr, 0, 0);
}

// Final row pass of matrix i; only the real part reaches the output.
zrt_pass_args final_rows_of(const fouriertest_job &job, int64_t i, planes from) {
  return zrt_row_pass(job.d2, job.d1, 1, from.re, from.im, 0,
                      doubles(job.blocks.result) + i * job.d1 * job.d2, nullptr);
}

int first_rows(const fouriertest_job &job, int64_t i) {
  return radix2_run_in(job.workspace, first_rows_of(job, i, row_blocks(job)), job.s1, 0,
                       &job.blocks.row_a, &job.blocks.row_b);
}

int both_columns(const fouriertest_job &job, int64_t) {
  return radix2_run_in(job.workspace, columns_of(job, row_blocks(job)), job.s2, job.s3,
                       &job.blocks.col1_a, &job.blocks.col1_b);
}

int final_rows(const fouriertest_job &job, int64_t i) {
  return radix2_run_in(job.workspace, final_rows_of(job, i, row_blocks(job)), job.s4, 0,
                       &job.blocks.final_a, &job.blocks.final_b);
}

// Matrices of at most this many bytes per plane have the next one's input
// and their own output fetched into the core's L2 cache while their column
// passes run, which touch neither, so that the row passes of a stack find
// more of their rows there, as those of a matrix transformed again and
// again do.  One thread on Zen 5, the library without it in the same
// process: 256x32x32 0.89x to 0.93x the time, 256x64x64 0.88x, 64x128x128
// 0.92x; 16x256x256 (512 KiB a plane, beyond this bound) 0.99x.
constexpr int64_t prefetched_plane_bytes = int64_t{256} << 10;

// Asks for the lines of [from, from + bytes) in L2.  In an instruction of
// its own: GCC 12 drops a loop of __builtin_prefetch here as dead code.  A
// line asked for by a read that no other core holds comes exclusive, so
// the output written later needs no second request either.
void prefetch(const void *from, int64_t bytes) {
  const char *p = static_cast<const char *>(from);
  for (int64_t b = 0; b < bytes; b += 64) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht1 %0" : : "m"(p[b]));
#else
    __builtin_prefetch(p + b, 0, 2);
#endif
  }
}

void prefetch_around_columns(const fouriertest_job &job, int64_t i) {
  const int64_t bytes = 8 * int64_t{job.d1} * job.d2;
  if (bytes > prefetched_plane_bytes) return;
  if (i + 1 < job.d0) prefetch(job.in + (i + 1) * job.d1 * job.d2, bytes);
  prefetch(doubles(job.blocks.result) + i * job.d1 * job.d2, bytes);
}

// The participants of a stack split by matrices, and what each needs.
struct stack_run {
  const fouriertest_job *job;
  const radix2_kernel *kernel;
  int64_t batch_bytes;  // a participant's batches, whole cache lines
};

// Runs the pass args describes on the calling thread in `scratch`.
void run_here(const stack_run &run, const zrt_pass_args &args, int32_t first, int32_t second,
              double *scratch) {
  // Each matrix's planes are small enough to stay in the cache: no
  // streaming stores.
  radix2_pass pass{
      args, {first, second}, &run.job->workspace.twiddles, {}, run.job->workspace.scratch_budget,
      0};
  if (args.columns != 0)
    run.kernel->columns(pass, scratch, 0, args.count);
  else
    run.kernel->rows(pass, scratch, 0, args.count);
}

// Matrix `part` on participant p, all four passes: participant 0 keeps
// its values in the row-result blocks, participant 1 in the blocks of the
// transposed results (which the batch kernel does without), the others in
// their scratch after their batches.
void one_matrix(void *arg, int64_t part, int p) {
  const stack_run &run = *static_cast<const stack_run *>(arg);
  const fouriertest_job &job = *run.job;
  auto *scratch = static_cast<double *>(job.workspace.ctx->scratch[p].data);
  planes in = row_blocks(job);
  if (p == 1) in = {doubles(job.blocks.col_re), doubles(job.blocks.col_im)};
  const int64_t elements = int64_t{job.d1} * job.d2;
  if (p >= 2) in = {scratch + run.batch_bytes / 8, scratch + run.batch_bytes / 8 + elements};
  run_here(run, first_rows_of(job, part, in), job.s1, 0, scratch);
  prefetch_around_columns(job, part);
  run_here(run, columns_of(job, in), job.s2, job.s3, scratch);
  run_here(run, final_rows_of(job, part, in), job.s4, 0, scratch);
}

// Every matrix of the stack.  The matrices go to the threads, one at a
// time, each thread with its own planes and batches, where a matrix is
// too small for its passes to be split over threads (below
// zrt_radix2_parallel_min elements, as radix2_run_in splits them), or
// where the budget gives every thread (or every matrix) planes of its
// own: a thread then keeps to its matrix from the first pass to the last,
// with no wait between passes (docs/performance.md has the measurements).
// Every vector runs the same kernel code either way, so the bits do not
// change.
int all_matrices(const fouriertest_job &job, int64_t count) {
  zorvik_context *ctx = job.workspace.ctx;
  const int64_t elements = int64_t{job.d1} * job.d2;
  const radix2_kernel &kernel = radix2_kernel_of(ctx);
  const int64_t batch = std::max(radix2_batch_bytes(kernel, radix2_rows, job.d2),
                                 radix2_batch_bytes(kernel, radix2_columns, job.d1));
  stack_run run{&job, &kernel, (batch + 63) & ~int64_t{63}};
  // From participant 2 on, the two planes after the batches.
  const int team = radix2_team(ctx, {.parts = count,
                                     .budget = job.workspace.scratch_budget,
                                     .each = run.batch_bytes,
                                     .more_from_two = 16 * elements,
                                     .fewest = 2,
                                     .whole = elements >= zrt_radix2_parallel_min,
                                     .first_past_budget = false});
  if (team >= 2) {
    zrt_parallel(ctx, team, count, one_matrix, &run);
    return 0;
  }
  for (int64_t i = 0; i < count; ++i) {
    if (first_rows(job, i) != 0) return 1;
    prefetch_around_columns(job, i);
    if (both_columns(job, i) != 0 || final_rows(job, i) != 0) return 1;
  }
  return 0;
}

}  // namespace

const transform_arithmetic<fouriertest_job> fouriertest_batched = {
    radix2_take_workspace, first_rows, both_columns, final_rows, all_matrices};

extern "C" ZORVIK_API int zorvik_entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0,
                                                   const zorvik_f64_3d *in0) noexcept {
  return fouriertest_entry(ctx, out0, in0, fouriertest_batched, __func__);
}
