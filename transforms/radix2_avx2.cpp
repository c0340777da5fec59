// The batch kernel on AVX2 registers: four vectors of a batch in the four
// lanes of a register.  Built with -mavx2 and without FMA: vmulpd, vaddpd
// and vsubpd round every lane exactly as the scalar operations do.  Only
// radix2_kernel_of calls into it, on CPUs that have AVX2.
#include "radix2.h"

#if defined(__x86_64__) && defined(__AVX2__) && !defined(__FMA__)

#include <immintrin.h>

#include "radix2_kernel.h"

namespace {

struct avx2_lanes {
  static constexpr int lanes = 4;
  static constexpr int32_t fixed_log_max = 16;
  using type = __m256d;
  static type load(const double *p) { return _mm256_load_pd(p); }
  static type loadu(const double *p) { return _mm256_loadu_pd(p); }
  static void store(double *p, type v) { _mm256_store_pd(p, v); }
  static void storeu(double *p, type v) { _mm256_storeu_pd(p, v); }
  static type bcast(const double *p) { return _mm256_broadcast_sd(p); }
  // Sums in the written operand order, which decides the NaN that comes
  // through when both operands are NaN (see add_in_order.h).
  static type add(type a, type b) {
    type sum;
    asm("vaddpd %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
    return sum;
  }
  static type sub(type a, type b) { return _mm256_sub_pd(a, b); }
  static type mul(type a, type b) { return _mm256_mul_pd(a, b); }
  static type zero() { return _mm256_setzero_pd(); }
  // r[i] takes element i of the four pieces p, p + s, p + 2s, p + 3s, one
  // per lane.  Zen 1
  // splits every 256-bit operation in two 128-bit halves and makes a
  // lane-crossing shuffle (vperm2f128) cost several cycles, so the pieces
  // come in as 128-bit halves, p0 and p1 in the low lane and p2 and p3 in
  // the high one, and only in-lane unpacks sort them.  Moves only, so every
  // bit comes through.
  static void load_square(const double *p, int64_t s, type r[4]) {
    const double *p0 = p, *p1 = p + s, *p2 = p + 2 * s, *p3 = p + 3 * s;
    const __m256d t0 = halves(p0, p2);          // a0 a1 c0 c1
    const __m256d t1 = halves(p1, p3);          // b0 b1 d0 d1
    const __m256d t2 = halves(p0 + 2, p2 + 2);  // a2 a3 c2 c3
    const __m256d t3 = halves(p1 + 2, p3 + 2);  // b2 b3 d2 d3
    r[0] = _mm256_unpacklo_pd(t0, t1);
    r[1] = _mm256_unpackhi_pd(t0, t1);
    r[2] = _mm256_unpacklo_pd(t2, t3);
    r[3] = _mm256_unpackhi_pd(t2, t3);
  }
  // The inverse: lane l of r[i] to element i of piece l, in 128-bit
  // stores (the store port takes 128 bits a cycle either way).
  static void store_square(const type r[4], double *p, int64_t s) {
    double *p0 = p, *p1 = p + s, *p2 = p + 2 * s, *p3 = p + 3 * s;
    put_halves(_mm256_unpacklo_pd(r[0], r[1]), p0, p2);
    put_halves(_mm256_unpackhi_pd(r[0], r[1]), p1, p3);
    put_halves(_mm256_unpacklo_pd(r[2], r[3]), p0 + 2, p2 + 2);
    put_halves(_mm256_unpackhi_pd(r[2], r[3]), p1 + 2, p3 + 2);
  }
  // The same for pieces of two elements.
  static void load_pairs(const double *p, int64_t s, type r[2]) {
    const double *p0 = p, *p1 = p + s, *p2 = p + 2 * s, *p3 = p + 3 * s;
    const __m256d t0 = halves(p0, p2);  // a0 a1 c0 c1
    const __m256d t1 = halves(p1, p3);  // b0 b1 d0 d1
    r[0] = _mm256_unpacklo_pd(t0, t1);
    r[1] = _mm256_unpackhi_pd(t0, t1);
  }
  static void store_pairs(const type r[2], double *p, int64_t s) {
    double *p0 = p, *p1 = p + s, *p2 = p + 2 * s, *p3 = p + 3 * s;
    put_halves(_mm256_unpacklo_pd(r[0], r[1]), p0, p2);
    put_halves(_mm256_unpackhi_pd(r[0], r[1]), p1, p3);
  }
  // r[l] takes lane l of the four registers r[0] .. r[3], one per lane: a
  // 4x4 transpose in whole registers (unpacks, then vperm2f128, one a
  // cycle on AMD family 25).
  static void transpose4(type r[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]);  // r0[0] r1[0] r0[2] r1[2]
    const __m256d t1 = _mm256_unpackhi_pd(r[0], r[1]);  // r0[1] r1[1] r0[3] r1[3]
    const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]);
    const __m256d t3 = _mm256_unpackhi_pd(r[2], r[3]);
    r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  static __m256d halves(const double *lo, const double *hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
  }
  static void put_halves(__m256d v, double *lo, double *hi) {
    _mm_storeu_pd(lo, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(hi, _mm256_extractf128_pd(v, 1));
  }
};

void avx2_rows(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<avx2_lanes>::rows(pass, scratch, begin, end);
}
void avx2_columns(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<avx2_lanes>::columns(pass, scratch, begin, end);
}

}  // namespace

const radix2_kernel radix2_avx2 = {avx2_rows, avx2_columns, avx2_lanes::lanes};

#else

const radix2_kernel radix2_avx2 = {nullptr, nullptr, 4};

#endif
