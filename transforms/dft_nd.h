// The n-dimensional discrete Fourier transforms of zorvik.h over the
// one-dimensional engine (dft.h): the checks of a call's arguments
// (dft_wrapping.cpp) and its passes (dft_nd.cpp).  docs/transforms.md
// fixes the order of the passes, the normalisation and the padding.
#pragma once

#include <cstdint>

#include "dft.h"
#include "zrt.h"

// One array of a call as its caller gave it: `re` is the interleaved
// pairs, the split form's real parts or the real values; `im` the split
// form's imaginary parts, else null.  Strides in elements; null strides
// are C order.
struct dft_nd_given {
  const double *re;
  const double *im;
  const int64_t *shape;
  const int64_t *strides;
  bool complex;
  bool interleaved;
};

// An array after the checks, in doubles: element i at re + sum(i[k] *
// stride[k]) and the same offset from im (re + 1 for interleaved pairs,
// null for reals).
struct dft_nd_array {
  double *re;
  double *im;
  int64_t shape[ZORVIK_DFT_MAX_RANK];
  int64_t stride[ZORVIK_DFT_MAX_RANK];
};

// A checked call: in and out of `rank` dimensions; axis[j] and length[j]
// for j < naxes, axes counted from 0; the factor of the first pass.
struct dft_nd_call {
  int32_t kind;  // a dft_kind
  int32_t sign;  // -1 or +1
  int32_t rank;
  int32_t naxes;
  int32_t axis[ZORVIK_DFT_MAX_RANK];
  int64_t length[ZORVIK_DFT_MAX_RANK];
  double scale;
  dft_nd_array in, out;
};

// Checks a call of the public function `function` and fills *call, or
// leaves a message on ctx and returns non-zero.  Takes no lock.
int dft_nd_check(zorvik_context *ctx, const char *function, int32_t kind, int32_t rank,
                 const dft_nd_given &in, const dft_nd_given &out, int32_t naxes,
                 const int32_t *axes, const int64_t *lengths, int sign, int norm,
                 dft_nd_call *call);

// Runs a checked call's passes in the order of docs/transforms.md.  Called
// with the context's lock held; returns 0, or non-zero with a message on
// ctx (a refused allocation) and no block held.
int dft_nd_run(zorvik_context *ctx, const dft_nd_call &call);

// The tag of the complex-to-real transforms' temporary.
inline constexpr const char *dft_nd_half_tag = "dft->half";
