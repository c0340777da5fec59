// The plain arithmetic of the transforms: one sine and cosine per
// butterfly (from the context's twiddle source), one transform per row and
// column, each vector loaded into both work pairs as the blocks of the
// computation hold them.  The bookkeeping (blocks, exchanges of roles,
// entry functions) is the library's own (transforms/bookkeeping.h), so
// fast and plain differ only in their arithmetic, which must agree bit for
// bit.  The tests and the benchmark link this; the library does not.
// (Plain, work pair, exchange of roles: the glossary in CONTRIBUTING.md.)
#pragma once

#include <cstdint>

#include "radix2.h"
#include "zrt.h"

namespace plain {

// One stage s of a length-n transform: reads (sr, si), writes (dr, di);
// sines and cosines from `twiddles` (a ZORVIK_TWIDDLES_ source).
void radix2_stage(int32_t n, int32_t s, const double *sr, const double *si, double *dr, double *di,
                  int32_t twiddles);

// A complex vector: real parts and imaginary parts.
struct vec {
  double *re;
  double *im;
};

// Runs `stages` stages on two pairs that both hold the input, stage 0
// reading a, and returns the pair written last (a itself when stages is
// 0); sines and cosines from `twiddles`.
vec radix2_run(int32_t n, int32_t stages, vec a, vec b, int32_t twiddles);

// Copies the vector at re[t * stride], im[t * stride] (zeros for a null
// im) into the memory of both pairs and runs radix2_run on it.  The
// variables keep their memory: no exchange of roles.
vec transform(int32_t n, int32_t stages, const fft_pair &a, const fft_pair &b, const double *re,
              const double *im, int64_t stride, int32_t twiddles);

// Copies a vector's len elements to re and im (the imaginary parts are
// dropped for a null im).
void store(vec v, int64_t len, double *re, double *im);

// radix2_fft's contract (one_lane.h): on return *a holds the result, and
// the roles were exchanged after every stage.
int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b);

// The entry functions with the plain arithmetic, as
// zorvik_entry_fouriertest and zorvik_entry_fft2D are with the batch
// kernel's: the same wrapping and bookkeeping, another arithmetic table.
int entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0, const zorvik_f64_3d *in0);
int entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                const zorvik_opaque_arr_c_2d *in0);

}  // namespace plain
