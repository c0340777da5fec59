// The batch kernel on AVX2 registers: four vectors of a batch in the four
// lanes of a register.  Built with -mavx2 and without FMA: vmulpd, vaddpd
// and vsubpd round every lane exactly as the scalar operations do.  Only
// radix2_select calls into it, on CPUs that have AVX2.
#include "radix2.h"

#if defined(__x86_64__) && defined(__AVX2__) && !defined(__FMA__)

#include <immintrin.h>

#include "radix2_kernel.h"

namespace {

struct avx2_lanes {
  static constexpr int lanes = 4;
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
  // Rows a, b, c, d become columns: afterwards a = (a0, b0, c0, d0) and so
  // on.  Moves only, so every bit comes through.
  static void transpose4(type &a, type &b, type &c, type &d) {
    const __m256d ab_lo = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
    const __m256d ab_hi = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
    const __m256d cd_lo = _mm256_unpacklo_pd(c, d);  // c0 d0 c2 d2
    const __m256d cd_hi = _mm256_unpackhi_pd(c, d);  // c1 d1 c3 d3
    a = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x20);
    b = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x20);
    c = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x31);
    d = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x31);
  }
};

void avx2_rows(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<avx2_lanes>::rows(pass, scratch, begin, end);
}
void avx2_columns(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<avx2_lanes>::columns(pass, scratch, begin, end);
}

const radix2_kernel avx2_kernel = {avx2_rows, avx2_columns};

}  // namespace

const radix2_kernel *const radix2_avx2 = &avx2_kernel;

#else

const radix2_kernel *const radix2_avx2 = nullptr;

#endif
