// The roots of unity the discrete Fourier transforms take their twiddles
// from: cos(2*pi*k/n) and sin(2*pi*k/n).  A plan's tables and the chirp of
// the long prime lengths are made of these values alone, so the source
// decides every twiddle bit (docs/transforms.md).
#pragma once

#include <cstdint>

// Both values for 0 <= k < n, 1 <= n <= dft_roots_max_n, from `source`:
//   ZORVIK_TWIDDLES_EXACT: each the double nearest to the exact value, the
//     same bits on every machine;
//   ZORVIK_TWIDDLES_LIBM: the C library's sincos of an angle reduced
//     exactly to the first octant first (docs/transforms.md gives the
//     expression), so the last bits follow the C library.
// For either source the symmetries of the circle hold exactly: k and n - k
// differ only in the sine's sign, the values at n/2 - k, n/4 +- k and the
// other octants are the first octant's, swapped and negated, the quarter
// turns are exactly 1, 0 and -1 (every zero +0), and the eighth turns are
// +-sqrt(2)/2 rounded to nearest in both parts.  Thread-safe; allocates
// nothing but what MPFR takes on the exact source's rare fallback.
void dft_root(int32_t source, int64_t k, int64_t n, double *cosine, double *sine);

// The roots k = first .. first + count - 1 of n as (cosine, sine) pairs at
// pairs[2 * (k - first)]: the same bits as dft_root for each k, faster for
// a table (a root whose partner in another octant is already in the table
// is copied from it).  first + count <= n.
void dft_roots(int32_t source, int64_t n, int64_t first, int64_t count, double *pairs);

// The longest n the roots are defined for.
constexpr int64_t dft_roots_max_n = int64_t{1} << 53;
