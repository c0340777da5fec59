// The plain implementation of the transforms: one sincos call per
// butterfly (from the context's twiddle source), one radix2_fft call per
// row and column, every exchange of roles made through memblock_share.
// The library's fast code must match it bit for bit, memory log and
// figures included; the tests and the benchmark link it, the library does
// not.
#pragma once

#include <cstdint>

#include "runtime/zrt.h"
#include "transforms/radix2.h"

namespace plain {

// One stage s of a length-n transform: reads (sr, si), writes (dr, di);
// sines and cosines from `twiddles` (a ZORVIK_TWIDDLES_ source).
void radix2_stage(int32_t n, int32_t s, const double *sr, const double *si, double *dr, double *di,
                  int32_t twiddles);

// The stages of a transform with an exchange of roles after each; on
// return *a holds the result and *b what the stage before the last wrote.
int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b);

int fouriertest(zorvik_context *ctx, memblock *out, int32_t *out_d0, int32_t *out_d1,
                int32_t *out_d2, const double *in, int32_t d0, int32_t d1, int32_t d2);
int fft2D(zorvik_context *ctx, memblock *out_re, memblock *out_im, int32_t *out_n, int32_t *out_m,
          const double *in_re, const double *in_im, int32_t n, int32_t m);

// The entry functions over the plain computations, as
// zorvik_entry_fouriertest and zorvik_entry_fft2D are over the fast ones.
int entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0, const zorvik_f64_3d *in0);
int entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                const zorvik_opaque_arr_c_2d *in0);

}  // namespace plain
