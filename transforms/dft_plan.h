// The plan of a discrete Fourier transform: the stages its length is
// computed in and their tables of roots, made once per length and kind,
// kept in the context, and run by the kernels of dft_kernel.h.  How the
// stages, tables and packings are chosen is docs/transforms.md's.
#pragma once

#include <cstdint>

#include "dft.h"
#include "zrt.h"

// Odd primes up to these run as stages of their own, in the complex
// transforms (the chirp's included) and in the real ones; a length with a
// larger prime factor goes through the chirp method.  Below them a direct
// butterfly, its sums in the order of dft_stage::orders, is more accurate
// than the chirp's three transforms.
constexpr int64_t dft_complex_stage_prime = 127;
constexpr int64_t dft_real_stage_prime = 293;
constexpr int64_t dft_largest_stage_prime = dft_real_stage_prime;
// Every length below 2^63 factors into fewer stages than this.
constexpr int32_t dft_max_stages = 64;

// One stage of radix p of a transform of length n: butterfly j = q*l + k
// (q < m, k < l) reads elements j + r*n/p, multiplies input r >= 1 by
// w^(r*k) (all but k = 0), and writes its p outputs to q*l*p + k + t*l.
struct dft_stage {
  int32_t p;  // 2, 3, 4, 5, 7 or another odd prime up to dft_largest_stage_prime
  int64_t l;  // the product of the radices before this stage
  int64_t m;  // n / (l * p)
  // (p - 1) pairs for each k < l: entry k*(p - 1) + r - 1 is
  // exp(-2*pi*i*r*k/(l*p)) as (cosine, sine).
  const double *twiddles;
  // Odd p: the roots of p, (cos, sin)(2*pi*x/p) for x < p, as pairs.
  const double *roots;
  // Odd p, h = (p - 1)/2: the order of the butterfly's sums (dft_orders),
  // 2h^2 pairs of term numbers.
  const int16_t *orders;
};

// The order of a sum of terms numbered 0 .. count - 1: count - 1 pairs
// (a, b), the i-th adding terms a and b (a < b, a on the left) into term
// count + i; the last is the sum.  The two terms of least weight go first
// (ties: the lower number), the sum weighing as the two.  An odd radix's
// orders, one after the other: y_0 over b_0 (weight 1) and t_1 .. t_h (2
// each); then for q = 1 .. h, m over b_0 (1) and c*t_r (2c^2), and n over
// s*u_r (2s^2), with (c, s) the exact root r*q mod p of p whatever the
// source.  Adding the small terms first is what keeps a long butterfly
// as accurate as the chirp's transforms.
void dft_orders(int32_t p, int16_t *pairs);
// The orders of 3, 5, 7, 11 and 13, which the kernels unroll: what
// dft_orders gives (dft_plan.cpp checks).
constexpr int16_t dft_orders_3[] = {0, 1, 0, 1};
constexpr int16_t dft_orders_5[] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 0, 2, 1, 3, 0, 1};
constexpr int16_t dft_orders_7[] = {0, 1, 2, 3, 4, 5, 1, 2, 0, 4, 3, 5, 0, 2, 1, 3, 1, 3,
                                    0, 4, 2, 5, 1, 2, 0, 3, 2, 3, 0, 4, 1, 5, 0, 1, 2, 3};
constexpr int16_t dft_orders_11[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 6, 0, 7, 1, 5, 8, 9,
                                     0, 4, 3, 5, 1, 6, 2, 7, 1, 4, 2, 6, 0, 7, 3, 5, 8, 9, 2, 4,
                                     1, 5, 0, 6, 3, 7, 1, 3, 5, 6, 0, 7, 2, 4, 8, 9, 1, 3, 4, 5,
                                     2, 6, 0, 7, 2, 5, 1, 6, 0, 7, 3, 4, 8, 9, 2, 3, 0, 5, 4, 6,
                                     1, 7, 4, 5, 3, 6, 0, 7, 1, 2, 8, 9, 0, 1, 2, 5, 3, 6, 4, 7};
constexpr int16_t dft_orders_13[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 3,  4,  2,  7,  0,  8,  1,  5,  6,  9,  10, 11,
    0, 5, 4, 6, 1, 7, 2, 3, 8, 9, 2,  5,  1,  7,  0,  8,  4,  6,  3,  9,  10, 11, 2,  5,
    3, 6, 0, 7, 1, 4, 8, 9, 1, 3, 5,  7,  0,  8,  4,  6,  2,  9,  10, 11, 1,  3,  5,  6,
    4, 7, 0, 2, 8, 9, 1, 4, 6, 7, 0,  8,  2,  3,  5,  9,  10, 11, 2,  4,  1,  6,  5,  7,
    0, 3, 8, 9, 2, 6, 3, 7, 0, 8, 1,  5,  4,  9,  10, 11, 3,  4,  0,  6,  2,  7,  1,  5,
    8, 9, 5, 6, 4, 7, 0, 8, 2, 3, 1,  9,  10, 11, 0,  1,  2,  6,  3,  7,  4,  5,  8,  9};

// The odd radices whose butterflies the kernels unroll, their orders
// constants; every other odd prime takes the generic butterfly.  Static,
// as dft_tile_batches.
static constexpr bool dft_unrolled(int32_t p) {
  return p == 3 || p == 5 || p == 7 || p == 11 || p == 13;
}

// A complex transform of length n as stages, in the order they run.
struct dft_core {
  int64_t n;
  int32_t count;
  dft_stage stages[dft_max_stages];
};

struct dft_plan {
  int64_t n;     // the transform's length
  int32_t kind;  // a dft_kind
  // Even real transforms run a complex transform of n / 2 between a
  // packing pass and the vector; every other one of nc = n.
  int32_t packed;
  int64_t nc;
  // The stages of nc, or of chirp_m when the plan takes the chirp method.
  dft_core core;
  int64_t chirp_m;  // 0 without the chirp
  // Chirp: nc pairs, exp(-pi*i*j^2/nc) (root j^2 mod 2nc of 2nc, its sine
  // negated); and the chirp_m pairs of its filter's spectrum, divided by
  // chirp_m.
  const double *chirp;
  const double *spectrum;
  // Packed: nc + 1 pairs, h_k = -i/2 * exp(-2*pi*i*k/n) for dft_r2c and
  // g_k = i * exp(2*pi*i*k/n) for dft_c2r.
  const double *packing;
  // Long complex transforms in four steps, n = n1 * n2 (0: none): the n2
  // transforms of length n1 over j1 (element j1*n2 + j2), each output k1
  // times f(j2*k1, n) from `steps` (pair k1*n2 + j2), then the n1 of length
  // n2 over j2, output k2 to element k1 + n1*k2.  The two parts are plans
  // of their own, which this one owns.
  int64_t split[2];
  dft_plan *parts[2];
  const double *steps;
  // Elements (2 * lanes doubles each) of each of a batch's two buffers.
  int64_t elements;
  int64_t bytes;  // the plan and its tables (its parts' included)
};

// Complex lengths from this up, with two factors below it, take the four
// steps (docs/transforms.md gives the split).
constexpr int64_t dft_four_step_min = int64_t{1} << 14;

// The vectors a kernel runs and how.  Sign +1 is the forward transform
// conjugated on both sides; a part of the four steps conjugates on one side
// only, the first step's products after its transform.
struct dft_job {
  const dft_plan *plan;
  const dft_batch *batch;
  bool conj_in, conj_out;
  double scale;
  // The first of the four steps: element t of vector v times pair
  // t*vectors + v of this table, or null.
  const double *step_roots;
  int64_t vectors;
};

// A kernel: the vectors [begin, end) of a job, `lanes` at a time, in
// `work` (dft_work_bytes).  `core` runs a plan's stages on one vector of
// interleaved complex values in buf[0] with buf[1] beside it and buf[2]
// the generic butterfly's values (dft_odd_doubles of one lane), and
// returns the buffer that holds the result (the plans' chirp filters use
// it).
struct dft_kernel {
  void (*run)(const dft_job &job, double *work, int64_t begin, int64_t end);
  const double *(*core)(const dft_core &core, double *const buf[3]);
  int64_t lanes;
};

// Batches of a tile: the batches side by side that move in and out
// together, each element's lines of all of them in one sweep (columns of
// an array), with one buffer more than there are batches, and all of them
// in about half a core's L2 cache: 2 (long lengths), 4 or 8, constants of
// the kernels' loops.  Where a side's elements lie a multiple of 4 KiB
// apart (`aliased`) their lines share sets of the caches, and longer runs
// of lines an element pay for a larger tile: 1024 columns of 1024 took
// 0.95 times the time in tiles of 4 batches instead of 2.  Static: the
// kernels built for wider instruction sets call it, and their objects may
// define no weak symbol.
constexpr int64_t dft_tile_budget = int64_t{256} << 10;
constexpr int64_t dft_tile_budget_aliased = int64_t{384} << 10;
static constexpr int64_t dft_tile_batches(int64_t lanes, const dft_plan &p, bool aliased) {
  const int64_t budget = aliased ? dft_tile_budget_aliased : dft_tile_budget;
  const int64_t fit = budget / (16 * lanes * p.elements) - 1;
  return fit >= 8 ? 8 : fit >= 4 ? 4 : 2;
}
// Doubles of the generic odd butterfly's values for a core on `lanes`
// lanes: t_r, u_r (h each), the terms and partial sums of m (2h + 1) and
// of n (2h - 1) for its largest prime that is not unrolled, h = (p - 1)/2;
// 0 when it has none.  Sized by p, in the thread's work rather than on the
// stack: about 110 KB at 293 with eight lanes.  A multiple of
// eight, so that the buffers after them keep their 64-byte alignment.
// Static, as dft_tile_batches.
static constexpr int64_t dft_odd_doubles(int64_t lanes, const dft_core &c) {
  int64_t p = 0;
  for (int32_t i = 0; i < c.count; ++i)
    if (c.stages[i].p % 2 == 1 && !dft_unrolled(c.stages[i].p) && c.stages[i].p > p)
      p = c.stages[i].p;
  return p == 0 ? 0 : (6 * (p - 1) * lanes + 7) / 8 * 8;
}
// Bytes of one thread's buffers for a plan on a kernel: the generic
// butterfly's values first, then the larger tile's batches and a spare (at
// least four buffers: a batch's two, twice), one batch's two for the
// chirp.
constexpr int64_t dft_work_bytes(const dft_kernel &k, const dft_plan &p) {
  const int64_t tile = dft_tile_batches(k.lanes, p, true) + 1;
  return 8 * dft_odd_doubles(k.lanes, p.core) + (p.chirp_m > 0 ? 2
                                                 : tile < 4    ? 4
                                                               : tile) *
                                                    16 * k.lanes * p.elements;
}
// Vectors of a part of a job on the threads: the larger tile's batches.
constexpr int64_t dft_part_vectors(const dft_kernel &k, const dft_plan &p) {
  return dft_tile_batches(k.lanes, p, true) * k.lanes;
}

// The kernels' entry points, the rows' of the kernel registry
// (transforms/kernels.h); null functions where this build has no AVX2 or
// AVX-512 kernel.
extern const dft_kernel dft_portable;
extern const dft_kernel dft_avx2;
extern const dft_kernel dft_avx512;
// Test hook: when set, every context's transforms run on this kernel.
extern const dft_kernel *zrt_dft_override;
// The kernel of a context's transforms (ctx->kernel, or the test hook's).
const dft_kernel &dft_kernel_of(const zorvik_context *ctx);

// The stages of a complex transform of length n: false when n has a prime
// factor above `bound`.  Tables are not filled.
bool dft_factor(int64_t n, int64_t bound, dft_core *core);
// The chirp length of a length that takes the chirp method: the smallest
// 2^a, 3 * 2^a or 9 * 2^a at least 2n - 1.
int64_t dft_chirp_length(int64_t n);

// The context's plan of (n, kind), made and cached when missing; valid
// until the next call of dft_plan_for on the context.  Returns 0, or
// non-zero with a message on the context when the heap refuses its memory.
int dft_plan_for(zorvik_context *ctx, int64_t n, int32_t kind, const dft_plan **plan);
// Plans a context keeps at most; the least recently used goes first.
constexpr int dft_plans_kept = 16;
