// The batch kernel on AVX-512 registers: eight vectors of a batch in the
// eight lanes of a register, so a column tile is one batch and one tile
// row one register.  Built with -mavx512f and -ffp-contract=off, and with
// GCC -mno-fma (clang's AVX-512F takes FMA with it, but contracts nothing
// with -ffp-contract=off): vmulpd, vaddpd and vsubpd round every lane
// exactly as the scalar operations do, and tests/layout checks that the
// library holds no fused multiply-add.  Only radix2_kernel_of calls into
// it, on CPUs (and systems) that run AVX-512F.
#include "radix2.h"

#if defined(__x86_64__) && defined(__AVX512F__)

#include "lanes_avx512.h"
#include "radix2_kernel.h"

// The sanitizer builds keep the fixed lengths to 2^10 (CMakeLists.txt): to
// 2^16 this file took GCC with AddressSanitizer over four minutes.
#ifndef ZORVIK_WIDE_FIXED_LOG_MAX
#define ZORVIK_WIDE_FIXED_LOG_MAX 16
#endif

namespace {

struct avx512_lanes {
  static constexpr int lanes = 8;
  static constexpr int32_t fixed_log_max = ZORVIK_WIDE_FIXED_LOG_MAX;
  // 32 registers: units of four fused stages.
  static constexpr bool fuse_four = true;
  using type = __m512d;
  static type load(const double *p) { return _mm512_load_pd(p); }
  static type loadu(const double *p) { return _mm512_loadu_pd(p); }
  static void store(double *p, type v) { _mm512_store_pd(p, v); }
  static void storeu(double *p, type v) { _mm512_storeu_pd(p, v); }
  static type bcast(const double *p) { return _mm512_set1_pd(*p); }
  // Sums in the written operand order, which decides the NaN that comes
  // through when both operands are NaN (see add_in_order.h).
  static type add(type a, type b) {
    type sum;
    asm("vaddpd %2, %1, %0" : "=v"(sum) : "v"(a), "v"(b));
    return sum;
  }
  static type sub(type a, type b) { return _mm512_sub_pd(a, b); }
  static type mul(type a, type b) { return _mm512_mul_pd(a, b); }
  static type zero() { return _mm512_setzero_pd(); }

  // The DFT kernel's moves (lanes_avx512.h).
  static void load_square(const double *p, int64_t s, type r[8]) {
    avx512_doubles::load_square(p, s, r);
  }
  static void store_square(const type r[8], double *p, int64_t s) {
    avx512_doubles::store_square(r, p, s);
  }
  // Past the cache, to whole 64-byte lines (p and p + l * s aligned): for
  // destinations larger than the caches, whose lines would otherwise be
  // read from memory only to be overwritten, and push out what the next
  // units read.  Ordered by the fence at the end of the pass.
  static void stream(double *p, type v) { _mm512_stream_pd(p, v); }
  static void stream_square(const type r[8], double *p, int64_t s) {
    type out[8];
    avx512_doubles::transpose(r, out);
    for (int l = 0; l < 8; ++l) _mm512_stream_pd(p + l * s, out[l]);
  }
};

// Streaming stores are weakly ordered: the fence makes them visible before
// the part is reported done, to whichever thread reads them next.
void avx512_rows(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<avx512_lanes>::rows(pass, scratch, begin, end);
  if (pass.stream != 0) _mm_sfence();
}
void avx512_columns(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<avx512_lanes>::columns(pass, scratch, begin, end);
  if (pass.stream != 0) _mm_sfence();
}

}  // namespace

const radix2_kernel radix2_avx512 = {avx512_rows, avx512_columns, avx512_lanes::lanes};

#else

const radix2_kernel radix2_avx512 = {nullptr, nullptr, 8};

#endif
