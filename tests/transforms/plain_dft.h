// The discrete Fourier transforms as docs/transforms.md writes them, one
// vector at a time in plain scalar code, every root from dft_root where it
// is used (no tables): the oracle the engine must match bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace plain_dft {

// A vector of complex values, or of reals (im empty).
struct values {
  std::vector<double> re, im;
};

// The transform (kind a dft_kind, sign -1 or +1) of length n of one
// vector, its elements as given (fewer than the transform reads are
// followed by zeros, more are cut off), each output times scale unless
// scale is 1; roots from `source`.
values transform(int32_t source, int64_t n, int32_t kind, int32_t sign, const values &in,
                 double scale);

}  // namespace plain_dft
