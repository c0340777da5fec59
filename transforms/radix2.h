// The one-dimensional radix-2 pass shared by both entry computations.
#pragma once

#include <cstdint>

#include "runtime/zrt.h"

// A complex vector held in two memory blocks: real parts and imaginary parts.
struct fft_pair {
  memblock re;
  memblock im;
};

// Stage counts: 0 for x <= 1, floor(log2 x) otherwise.  The two rules
// always agree; each pass names the one it uses.
int32_t stage_count_by_shift(int32_t x);
int32_t stage_count_by_halving(int32_t x);

// One stage s of a length-n transform: reads (sr, si), writes (dr, di).
// Positions the stage does not write keep their contents.  The plain
// per-butterfly form, with one sincos call per butterfly.
void radix2_stage(int32_t n, int32_t s, const double *sr, const double *si, double *dr,
                  double *di);

// Runs `stages` Stockham stages over a vector of length n.  Both pairs hold
// the input on entry; stage 0 reads *a and writes *b.  After every stage
// the two pairs exchange roles by sharing references, so on return *a
// holds the pair written last (the input itself when stages is 0).
// Returns 0, or non-zero when a block operation fails.
int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b);
