// The two entry computations behind zorvik_entry_fouriertest and
// zorvik_entry_fft2D.  Called with the context lock held.
#pragma once

#include <cstdint>

#include "zrt.h"

// Four passes over each [d1][d2] matrix of a [d0][d1][d2] stack; the real
// part of the last pass goes to *out, a block with one reference.
int zrt_fouriertest(zorvik_context *ctx, memblock *out, int32_t *out_d0, int32_t *out_d1,
                    int32_t *out_d2, const double *in, int32_t d0, int32_t d1, int32_t d2);

// Four passes over a complex n-by-m matrix; both parts of the result come
// back in *out_re and *out_im, each with one reference.
int zrt_fft2D(zorvik_context *ctx, memblock *out_re, memblock *out_im, int32_t *out_n,
              int32_t *out_m, const double *in_re, const double *in_im, int32_t n, int32_t m);
