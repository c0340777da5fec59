// Eight lanes in an AVX-512 register, for files built with -mavx512f and
// no contraction (GCC also -mno-fma): every lane rounds as the scalar
// operation.  Internal linkage, like every function of a vector file.
#pragma once

// GCC 12 takes the self-initialised value that its AVX-512 intrinsics
// start unpacks and shuffles from for an uninitialised read (fixed in
// GCC 13): every lane of those results is written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

namespace {

struct avx512_doubles {
  static constexpr int lanes = 8;
  using type = __m512d;
  static type load(const double *p) { return _mm512_load_pd(p); }
  static type loadu(const double *p) { return _mm512_loadu_pd(p); }
  static void store(double *p, type v) { _mm512_store_pd(p, v); }
  static void storeu(double *p, type v) { _mm512_storeu_pd(p, v); }
  static type bcast(const double *p) { return _mm512_set1_pd(*p); }
  static type zero() { return _mm512_setzero_pd(); }
  // Sums in the written operand order (see add_in_order.h).
  static type add(type a, type b) {
    type sum;
    asm("vaddpd %2, %1, %0" : "=v"(sum) : "v"(a), "v"(b));
    return sum;
  }
  static type sub(type a, type b) { return _mm512_sub_pd(a, b); }
  static type mul(type a, type b) { return _mm512_mul_pd(a, b); }
  // The sign bits flipped with an integer xor: AVX-512F has no xor of
  // doubles (that is AVX-512DQ's).
  // (Hidden from the optimiser as lanes_scalar.h's negated is.)
  static type neg(type a) {
    type r =
        _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
    asm("" : "+v"(r));
    return r;
  }

  // The moves: permutations of whole doubles, so every bit comes through.
  // out[i] takes element i of in[0] .. in[7], one per lane: an 8x8
  // transpose in three rounds, pairs, then 128-bit quarters twice.
  static void transpose(const type in[8], type out[8]) {
    type t[8], v[8];
    for (int l = 0; l < 8; l += 2) {
      t[l] = _mm512_unpacklo_pd(in[l], in[l + 1]);      // elements 0 2 4 6 of l, l + 1
      t[l + 1] = _mm512_unpackhi_pd(in[l], in[l + 1]);  // elements 1 3 5 7
    }
    // Each round pairs two registers and keeps their quarters 0 and 2
    // (0x88) or 1 and 3 (0xdd): t[a] with t[a + 2], then v[m] with v[m + 4].
    v[0] = _mm512_shuffle_f64x2(t[0], t[2], 0x88);
    v[1] = _mm512_shuffle_f64x2(t[0], t[2], 0xdd);
    v[2] = _mm512_shuffle_f64x2(t[1], t[3], 0x88);
    v[3] = _mm512_shuffle_f64x2(t[1], t[3], 0xdd);
    v[4] = _mm512_shuffle_f64x2(t[4], t[6], 0x88);
    v[5] = _mm512_shuffle_f64x2(t[4], t[6], 0xdd);
    v[6] = _mm512_shuffle_f64x2(t[5], t[7], 0x88);
    v[7] = _mm512_shuffle_f64x2(t[5], t[7], 0xdd);
    out[0] = _mm512_shuffle_f64x2(v[0], v[4], 0x88);
    out[4] = _mm512_shuffle_f64x2(v[0], v[4], 0xdd);
    out[2] = _mm512_shuffle_f64x2(v[1], v[5], 0x88);
    out[6] = _mm512_shuffle_f64x2(v[1], v[5], 0xdd);
    out[1] = _mm512_shuffle_f64x2(v[2], v[6], 0x88);
    out[5] = _mm512_shuffle_f64x2(v[2], v[6], 0xdd);
    out[3] = _mm512_shuffle_f64x2(v[3], v[7], 0x88);
    out[7] = _mm512_shuffle_f64x2(v[3], v[7], 0xdd);
  }
  // Lane l of r[i] takes p[l*s + i]; store_square is the inverse (the same
  // transpose).
  static void load_square(const double *p, int64_t s, type r[8]) {
    type in[8];
    for (int l = 0; l < 8; ++l) in[l] = loadu(p + l * s);
    transpose(in, r);
  }
  static void store_square(const type r[8], double *p, int64_t s) {
    type out[8];
    transpose(r, out);
    for (int l = 0; l < 8; ++l) storeu(p + l * s, out[l]);
  }
  // Lane l takes the complex value at p + l*s: eight 128-bit loads, the
  // even lanes' in one register and the odd lanes' in another (AVX-512F
  // inserts only 256-bit halves), then unpacks within each 128-bit quarter.
  static void load_complex(const double *p, int64_t s, type &re, type &im) {
    const auto pairs = [p, s](int64_t a, int64_t b) {
      return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + a * s)),
                                  _mm_loadu_pd(p + b * s), 1);
    };
    const type even = _mm512_insertf64x4(_mm512_castpd256_pd512(pairs(0, 2)), pairs(4, 6), 1);
    const type odd = _mm512_insertf64x4(_mm512_castpd256_pd512(pairs(1, 3)), pairs(5, 7), 1);
    re = _mm512_unpacklo_pd(even, odd);  // r0 i0 r2 i2 .., r1 i1 r3 i3 .. -> r0 r1 r2 ..
    im = _mm512_unpackhi_pd(even, odd);
  }
  // Eight interleaved complex values to their parts, and back: one
  // two-register permutation for each result.
  static void deinterleave(const double *p, type &re, type &im) {
    const type a = loadu(p), b = loadu(p + 8);  // r0 i0 .. r3 i3, r4 i4 .. r7 i7
    re = _mm512_permutex2var_pd(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b);
    im = _mm512_permutex2var_pd(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b);
  }
  static void interleave(type re, type im, double *p) {
    storeu(p, _mm512_permutex2var_pd(re, _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), im));
    storeu(p + 8, _mm512_permutex2var_pd(re, _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4), im));
  }
};

}  // namespace
