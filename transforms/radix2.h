// The one-dimensional radix-2 pass shared by both entry computations, and
// the batch kernels the entry computations run it with.  (Pass, work pair,
// exchange of roles, tile, batch: the glossary in CONTRIBUTING.md.)
#pragma once

#include <cstdint>

#include "zrt.h"
#include "zrt_passes.h"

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

// The exchanges of roles that `calls` runs of `stages` Stockham stages
// each make on the work pairs (*a, *b), one run after another, without the
// arithmetic: stage 0 reads *a and writes *b, and after every stage the
// pairs exchange roles by sharing references, so that *a ends on the pair
// written last.  With the memory log on every exchange takes place with
// its log lines; with it off only the net effect, the pairs swapped when
// the total count is odd.  Returns 0, or non-zero when a block operation
// fails.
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
// Plain data: the kernels built for wider instruction sets read it with
// their own function (twiddle_at, radix2_kernel.h).
struct twiddle_table {
  const double *pairs;
  int32_t top;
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
// The vectors, their direction, the layouts (row-major, or in the column
// tiles of ZRT_TILE_COLUMNS, which let the column passes read and write
// whole cache lines in order) and the blocks of rows are the pass's
// description, zrt_pass_args (zrt_passes.h), which the entries and zrt_pass
// share; the kernel adds what radix2_run_in fills in.  A column pass has
// both matrices tiled, both flags set.
struct radix2_pass : zrt_pass_args {
  int32_t stages[2];              // stage counts of the transforms applied in turn
  const twiddle_table *twiddles;  // covers max(stages) stages
  // The plain sweep's work pairs: pair A real and imaginary, pair B real
  // and imaginary, len doubles each, or all null.  A pass whose batches
  // do not fit `scratch_budget` runs one vector at a time in them.
  double *work[4];
  // Most bytes the context may hold outside its blocks while the pass
  // runs: the twiddle table and every thread's batches (zrt_scratch_held).
  int64_t scratch_budget;
  // Non-zero: the destination goes past the cache where the lane type can
  // store so (radix2_run_in decides, by its size).
  int32_t stream;
};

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
// kernel runs.  Rows have at least radix2_rows_min_bytes, which short rows
// taken along their elements several at a time need (radix2_kernel.h).
constexpr int64_t radix2_rows_min_bytes = int64_t{18} << 10;
constexpr int64_t radix2_batch_bytes(const radix2_kernel &k, radix2_direction which, int64_t len) {
  if (which == radix2_columns) return 256 * len;
  return 32 * k.lanes * len > radix2_rows_min_bytes ? 32 * k.lanes * len : radix2_rows_min_bytes;
}

// The kernel a context's passes run on: the registry's row chosen when it
// was made (ctx->kernel), or the test hook's.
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

// Runs the pass `args` describes, its transforms with `first` and
// `second` stages (at most twiddle_max_stages; second only with two
// transforms), the twiddles and budget from ws, and as work pairs the
// plain sweep's pairs (a, b) of that pass, or none when a is null.  The
// vectors split in groups of the kernel's rows (its lanes) or tiles of
// eight columns, each thread with batches of its own, on as many threads as ctx->threads, the
// groups and the budget allow, and the calling thread alone below a size
// where starting the others costs more than it saves.  When not even the
// calling thread's batches fit the budget or can be had, the vectors run
// one at a time in the work pairs.  Returns 0, or non-zero with a message
// on the context when neither batches nor work pairs are there.  Called
// with the context lock held.
int radix2_run_in(const radix2_workspace &ws, const zrt_pass_args &args, int32_t first,
                  int32_t second, const fft_pair *a, const fft_pair *b);

// The pass `which` one vector at a time in the pass's work pairs, with no
// memory beyond them: for vectors whose batches do not fit the budget.
void radix2_one_at_a_time(radix2_direction which, const radix2_pass &p);

// How a job may be shared among threads, each thread a participant with
// scratch of its own (zrt_scratch): participant 0 the calling thread.
struct radix2_team_rule {
  int64_t parts;           // the job's independent parts: no more participants than these
  int64_t budget;          // most bytes the context may hold outside its blocks
  int64_t each;            // scratch every participant needs, whole cache lines
  int64_t more_from_two;   // and beside it from participant 2 on
  int fewest;              // a team of fewer is none
  bool whole;              // only a team of as many as there are threads and parts
  bool first_past_budget;  // the calling thread takes part even past the budget
};

// The one decision of how many threads take part in a job: of the first
// min(parts, the context's threads) participants, as many as fit the
// budget together with all the context holds outside its blocks already
// (what each has counts), and of those, in order, the ones whose scratch
// the heap gives; each then holds its scratch in ctx->scratch.  0 when
// fewer than `fewest` fit or are given it.  Called with the context lock
// held.
int radix2_team(zorvik_context *ctx, const radix2_team_rule &rule);

// Test hook: when set, every context's passes run on this kernel.
extern const radix2_kernel *zrt_radix2_override;
// The size of a pass (vectors times length) from which radix2_run_in
// uses the workers; tests lower it to reach them with small shapes.
extern int64_t zrt_radix2_parallel_min;
// The bytes of one part of a pass's destination from which radix2_run_in
// has it stored past the cache, when it is not the source; tests lower it.
extern int64_t zrt_radix2_stream_min;

// The radix-2 entry points of each kernel of the registry
// (transforms/kernels.h).  Null functions where the build has no AVX2 or
// AVX-512 kernel (not an x86-64 target).
extern const radix2_kernel radix2_portable;
extern const radix2_kernel radix2_avx2;
extern const radix2_kernel radix2_avx512;
