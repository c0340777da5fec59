// Each entry computation as a table of blocks and a table of phases, run
// by one loop with one cleanup path.  (Sweep, phase, work pair, exchange
// of roles: the glossary in CONTRIBUTING.md.)
#include "bookkeeping.h"

#include <algorithm>
#include <span>

namespace {

// A block variable with the size and tag of its allocation.
struct block_slot {
  memblock *var;
  int64_t size;
  const char *tag;
};

// A set of entries of a block table, entry k as bit k.  A set is allocated
// and released in table order.
using block_set = uint64_t;
constexpr int most_blocks = 63;

// Entries first .. end-1.
constexpr block_set blocks(int first, int end) {
  return ((block_set{1} << end) - 1) & ~((block_set{1} << first) - 1);
}
constexpr block_set all_blocks = blocks(0, most_blocks);

// The radix2_fft calls of a sweep on one work pair, as the memory log sees
// them: `stages` exchanges of roles each, one call per vector.
struct pair_calls {
  fft_pair *a, *b;
  int32_t stages;
};

// One pass of a phase: its arithmetic over one matrix, and the work pairs
// whose roles the plain radix2_fft calls exchange on each of `vectors`
// vectors, one call on each pair in turn (the column sweeps run two
// transforms per column; a single one leaves calls[1].a null).
template <class Job>
struct sweep {
  int (*pass)(const Job &job, int64_t i);
  int64_t vectors;
  pair_calls calls[2];
};

// Blocks allocated, sweeps run over `matrices` matrices (0 when there is
// nothing to compute), their exchanges of roles made, blocks released.
template <class Job>
struct phase {
  block_set allocate;
  int64_t matrices;
  std::span<const sweep<Job>> sweeps;
  block_set release;
  // The arithmetic's run of all the sweeps of all the matrices, or null.
  int (*all_matrices)(const Job &job, int64_t count);
};

int allocate(zorvik_context *ctx, std::span<const block_slot> table, block_set set) {
  for (size_t k = 0; k < table.size(); ++k)
    if (((set >> k) & 1) != 0 &&
        memblock_alloc(ctx, table[k].var, table[k].size, table[k].tag) != 0)
      return 1;
  return 0;
}

// Empty variables write nothing, so the cleanup path can name them all.
int release(zorvik_context *ctx, std::span<const block_slot> table, block_set set) {
  for (size_t k = 0; k < table.size(); ++k)
    if (((set >> k) & 1) != 0 && memblock_unref(ctx, table[k].var, table[k].tag) != 0) return 1;
  return 0;
}

// The exchanges of roles of `vectors` vectors of a sweep as the memory
// log shows them: with two transforms per vector, vector by vector, first
// pair then second.
int exchange_in_order(zorvik_context *ctx, const pair_calls (&calls)[2], int64_t vectors) {
  if (calls[1].a == nullptr || calls[1].stages == 0)
    return radix2_exchanges(ctx, calls[0].a, calls[0].b, vectors, calls[0].stages);
  if (calls[0].stages == 0)
    return radix2_exchanges(ctx, calls[1].a, calls[1].b, vectors, calls[1].stages);
  for (int64_t v = 0; v < vectors; ++v)
    for (const pair_calls &c : calls)
      if (radix2_exchanges(ctx, c.a, c.b, 1, c.stages) != 0) return 1;
  return 0;
}

// The arithmetic of a phase, matrix by matrix, then the exchanges of roles
// its plain radix2_fft calls make: in their order when the log shows them
// (matrix by matrix, sweep by sweep), otherwise one count per pair, which
// is all that decides where each variable ends up.
template <class Job>
int run_sweeps(zorvik_context *ctx, const Job &job, const phase<Job> &p) {
  if (p.all_matrices != nullptr && p.matrices > 0) {
    if (p.all_matrices(job, p.matrices) != 0) return 1;
  } else {
    for (int64_t i = 0; i < p.matrices; ++i)
      for (const sweep<Job> &s : p.sweeps)
        if (s.pass(job, i) != 0) return 1;
  }
  if (!ctx->log_allocations) {
    for (const sweep<Job> &s : p.sweeps)
      for (const pair_calls &c : s.calls)
        if (c.a != nullptr &&
            radix2_exchanges(ctx, c.a, c.b, p.matrices * s.vectors, c.stages) != 0)
          return 1;
    return 0;
  }
  for (int64_t i = 0; i < p.matrices; ++i)
    for (const sweep<Job> &s : p.sweeps)
      if (exchange_in_order(ctx, s.calls, s.vectors) != 0) return 1;
  return 0;
}

// Runs the phases in order.  On the first failure every block still held
// is released, in table order, and the result is 1.  Blocks that no phase
// releases are the computation's result.
template <class Job>
int run_phases(zorvik_context *ctx, const Job &job, std::span<const block_slot> table,
               std::span<const phase<Job>> phases) {
  ZRT_ASSERT(table.size() <= most_blocks);
  for (const phase<Job> &p : phases)
    if (allocate(ctx, table, p.allocate) != 0 || run_sweeps(ctx, job, p) != 0 ||
        release(ctx, table, p.release) != 0) {
      release(ctx, table, all_blocks);
      return 1;
    }
  return 0;
}

}  // namespace

int zrt_fouriertest(zorvik_context *ctx, memblock *out, int32_t *out_d0, int32_t *out_d1,
                    int32_t *out_d2, const double *in, int32_t d0, int32_t d1, int32_t d2,
                    const transform_arithmetic<fouriertest_job> &arith) {
  fouriertest_job job{.in = in,
                      .d0 = d0,
                      .d1 = d1,
                      .d2 = d2,
                      .s1 = stage_count_by_halving(d2),
                      .s2 = stage_count_by_shift(d1),
                      .s3 = stage_count_by_shift(d1),
                      .s4 = stage_count_by_shift(d2),
                      .twiddles = ctx->twiddles,
                      .blocks = {},
                      .workspace = {}};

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

  // Working memory beyond the blocks is taken before any block, so that a
  // refusal leaves nothing to undo.
  // The blocks' bytes at the call's peak: all 21 at once (no sum
  // overflows, since the largest is all_bytes of a shape that fits).
  const int64_t call_bytes = all_bytes + 4 * matrix_bytes + 8 * col_bytes + 8 * row_bytes;
  const bool computes = d0 > 0 && d1 > 0 && d2 > 0;
  if (computes && arith.take_workspace != nullptr &&
      arith.take_workspace(ctx, std::max(job.s1, job.s2), call_bytes, &job.workspace) != 0)
    return 1;

  fouriertest_blocks &b = job.blocks;
  const block_slot table[] = {
      {&b.result, all_bytes, "result"},         {&b.row_re, matrix_bytes, "row_re"},
      {&b.row_im, matrix_bytes, "row_im"},      {&b.row_b.im, row_bytes, "row_b.im"},
      {&b.row_b.re, row_bytes, "row_b.re"},     {&b.row_a.re, row_bytes, "row_a.re"},
      {&b.row_a.im, row_bytes, "row_a.im"},     {&b.col_re, matrix_bytes, "col_re"},
      {&b.col_im, matrix_bytes, "col_im"},      {&b.col1_a.re, col_bytes, "col1_a.re"},
      {&b.col1_a.im, col_bytes, "col1_a.im"},   {&b.col1_b.re, col_bytes, "col1_b.re"},
      {&b.col1_b.im, col_bytes, "col1_b.im"},   {&b.col2_a.re, col_bytes, "col2_a.re"},
      {&b.col2_a.im, col_bytes, "col2_a.im"},   {&b.col2_b.re, col_bytes, "col2_b.re"},
      {&b.col2_b.im, col_bytes, "col2_b.im"},   {&b.final_a.re, row_bytes, "final_a.re"},
      {&b.final_a.im, row_bytes, "final_a.im"}, {&b.final_b.re, row_bytes, "final_b.re"},
      {&b.final_b.im, row_bytes, "final_b.im"},
  };
  const sweep<fouriertest_job> sweeps[] = {
      {arith.rows, d1, {{&b.row_a, &b.row_b, job.s1}, {}}},
      {arith.columns, d2, {{&b.col1_a, &b.col1_b, job.s2}, {&b.col2_a, &b.col2_b, job.s3}}},
      {arith.final_rows, d1, {{&b.final_a, &b.final_b, job.s4}, {}}},
  };
  // All 21 blocks are taken at once, before the first matrix, and all but
  // the result go back in table order after the last.  A negative size (a
  // negative extent) is refused by memblock_alloc, with its message.
  const phase<fouriertest_job> phases[] = {
      {blocks(0, 21), computes ? d0 : 0, sweeps, blocks(1, 21), arith.matrices},
  };
  if (run_phases<fouriertest_job>(ctx, job, table, phases) != 0) return 1;

  *out = b.result;
  *out_d0 = d0;
  *out_d1 = d1;
  *out_d2 = d2;
  return 0;
}

int zrt_fft2D(zorvik_context *ctx, memblock *out_re, memblock *out_im, int32_t *out_n,
              int32_t *out_m, const double *in_re, const double *in_im, int32_t n, int32_t m,
              const transform_arithmetic<fft2d_job> &arith) {
  // The stage counts of the last two passes follow other rules than those
  // of the first two; the values agree.
  fft2d_job job{.in_re = in_re,
                .in_im = in_im,
                .n = n,
                .m = m,
                .s_rows = stage_count_by_shift(m),
                .s_col1 = stage_count_by_shift(n),
                .s_col2 = stage_count_by_halving(n),
                .s_final = stage_count_by_halving(m),
                .twiddles = ctx->twiddles,
                .blocks = {},
                .workspace = {}};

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

  // As in fouriertest.  Both row passes have the stage count of m, both
  // column passes that of n.
  const bool computes = n > 0 && m > 0;
  const int32_t stages = std::max(job.s_rows, job.s_col1);
  const int64_t call_bytes = 4 * matrix_bytes + std::max(8 * col_bytes, 4 * row_bytes);
  if (computes && arith.take_workspace != nullptr &&
      arith.take_workspace(ctx, stages, call_bytes, &job.workspace) != 0)
    return 1;

  fft2d_blocks &b = job.blocks;
  const block_slot table[] = {
      {&b.rows.re, matrix_bytes, "rows.re"},              // 0
      {&b.rows.im, matrix_bytes, "rows.im"},              // 1
      {&b.row_a.re, row_bytes, "row_a.re"},               // 2
      {&b.row_a.im, row_bytes, "row_a.im"},               // 3
      {&b.row_b.re, row_bytes, "row_b.re"},               // 4
      {&b.row_b.im, row_bytes, "row_b.im"},               // 5
      {&b.transposed.re, matrix_bytes, "transposed.re"},  // 6
      {&b.transposed.im, matrix_bytes, "transposed.im"},  // 7
      {&b.col1_a.re, col_bytes, "col1_a.re"},             // 8
      {&b.col1_a.im, col_bytes, "col1_a.im"},             // 9
      {&b.col1_b.re, col_bytes, "col1_b.re"},             // 10
      {&b.col1_b.im, col_bytes, "col1_b.im"},             // 11
      {&b.col2_a.re, col_bytes, "col2_a.re"},             // 12
      {&b.col2_a.im, col_bytes, "col2_a.im"},             // 13
      {&b.col2_b.re, col_bytes, "col2_b.re"},             // 14
      {&b.col2_b.im, col_bytes, "col2_b.im"},             // 15
      {&b.result.re, matrix_bytes, "result.re"},          // 16
      {&b.result.im, matrix_bytes, "result.im"},          // 17
      {&b.final_a.re, row_bytes, "final_a.re"},           // 18
      {&b.final_a.im, row_bytes, "final_a.im"},           // 19
      {&b.final_b.re, row_bytes, "final_b.re"},           // 20
      {&b.final_b.im, row_bytes, "final_b.im"},           // 21
  };
  const sweep<fft2d_job> row_sweep[] = {{arith.rows, n, {{&b.row_a, &b.row_b, job.s_rows}, {}}}};
  const sweep<fft2d_job> column_sweep[] = {
      {arith.columns, m, {{&b.col1_a, &b.col1_b, job.s_col1}, {&b.col2_a, &b.col2_b, job.s_col2}}}};
  const sweep<fft2d_job> final_sweep[] = {
      {arith.final_rows, n, {{&b.final_a, &b.final_b, job.s_final}, {}}}};
  const int64_t matrices = computes ? 1 : 0;
  const phase<fft2d_job> phases[] = {
      // The row results and row work; the work goes after the row pass.
      {blocks(0, 6), matrices, row_sweep, blocks(2, 6), nullptr},
      // The transposed results and both column works; the row results and
      // the column work go after the column passes.
      {blocks(6, 16), matrices, column_sweep, blocks(0, 2) | blocks(8, 16), nullptr},
      // The result and the final-row work; the transposed results and the
      // work go after the final row pass, the result stays.
      {blocks(16, 22), matrices, final_sweep, blocks(6, 8) | blocks(18, 22), nullptr},
  };
  if (run_phases<fft2d_job>(ctx, job, table, phases) != 0) return 1;

  *out_re = b.result.re;
  *out_im = b.result.im;
  *out_n = n;
  *out_m = m;
  return 0;
}
