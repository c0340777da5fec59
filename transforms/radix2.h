// The one-dimensional radix-2 pass shared by both entry computations, and
// the batch kernels the entry computations run it with.
#pragma once

#include <cstdint>

#include "zrt.h"

// A complex vector held in two memory blocks: real parts and imaginary parts.
struct fft_pair {
  memblock re;
  memblock im;
};

// A block's memory as f64 elements.
inline double *doubles(const memblock &block) { return reinterpret_cast<double *>(block.data); }

// Stage counts: 0 for x <= 1, floor(log2 x) otherwise.  The two rules
// always agree; each pass names the one it uses.
int32_t stage_count_by_shift(int32_t x);
int32_t stage_count_by_halving(int32_t x);

// Runs `stages` (at most twiddle_max_stages) Stockham stages over a
// vector of length n.  Both pairs hold the input on entry; stage 0 reads
// *a and writes *b.  After every stage the two pairs exchange roles by
// sharing references, so on return *a holds the pair written last (the
// input itself when stages is 0); what *b holds then is unspecified.
// Returns 0, or non-zero when a block
// operation or the twiddle table's memory fails (with a message on the
// context).
int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b);

// The exchanges of roles that `calls` runs of radix2_fft with `stages`
// stages each make on (*a, *b), one run after another, without the
// arithmetic: with the memory log on every exchange takes place with its
// log lines; with it off only the net effect, the pairs swapped when the
// total count is odd.  Returns 0, or non-zero when a block operation fails.
int radix2_exchanges(zorvik_context *ctx, fft_pair *a, fft_pair *b, int64_t calls, int32_t stages);

// Twiddle factors for every stage s <= top: the (cos, sin) pairs of the
// top stage, entry k for k < 2^top holding the cosine and sine of
// ((double)k * -6.283185307179586) / (double)(2 << top) from one call of
// the source.  Entry k of stage s is entry k << (top - s) of the top
// stage, bit for bit: scaling k by a power of two scales the product
// exactly, and the divisor by the same power, so the angle is the same
// double.  One table thus serves every length with at most top + 1
// stages, at 16 bytes per entry of the top stage (8 per element of the
// longest length).
struct twiddle_table {
  const double *pairs;
  int32_t top;
  // Entry k of stage s: its cosine, then its sine.
  const double *at(int32_t s, int64_t k) const { return pairs + 2 * (k << (top - s)); }
};
constexpr int32_t twiddle_max_stages = 31;

// The table of the context's twiddle source for passes of at most
// `stages` stages (at most twiddle_max_stages): *table points into the
// context's cache, which grows to the largest request and lives until
// zorvik_context_free; it is only read while the passes run, so every
// thread of a pass shares it.  Non-zero, with a message on the context,
// when the memory cannot be had.
int radix2_twiddles(zorvik_context *ctx, int32_t stages, twiddle_table *table);

// One pass of transforms over many vectors of one length: each vector
// runs exactly the operations of the plain butterflies, skip rule and
// kept positions included, so the results do not depend on which vectors
// go together or on which thread.
//
// A matrix is row-major, or, when its `tiled` flag is set, stored in
// column tiles: tile g holds columns 8g .. 8g+w-1 (w = 8, or what is left
// for the last tile) of every row, row after row, and starts at element
// 8 * g * rows.  Tiles let the column passes read and write whole cache
// lines in order.
struct radix2_pass {
  int64_t len;                    // elements per vector
  int64_t count;                  // vectors
  int32_t stages[2];              // stage counts of the transforms applied in turn
  int32_t transforms;             // 1 or 2; a second starts from the first's result
  const double *src_re, *src_im;  // src_im null: zero imaginary parts
  double *dst_re, *dst_im;        // dst_im null: imaginary parts dropped
  bool src_tiled, dst_tiled;
  const twiddle_table *twiddles = nullptr;  // covers max(stages) stages
  // The plain sweep's work pairs: pair A real and imaginary, pair B real
  // and imaginary, len doubles each, or all null.  A pass whose batches
  // do not fit `scratch_budget` runs one vector at a time in them.
  double *work[4] = {};
  // Most bytes the context may hold outside its blocks while the pass
  // runs: the twiddle table and every thread's batches (zrt_scratch_held).
  int64_t scratch_budget = 0;
  // Column passes only, when `segments` > 0: the matrix's rows come in
  // that many blocks, block s holding segment_rows[s] rows (the rows
  // add up to len) of each of segment_columns columns, tiled as a matrix
  // of its own and stored after the blocks before it (block s starts at
  // element f * segment_columns, f the rows before it).  Column v of the
  // pass is column 8 * segment_tile + v of that matrix.  0: the tiled
  // layout above.
  int64_t segments = 0;
  const int64_t *segment_rows = nullptr;
  int64_t segment_columns = 0;
  int64_t segment_tile = 0;
};

// A sweep's work pair (a, b) as the arrays of radix2_pass::work.
inline void radix2_work_of(const fft_pair &a, const fft_pair &b, double *(&work)[4]) {
  work[0] = doubles(a.re);
  work[1] = doubles(a.im);
  work[2] = doubles(b.re);
  work[3] = doubles(b.im);
}

// Rows: vector v is row v of a [count][len] matrix.  Columns: vector v is
// column v of a [len][count] matrix, both matrices tiled.  Source and
// destination may be the same matrix.
enum radix2_direction : int { radix2_rows = 0, radix2_columns = 1 };

// A batch kernel: the vectors [begin, end) of a pass, `lanes` rows or a
// tile of eight columns at a time, in `scratch` (radix2_batch_bytes).
// begin is a multiple of the group (radix2_group).
struct radix2_kernel {
  void (*rows)(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end);
  void (*columns)(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end);
  int64_t lanes;  // vectors of a batch: 4 or 8
};

// Vectors a kernel takes at a time: a batch of rows, or a tile of columns.
constexpr int64_t radix2_group(const radix2_kernel &k, radix2_direction which) {
  return which == radix2_rows ? k.lanes : 8;
}

// Scratch of one thread's batches, each element taking 2 * lanes doubles
// per batch: for rows two batches, for columns two per batch of a tile
// (four batches of four lanes, or two of eight: the same bytes).  Outside
// the accounting, so the memory log and figures are the same whichever
// kernel runs.
constexpr int64_t radix2_batch_bytes(const radix2_kernel &k, radix2_direction which, int64_t len) {
  return (which == radix2_rows ? 32 * k.lanes : 256) * len;
}

// The kernel a context's passes run on: the one chosen when it was made
// (ctx->kernel), or the test hook's.
const radix2_kernel &radix2_kernel_of(const zorvik_context *ctx);

// What the batch kernels need for one computation, beyond its blocks.
struct radix2_workspace {
  zorvik_context *ctx;
  twiddle_table twiddles;
  int64_t scratch_budget;  // for radix2_pass::scratch_budget
};

// Working memory outside the blocks that a computation whose blocks hold
// `call_bytes` at their peak may keep: a quarter of the context's peak
// with the call's, or a few MiB, whichever is larger.
int64_t radix2_scratch_budget(const zorvik_context *ctx, int64_t call_bytes);
constexpr int64_t radix2_scratch_floor = int64_t{4} << 20;

// Fills *ws for passes with at most `stages` stages: the twiddle table
// (before any block is allocated, so that a refusal leaves nothing to
// undo) and the budget.  Returns 0, or non-zero with a message on the
// context when the table's memory cannot be had.
int radix2_take_workspace(zorvik_context *ctx, int32_t stages, int64_t call_bytes,
                          radix2_workspace *ws);

// Runs a pass over all its vectors on the context's threads: the vectors
// split in groups of four rows or tiles of eight columns, each thread with
// batches of its own, as many threads as ctx->threads, the groups and the
// budget allow, and the calling thread alone below a size where starting
// the others costs more than it saves.  When not even the calling
// thread's batches fit the budget or can be had, the vectors run one at a
// time in the work pairs.  Returns 0, or non-zero with a message on the
// context when neither batches nor work pairs are there.  Called with the
// context lock held.  Exported for the distributed transforms, which run
// the same passes on their slabs.
extern "C" ZORVIK_API int zrt_radix2_run(zorvik_context *ctx, int which,
                                         const radix2_pass *pass) noexcept;

// Runs a pass of an entry computation: `pass` names its vectors, stages
// and layouts; the twiddles and budget come from ws and the work pairs
// from the plain sweep's pairs (a, b) of that pass.
inline int radix2_run_in(const radix2_workspace &ws, radix2_direction which, radix2_pass pass,
                         const fft_pair &a, const fft_pair &b) {
  pass.twiddles = &ws.twiddles;
  pass.scratch_budget = ws.scratch_budget;
  radix2_work_of(a, b, pass.work);
  return zrt_radix2_run(ws.ctx, which, &pass);
}

// Test hook: when set, every context's passes run on this kernel.
extern const radix2_kernel *zrt_radix2_override;
// The size of a pass (vectors times length) from which zrt_radix2_run
// uses the workers; tests lower it to reach them with small shapes.
extern int64_t zrt_radix2_parallel_min;

extern const radix2_kernel radix2_portable;
// Null when the build has no AVX2 or AVX-512 kernel (not an x86-64
// target).
extern const radix2_kernel *const radix2_avx2;
extern const radix2_kernel *const radix2_avx512;
