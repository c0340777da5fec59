// Eight lanes in an AVX-512 register, for files built with -mavx512f and
// no contraction (GCC also -mno-fma): every lane rounds as the scalar
// operation.  Internal linkage, like every function of a vector file.
#pragma once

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
};

}  // namespace
