// The one-dimensional discrete Fourier transform of any length over a
// batch of strided vectors: what the n-dimensional transforms of zorvik.h
// run along each axis.  How each length is computed is fixed by the length
// alone and written in docs/transforms.md.
#pragma once

#include <cstdint>

#include "zrt.h"

enum dft_kind : int32_t {
  dft_c2c = 0,  // n complex values in, n out
  dft_r2c = 1,  // n reals in, n/2 + 1 complex values out
  dft_c2r = 2,  // n/2 + 1 complex values in, n reals out
};

// One transform.  With the context's twiddle source it fixes every bit of
// the result.
struct dft_transform {
  int64_t n;     // the transform's length, >= 1
  int32_t kind;  // a dft_kind
  int32_t sign;  // -1: exp(-2*pi*i*j*k/n), numpy's forward; +1: exp(+2*pi*i*j*k/n), unscaled
};

// The vectors of a batch as one side sees them: element j of vector (a, b)
// at re + a * vstride[0] + b * vstride[1] + j * stride, in doubles, and the
// same offset from im.  Interleaved complex numbers have im = re + 1.
struct dft_side {
  double *re;
  double *im;  // null on a real side
  int64_t stride;
  int64_t vstride[2];
  // Elements each vector holds.  On the input side it may differ from
  // what the transform reads: fewer are followed by zeros, more are cut
  // off (numpy's n).  On the output side it is exactly the output length.
  int64_t count;
};

struct dft_batch {
  dft_side in, out;    // in is only read
  int64_t vectors[2];  // vectors[0] x vectors[1] vectors; either may be 1
};

// The tag of the four steps' block (dft_plan.h), the one memory block a
// call of dft_execute takes.
inline constexpr const char *dft_four_step_tag = "dft->four_steps";

// Transforms every vector of the batch and multiplies each output element
// by `scale`, unless scale is 1.  Each output bit is a function of its own
// input vector's bits, the transform's length, kind and sign, scale and
// ctx->twiddles alone: never of the kernel, the thread count, the batch's
// size or layout, or alignment.  In and out may be the same memory only
// for dft_c2c with the same layout (in place); otherwise they do not
// overlap.  dft_c2r ignores the imaginary parts of input elements 0 and,
// for even n, n/2, as numpy does.
// Called with the context's lock held; runs on up to ctx->threads threads.
// Returns 0, or non-zero with a message on ctx (a refused allocation); the
// output is then unspecified.
int dft_execute(zorvik_context *ctx, const dft_transform &transform, const dft_batch &batch,
                double scale);
