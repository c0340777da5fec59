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

// GCC 12 takes the self-initialised value that its AVX-512 intrinsics
// start unpacks and shuffles from for an uninitialised read (fixed in
// GCC 13): every lane of those results is written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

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
  static void load_square(const double *p, int64_t s, type r[8]) {
    type in[8];
    for (int l = 0; l < 8; ++l) in[l] = _mm512_loadu_pd(p + l * s);
    transpose(in, r);
  }
  static void store_square(const type r[8], double *p, int64_t s) {
    type out[8];
    transpose(r, out);
    for (int l = 0; l < 8; ++l) _mm512_storeu_pd(p + l * s, out[l]);
  }
  // Past the cache, to whole 64-byte lines (p and p + l * s aligned): for
  // destinations larger than the caches, whose lines would otherwise be
  // read from memory only to be overwritten, and push out what the next
  // units read.  Ordered by the fence at the end of the pass.
  static void stream(double *p, type v) { _mm512_stream_pd(p, v); }
  static void stream_square(const type r[8], double *p, int64_t s) {
    type out[8];
    transpose(r, out);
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
