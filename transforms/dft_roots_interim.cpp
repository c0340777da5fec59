// A stand-in for the roots of unity until their own implementation lands:
// the C library's sincos of the angle reduced to the first octant, for
// both sources.  It keeps the contract's symmetries exactly, which the
// engine's bits rely on; it is not correctly rounded.
#include <math.h>  // sincos

#include "dft_roots.h"
#include "zrt_assert.h"

void dft_root(int32_t, int64_t k, int64_t n, double *cosine, double *sine) {
  ZRT_ASSERT(n >= 1 && n <= dft_roots_max_n && k >= 0 && k < n);
  // The turn k/n as num/den, reflected into [0, 1/8]; every step exact in
  // integers (den <= 8n < 2^57).
  int64_t num = k, den = n;
  const bool sine_negative = 2 * num > den;
  if (sine_negative) num = den - num;  // [0, 1/2]
  const bool cosine_negative = 4 * num > den;
  if (cosine_negative) num = den - 2 * num, den *= 2;  // 1/2 - x, in [0, 1/4]
  const bool swapped = 8 * num > den;
  if (swapped) num = den - 4 * num, den *= 4;  // 1/4 - x, in [0, 1/8]
  double s = 0, c = 0;
  sincos((static_cast<double>(num) * 6.283185307179586) / static_cast<double>(den), &s, &c);
  if (swapped) {
    const double t = s;
    s = c;
    c = t;
  }
  *cosine = cosine_negative ? -c : c;
  *sine = sine_negative ? -s : s;
}

void dft_roots(int32_t source, int64_t n, int64_t first, int64_t count, double *pairs) {
  for (int64_t i = 0; i < count; ++i)
    dft_root(source, first + i, n, &pairs[2 * i], &pairs[2 * i + 1]);
}
