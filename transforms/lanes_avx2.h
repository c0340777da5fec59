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
  static type neg(type a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
};

}  // namespace
