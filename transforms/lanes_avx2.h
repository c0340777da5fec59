// Four lanes in an AVX2 register, for files built with -mavx2 and without
// FMA: vmulpd, vaddpd and vsubpd round every lane as the scalar operation.
// Internal linkage, like every function of a vector file.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct avx2_doubles {
  static constexpr int lanes = 4;
  using type = __m256d;
  static type load(const double *p) { return _mm256_load_pd(p); }
  static type loadu(const double *p) { return _mm256_loadu_pd(p); }
  static void store(double *p, type v) { _mm256_store_pd(p, v); }
  static void storeu(double *p, type v) { _mm256_storeu_pd(p, v); }
  static type bcast(const double *p) { return _mm256_broadcast_sd(p); }
  static type zero() { return _mm256_setzero_pd(); }
  // Sums in the written operand order, which decides the NaN that comes
  // through when both operands are NaN (see add_in_order.h).
  static type add(type a, type b) {
    type sum;
    asm("vaddpd %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
    return sum;
  }
  static type sub(type a, type b) { return _mm256_sub_pd(a, b); }
  static type mul(type a, type b) { return _mm256_mul_pd(a, b); }
  // The sign bits flipped, hidden from the optimiser as lanes_scalar.h's
  // negated is.
  static type neg(type a) {
    type r = _mm256_xor_pd(a, _mm256_set1_pd(-0.0));
    asm("" : "+x"(r));
    return r;
  }
  // Lane l of r[i] takes p[l*s + i]: a 4x4 transpose in unpacks and
  // 128-bit swaps.  store_square is the inverse (the same transpose).
  static void load_square(const double *p, int64_t s, type r[4]) {
    transpose(loadu(p), loadu(p + s), loadu(p + 2 * s), loadu(p + 3 * s), r);
  }
  static void store_square(const type r[4], double *p, int64_t s) {
    type t[4];
    transpose(r[0], r[1], r[2], r[3], t);
    for (int l = 0; l < 4; ++l) storeu(p + l * s, t[l]);
  }
  static void transpose(type a, type b, type c, type d, type r[4]) {
    const type t0 = _mm256_unpacklo_pd(a, b),
               t1 = _mm256_unpackhi_pd(a, b);  // a0 b0 a2 b2, a1 b1 a3 b3
    const type t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  // Lane l takes the complex value at p + l*s: four 128-bit loads, pairs
  // of them in one register, then unpacks.
  static void load_complex(const double *p, int64_t s, type &re, type &im) {
    const type a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)),
                                        _mm_loadu_pd(p + 2 * s), 1);  // r0 i0 r2 i2
    const type b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + s)),
                                        _mm_loadu_pd(p + 3 * s), 1);  // r1 i1 r3 i3
    re = _mm256_unpacklo_pd(a, b);
    im = _mm256_unpackhi_pd(a, b);
  }
  // Four interleaved complex values to their parts, and back.
  static void deinterleave(const double *p, type &re, type &im) {
    const type a = loadu(p), b = loadu(p + 4);  // r0 i0 r1 i1, r2 i2 r3 i3
    const type lo = _mm256_permute2f128_pd(a, b, 0x20), hi = _mm256_permute2f128_pd(a, b, 0x31);
    re = _mm256_unpacklo_pd(lo, hi);
    im = _mm256_unpackhi_pd(lo, hi);
  }
  static void interleave(type re, type im, double *p) {
    const type lo = _mm256_unpacklo_pd(re, im),
               hi = _mm256_unpackhi_pd(re, im);  // r0 i0 r2 i2, r1 i1 r3 i3
    storeu(p, _mm256_permute2f128_pd(lo, hi, 0x20));
    storeu(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
  }
};

}  // namespace
