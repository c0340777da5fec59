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

// Runs `stages` Stockham stages over a vector of length n.  Both pairs hold
// the input on entry; stage 0 reads *a and writes *b.  After every stage
// the two pairs exchange roles by sharing references, so on return *a
// holds the pair written last (the input itself when stages is 0); what
// *b holds then is unspecified.  Returns 0, or non-zero when a block
// operation or the twiddle table's memory fails (with a message on the
// context).
int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b);

// The exchanges of roles that `calls` runs of radix2_fft with `stages`
// stages each make on (*a, *b), one run after another, without the
// arithmetic: with the memory log on every exchange takes place with its
// log lines; with it off only the net effect, the pairs swapped when the
// total count is odd.  Returns 0, or non-zero when a block operation fails.
int radix2_exchanges(zorvik_context *ctx, fft_pair *a, fft_pair *b, int64_t calls, int32_t stages);

// The twiddle factors of every stage s < stages: entry k, for k below
// min(2^s, h), is (cos, sin) of ((double)k * -6.283185307179586) /
// (double)(2 << s), both from one sincos call, as the butterflies of a
// vector with h butterflies use them.  The value depends on s and k only,
// so one table serves every length with at most `stages` stages and at
// most h butterflies.
struct twiddle_table {
  const double *pairs;  // cos and sin of each entry, stage after stage
  int64_t first[64];    // index of stage s's first entry
  const double *stage(int32_t s) const { return pairs + 2 * first[s]; }
};
constexpr int32_t twiddle_max_stages = 62;

// Number of entries of the table for `stages` (at most twiddle_max_stages)
// and h.
int64_t twiddle_entries(int32_t stages, int64_t h);
// Fills pairs (2 * twiddle_entries(stages, h) doubles) and *table.
void twiddle_fill(twiddle_table *table, double *pairs, int32_t stages, int64_t h);

// The correctly rounded table (ZORVIK_TWIDDLES_EXACT) for `stages` and h:
// *table points into the context's cache, which grows to the largest
// request and lives until zorvik_context_free.  Non-zero, with a message
// on the context, when the memory cannot be had.
int radix2_exact_twiddles(zorvik_context *ctx, int32_t stages, int64_t h, twiddle_table *table);

// The table of the context's twiddle source for `stages` and h: filled by
// sincos into `room` (radix2_room_entries pairs of doubles), or taken from
// the cache.  Non-zero, with a message on the context, on failure.
int64_t radix2_room_entries(const zorvik_context *ctx, int32_t stages, int64_t h);
int radix2_twiddles(zorvik_context *ctx, int32_t stages, int64_t h, double *room,
                    twiddle_table *table);

// One pass of transforms over many vectors of one length, four at a time:
// each vector occupies one lane of a batch, and every lane runs exactly
// the operations of the plain butterflies, skip rule and kept positions
// included.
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
  const twiddle_table *twiddles;
  double *scratch;  // radix2_scratch_doubles(len) doubles, 64-byte aligned
};

// Scratch of a pass: two batches of four vectors, each in two buffers of
// 8 doubles per element.
constexpr int64_t radix2_scratch_doubles(int64_t len) { return 32 * len; }

// Rows: vector v is row v of a [count][len] matrix.  Columns: vector v is
// column v of a [len][count] matrix, both matrices tiled.  Source and
// destination may be the same matrix.
struct radix2_kernel {
  void (*rows)(const radix2_pass &pass);
  void (*columns)(const radix2_pass &pass);
};

// The kernel for this CPU: AVX2 where the CPU has it, the portable one
// otherwise or when zrt_radix2_force_portable is set.  Both give the same
// bits.
const radix2_kernel &radix2_select();

// What the batch kernels need for one computation, beyond its blocks.
struct radix2_workspace {
  const radix2_kernel *kernel;  // radix2_select()
  twiddle_table twiddles;
  double *scratch;  // one batch of radix2_scratch_doubles(longest) doubles
};

// Fills *ws for passes over vectors of up to `longest` elements with at
// most `stages` stages.  The batch and the twiddle table are the context's
// scratch (zrt_scratch), outside the accounted blocks.  Returns 0, or
// non-zero with a message on the context when the memory cannot be had.
int radix2_take_workspace(zorvik_context *ctx, int32_t stages, int64_t longest,
                          radix2_workspace *ws);

// Test hook: non-zero selects the portable kernel on any CPU.
extern int zrt_radix2_force_portable;

extern const radix2_kernel radix2_portable;
// Null when the build has no AVX2 kernel (not an x86-64 target).
extern const radix2_kernel *const radix2_avx2;
