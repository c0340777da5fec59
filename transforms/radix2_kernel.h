// The radix-2 stages and the row and column passes, written once over a
// lane type V and instantiated by radix2_portable.cpp (portable lanes),
// radix2_avx2.cpp (AVX2 registers) and radix2_avx512.cpp (AVX-512).
//
// V supplies `lanes` (4 or 8), `fixed_log_max` (the longest power of two,
// as its log, that gets code of its own: each one more is a large
// instantiation, which the portable kernels, a fallback, do without beyond
// 1024), a value type `type` and load, loadu, store, storeu, bcast, zero,
// add, sub, mul, and the moves between row pieces and lanes:
// load_square(p, stride, r), r[i] taking element i of the L pieces at p,
// p + stride, ..., one per lane (i < L), and store_square, the inverse;
// four-lane types also load_pairs and store_pairs, the same for i < 2.  A
// type with the registers for units of four fused stages says so with
// `fuse_four` (fuses_four).  Each lane holds one vector, so every lane
// runs exactly the scalar sequence of the plain butterfly: tr = br*c -
// bi*sn, ti = bi*c + br*sn, then a+t and a-t, each product and sum rounded
// on its own, in this operand order (the order also decides which NaN
// comes through when two meet).
//
// Layout of a batch of L vectors: element t takes 2L doubles at 2L*t, the
// real parts of the L lanes, then their imaginary parts.  With four lanes
// an element is one 64-byte cache line, with eight two.
//
// Everything here has internal linkage: the vector translation units are
// built with their instruction sets, and no function of them may be
// picked by the linker for the portable path.  For the same reason this
// file calls no inline function of another header (the layout test
// vector_files_define_no_weak_symbol looks for the weak definitions one
// would leave).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "radix2.h"

// Unrolls a short loop over registers before the compiler decides where
// its arrays live: left rolled, GCC keeps an array of __m256d indexed by
// the loop in memory and copies it through general registers.
#define RADIX2_UNROLL _Pragma("GCC unroll 8")

namespace {

inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Entry k of stage s of a twiddle table (radix2.h): its cosine, then its
// sine.
inline const double *twiddle_at(const twiddle_table &tw, int32_t s, int64_t k) {
  return tw.pairs + 2 * (k << (tw.top - s));
}

// True when stage s of a vector with h butterflies writes every position
// below 2h: 2^s divides h.
inline bool stage_is_full(int64_t h, int32_t s) { return h % (int64_t{1} << s) == 0; }

// The lengths 2^LOG, 2 <= LOG <= 16, that may have code of their own (up
// to the lane type's fixed_log_max), with LOG a constant:
// f(std::integral_constant<int32_t, LOG>{}) for those, `other` for every
// other stage count.
template <class R, class F>
R by_fixed_log(int32_t log2n, R other, F f) {
  switch (log2n) {
    case 2:
      return f(std::integral_constant<int32_t, 2>{});
    case 3:
      return f(std::integral_constant<int32_t, 3>{});
    case 4:
      return f(std::integral_constant<int32_t, 4>{});
    case 5:
      return f(std::integral_constant<int32_t, 5>{});
    case 6:
      return f(std::integral_constant<int32_t, 6>{});
    case 7:
      return f(std::integral_constant<int32_t, 7>{});
    case 8:
      return f(std::integral_constant<int32_t, 8>{});
    case 9:
      return f(std::integral_constant<int32_t, 9>{});
    case 10:
      return f(std::integral_constant<int32_t, 10>{});
    case 11:
      return f(std::integral_constant<int32_t, 11>{});
    case 12:
      return f(std::integral_constant<int32_t, 12>{});
    case 13:
      return f(std::integral_constant<int32_t, 13>{});
    case 14:
      return f(std::integral_constant<int32_t, 14>{});
    case 15:
      return f(std::integral_constant<int32_t, 15>{});
    case 16:
      return f(std::integral_constant<int32_t, 16>{});
    default:
      return other;
  }
}

// Whether V has the registers for units of four fused stages (sixteen
// complex values live): its `fuse_four`, false where it has none.
template <class V>
constexpr bool fuses_four() {
  if constexpr (requires { V::fuse_four; })
    return V::fuse_four;
  else
    return false;
}

// The bytes of a transform's two batches beyond which its stages all go
// fused (radix2_lanes::run): V's `chain_bytes`, else 48 KiB.  Below, the
// batches stay in the L1 cache, where a stage alone costs about what its
// arithmetic does and the fused sweeps' bookkeeping shows: on AMD family
// 25 (four lanes, 128 bytes an element for both batches) lengths 12 to
// 300 took 1.0x to 2.1x the time fused, 360 and 400 1.07x and 1.16x, 420
// and more 0.80x to 0.97x.
template <class V>
constexpr int64_t chain_bytes() {
  if constexpr (requires { V::chain_bytes; })
    return V::chain_bytes;
  else
    return int64_t{48} << 10;
}

// Whether V stores past the cache: its `stream` (one register to a whole
// line) and `stream_square` (store_square's, every piece a whole line).
template <class V>
constexpr bool streams = requires {
  &V::stream;
};

inline bool is_line(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 63) == 0; }

template <class V>
struct radix2_lanes {
  using T = typename V::type;
  static constexpr int64_t L = V::lanes;
  static constexpr int64_t E = 2 * L;  // doubles per element
  // Whether stages with few butterflies to a group take them k by k, the
  // twiddle loaded once for a strided sweep over the batch.  Eight lanes
  // always go in element order: their batches outgrow the L1 cache from
  // 256 elements on, where the strided sweeps cost more than the twiddle
  // loads they save (2^13 elements: 0.8x the time in element order).
  static constexpr bool k_outside = L < 8;

  struct complex {
    T re, im;
  };
  [[gnu::always_inline]] static inline complex at(const double *p) {
    return {V::load(p), V::load(p + L)};
  }
  [[gnu::always_inline]] static inline void put(double *p, complex v) {
    V::store(p, v.re);
    V::store(p + L, v.im);
  }

  // The twiddled value t = b * (c + i sn) and the two outputs a + t, a - t.
  struct butterfly {
    complex sum, dif;
  };
  [[gnu::always_inline]] static inline butterfly combine(complex a, complex b, T c, T sn) {
    const T tr = V::sub(V::mul(b.re, c), V::mul(b.im, sn));
    const T ti = V::add(V::mul(b.im, c), V::mul(b.re, sn));
    return {{V::add(a.re, tr), V::add(a.im, ti)}, {V::sub(a.re, tr), V::sub(a.im, ti)}};
  }

  static inline void single_unit(const double *a, const double *b, double *d0, double *d1, T c,
                                 T sn) {
    const butterfly u = combine(at(a), at(b), c, sn);
    put(d0, u.sum);
    put(d1, u.dif);
  }

  // One stage s of a length-n transform: reads src, writes dst.  The
  // butterflies j = q*ns + k run as a (q, k) nest.  Every group of ns
  // butterflies that lies wholly below h writes both outputs of each; in
  // the last group, if it is cut short, the second write of a butterfly is
  // skipped when it falls at or past n.  Positions not written keep what
  // the destination held.
  static void single(int64_t n, int32_t s, const twiddle_table &tw, const double *src,
                     double *dst) {
    const int64_t h = n / 2;
    const int64_t ns = int64_t{1} << s;
    const int64_t whole = h - h % ns;  // butterflies in whole groups
    const int64_t h_e = h * E, ns_e = ns * E;
    if (k_outside && ns * ns < whole) {
      // Short groups: k outside, its twiddle loaded once.
      for (int64_t k = 0; k < ns; ++k) {
        const double *w = twiddle_at(tw, s, k);
        const T c = V::bcast(w), sn = V::bcast(w + 1);
        for (int64_t j0 = 0; j0 < whole; j0 += ns) {
          const double *a = src + (j0 + k) * E;
          double *d = dst + (2 * j0 + k) * E;
          single_unit(a, a + h_e, d, d + ns_e, c, sn);
        }
      }
    } else {
      // Entry k of the stage is tw.pairs + k * step: stepped, not shifted.
      const int64_t step = int64_t{2} << (tw.top - s);
      for (int64_t j0 = 0; j0 < whole; j0 += ns) {
        const double *w = tw.pairs;
        for (int64_t k = 0; k < ns; ++k, w += step) {
          const double *a = src + (j0 + k) * E;
          double *d = dst + (2 * j0 + k) * E;
          single_unit(a, a + h_e, d, d + ns_e, V::bcast(w), V::bcast(w + 1));
        }
      }
    }
    if (whole == h) return;
    // The last group, cut short at h.  Its second output o0 + ns + k lies
    // inside the vector for k below kboth.
    const int64_t j0 = whole;
    const int64_t o0 = 2 * j0;
    const int64_t kmax = h - j0;
    int64_t kboth = n - o0 - ns;
    kboth = kboth < 0 ? 0 : min64(kboth, kmax);
    for (int64_t k = 0; k < kmax; ++k) {
      const double *w = twiddle_at(tw, s, k);
      const butterfly u = combine(at(src + (j0 + k) * E), at(src + (j0 + k) * E + h_e), V::bcast(w),
                                  V::bcast(w + 1));
      put(dst + (o0 + k) * E, u.sum);
      if (k < kboth) put(dst + (o0 + k + ns) * E, u.dif);
    }
  }

  // Twiddles of one fused unit: stage s, then the two of stage s + 1.
  struct fused_twiddles {
    T c, sn, c_sum, sn_sum, c_dif, sn_dif;
  };
  // The twiddles at entry k of stage s (w0) and entries k and k + ns of
  // stage s + 1 (sum, dif).
  static inline fused_twiddles twiddles_at(const double *w0, const double *sum, const double *dif) {
    return {V::bcast(w0),      V::bcast(w0 + 1), V::bcast(sum),
            V::bcast(sum + 1), V::bcast(dif),    V::bcast(dif + 1)};
  }

  // Two fused stages on values: a0, a1 are the inputs of stage-s
  // butterfly j (elements j and j + h), a2, a3 those of butterfly j + h/2
  // (elements j + h/2 and j + h + h/2).  Stage s + 1: butterfly q*2ns + k
  // pairs the two sums, butterfly q*2ns + k + ns the two differences.  The
  // outputs go to elements o, o + ns, o + 2ns, o + 3ns of the unit.
  struct four {
    complex x[4];
  };
  [[gnu::always_inline]] static inline four fused_core(complex a0, complex a1, complex a2,
                                                       complex a3, const fused_twiddles &w) {
    const butterfly u = combine(a0, a1, w.c, w.sn);
    const butterfly v = combine(a2, a3, w.c, w.sn);
    const butterfly x = combine(u.sum, v.sum, w.c_sum, w.sn_sum);
    const butterfly y = combine(u.dif, v.dif, w.c_dif, w.sn_dif);
    return {{x.sum, y.sum, x.dif, y.dif}};
  }

  // One unit of two fused stages: p points at element j of the source,
  // o at element q*4ns + k of the destination; offsets in doubles.
  static inline void fused_unit(const double *p, double *o, int64_t quarter_e, int64_t h_e,
                                int64_t ns_e, const fused_twiddles &w) {
    const four r = fused_core(at(p), at(p + h_e), at(p + quarter_e), at(p + h_e + quarter_e), w);
    RADIX2_UNROLL for (int i = 0; i < 4; ++i) put(o + i * ns_e, r.x[i]);
  }

  // Stages s and s + 1 at once, when both write every position below 2h
  // (2^(s+1) divides h).  Butterflies j and j + h/2 of stage s produce
  // exactly the four values that butterflies q*2ns + k and q*2ns + k + ns
  // of stage s + 1 read, so those stay in registers and are never stored:
  // the same operations on the same values, one pass over memory instead
  // of two.  Reads src, writes dst.
  [[gnu::always_inline]] static inline void fused(int64_t h, int32_t s, const twiddle_table &tw,
                                                  const double *src, double *dst) {
    const int64_t ns = int64_t{1} << s;
    const int64_t quarter = h / 2;
    // Doubles between entries k and k + 1 of stages s and s + 1 in the
    // table: twiddle_at(tw, s, k) is tw.pairs + k * step0.
    const int64_t step0 = int64_t{2} << (tw.top - s), step1 = step0 / 2;
    const double *const dif0 = tw.pairs + ns * step1;
    if (k_outside && ns * ns < quarter) {
      // Few butterflies share a q: k outside, its twiddles loaded once.
      for (int64_t k = 0; k < ns; ++k) {
        const fused_twiddles w =
            twiddles_at(tw.pairs + k * step0, tw.pairs + k * step1, dif0 + k * step1);
        for (int64_t j0 = 0; j0 < quarter; j0 += ns)
          fused_unit(src + (j0 + k) * E, dst + (4 * j0 + k) * E, quarter * E, h * E, ns * E, w);
      }
      return;
    }
    for (int64_t j0 = 0; j0 < quarter; j0 += ns) {
      const double *p = src + j0 * E;
      double *o = dst + 4 * j0 * E;
      const double *w0 = tw.pairs, *sum = tw.pairs, *dif = dif0;
      for (int64_t k = 0; k < ns; ++k, w0 += step0, sum += step1, dif += step1)
        fused_unit(p + k * E, o + k * E, quarter * E, h * E, ns * E, twiddles_at(w0, sum, dif));
    }
  }

  // Twiddles of one unit of three fused stages: stage s at entry k, stage
  // s + 1 at k and k + ns, stage s + 2 at k + r*ns for r = 0 .. 3.
  struct fused3_twiddles {
    const double *w0, *w1, *w2;  // entry k of stages s, s + 1, s + 2
    int64_t ns1, ns2;            // doubles between entries k and k + ns there
  };

  // Stages s and s + 1 of a unit of M*2 stage-s butterflies (three fused
  // stages: M = 2; four: M = 4): butterflies m and m + M read in(m, 0),
  // in(m, 1) and in(m + M, 0), in(m + M, 1), with entry k of stage s at w0;
  // stage s + 1 pairs their sums (entry k at w1) and their differences
  // (entry k + ns, ns1 doubles on), and v[m] takes its outputs in the
  // order of their elements: sum of sums, sum of differences, difference
  // of sums, difference of differences.
  template <int M, class In>
  [[gnu::always_inline]] static inline void first_two(const In &in, const double *w0,
                                                      const double *w1, int64_t ns1,
                                                      complex (&v)[M][4]) {
    const T c0 = V::bcast(w0), s0 = V::bcast(w0 + 1);
    const T c1 = V::bcast(w1), s1 = V::bcast(w1 + 1);
    const T c1d = V::bcast(w1 + ns1), s1d = V::bcast(w1 + ns1 + 1);
    RADIX2_UNROLL for (int m = 0; m < M; ++m) {
      const butterfly u = combine(in(m, 0), in(m, 1), c0, s0);
      const butterfly u2 = combine(in(m + M, 0), in(m + M, 1), c0, s0);
      const butterfly x = combine(u.sum, u2.sum, c1, s1);
      const butterfly y = combine(u.dif, u2.dif, c1d, s1d);
      v[m][0] = x.sum;
      v[m][1] = y.sum;
      v[m][2] = x.dif;
      v[m][3] = y.dif;
    }
  }

  // One unit of three fused stages, its inputs from in(m, c) and its
  // outputs to out(r, value).  Stage s: butterflies j + m*h/4 (m = 0 .. 3)
  // read in(m, 0) and in(m, 1), elements j + m*h/4 and j + h + m*h/4.
  // Stage s + 1: its butterflies 2*j0 + k + c*ns + m*h/2 (c, m in {0, 1})
  // pair the stage-s outputs of m and m + 2, sums for c = 0, differences
  // for c = 1.  Stage s + 2: butterfly 4*j0 + k + r*ns pairs output r of
  // the two halves m = 0 and m = 1 of stage s + 1, and out(r, ...) takes
  // element 8*j0 + k + r*ns.
  template <class In, class Out>
  [[gnu::always_inline]] static inline void fused3_apply(const In &in, const Out &out,
                                                         const fused3_twiddles &w) {
    complex v[2][4];  // stage s + 1 outputs r = 0 .. 3 of half m
    first_two<2>(in, w.w0, w.w1, w.ns1, v);
    RADIX2_UNROLL for (int r = 0; r < 4; ++r) {
      const double *w2 = w.w2 + r * w.ns2;
      const butterfly z = combine(v[0][r], v[1][r], V::bcast(w2), V::bcast(w2 + 1));
      out(r, z.sum);
      out(r + 4, z.dif);
    }
  }

  // The unit on batches: p points at element j = j0 + k of the source, o
  // at element 8*j0 + k of the destination; offsets in doubles.
  [[gnu::always_inline]] static inline void fused3_unit(const double *p, double *o,
                                                        int64_t eighth_e, int64_t h_e, int64_t ns_e,
                                                        const fused3_twiddles &w) {
    fused3_apply([&](int m, int c) { return at(p + m * eighth_e + c * h_e); },
                 [&](int r, complex x) { put(o + r * ns_e, x); }, w);
  }

  // Stages s, s + 1 and s + 2 at once, when all three write every position
  // below 2h (2^(s+2) divides h): the same operations on the same values as
  // three single stages, one pass over memory instead of three.
  [[gnu::always_inline]] static inline void fused3(int64_t h, int32_t s, const twiddle_table &tw,
                                                   const double *src, double *dst) {
    const int64_t ns = int64_t{1} << s;
    const int64_t eighth = h / 4;
    // twiddle_at(tw, s + i, k) is tw.pairs + k * step_i.
    const int64_t step0 = int64_t{2} << (tw.top - s), step1 = step0 / 2, step2 = step0 / 4;
    const int64_t eighth_e = eighth * E, h_e = h * E, ns_e = ns * E;
    fused3_twiddles w{tw.pairs, tw.pairs, tw.pairs, ns * step1, ns * step2};
    if (k_outside && ns * ns < eighth) {
      // Few butterflies share a j0: k outside.
      for (int64_t k = 0; k < ns; ++k, w.w0 += step0, w.w1 += step1, w.w2 += step2)
        for (int64_t j0 = 0; j0 < eighth; j0 += ns)
          fused3_unit(src + (j0 + k) * E, dst + (8 * j0 + k) * E, eighth_e, h_e, ns_e, w);
      return;
    }
    for (int64_t j0 = 0; j0 < eighth; j0 += ns) {
      const double *p = src + j0 * E;
      double *o = dst + 8 * j0 * E;
      w.w0 = w.w1 = w.w2 = tw.pairs;
      for (int64_t k = 0; k < ns; ++k, w.w0 += step0, w.w1 += step1, w.w2 += step2)
        fused3_unit(p + k * E, o + k * E, eighth_e, h_e, ns_e, w);
    }
  }

  // Twiddles of one unit of four fused stages: entry k of stages s .. s+3,
  // and the doubles between entries k and k + ns in stages s+1 .. s+3.
  struct fused4_twiddles {
    const double *w0, *w1, *w2, *w3;
    int64_t ns1, ns2, ns3;
  };

  // One unit of four fused stages, as fused3_apply with sixteen inputs:
  // stage s butterflies j + m*h/8 (m = 0 .. 7) read in(m, 0) and in(m, 1);
  // stage s+1 pairs the outputs of m and m + 4, stage s+2 those of m and
  // m + 2 (r = 0 .. 3 of each), stage s+3 those of m = 0 and m = 1
  // (r = 0 .. 7), and out(r, ...) takes element 16*j0 + k + r*ns.
  template <class In, class Out>
  [[gnu::always_inline]] static inline void fused4_apply(const In &in, const Out &out,
                                                         const fused4_twiddles &w) {
    complex v[4][4];  // stage s+1 outputs r = 0 .. 3 of m
    first_two<4>(in, w.w0, w.w1, w.ns1, v);
    RADIX2_UNROLL for (int r = 0; r < 4; ++r) {
      const double *w2 = w.w2 + r * w.ns2;
      const T c2 = V::bcast(w2), s2 = V::bcast(w2 + 1);
      const butterfly a = combine(v[0][r], v[2][r], c2, s2);  // m = 0: r and r + 4
      const butterfly b = combine(v[1][r], v[3][r], c2, s2);  // m = 1
      const double *w3 = w.w3 + r * w.ns3, *w3d = w.w3 + (r + 4) * w.ns3;
      const butterfly z = combine(a.sum, b.sum, V::bcast(w3), V::bcast(w3 + 1));
      const butterfly zd = combine(a.dif, b.dif, V::bcast(w3d), V::bcast(w3d + 1));
      out(r, z.sum);
      out(r + 8, z.dif);
      out(r + 4, zd.sum);
      out(r + 12, zd.dif);
    }
  }

  // The unit on batches: p points at element j = j0 + k of the source, o
  // at element 16*j0 + k of the destination; offsets in doubles.
  [[gnu::always_inline]] static inline void fused4_unit(const double *p, double *o, int64_t part_e,
                                                        int64_t h_e, int64_t ns_e,
                                                        const fused4_twiddles &w) {
    fused4_apply([&](int m, int c) { return at(p + m * part_e + c * h_e); },
                 [&](int r, complex x) { put(o + r * ns_e, x); }, w);
  }

  // Stages s .. s+3 at once, when all four write every position below 2h
  // (2^(s+3) divides h): as fused3, one pass over memory instead of four.
  [[gnu::always_inline]] static inline void fused4(int64_t h, int32_t s, const twiddle_table &tw,
                                                   const double *src, double *dst) {
    const int64_t ns = int64_t{1} << s;
    const int64_t part = h / 8;
    // twiddle_at(tw, s + i, k) is tw.pairs + k * step_i.
    const int64_t step0 = int64_t{2} << (tw.top - s), step1 = step0 / 2, step2 = step0 / 4,
                  step3 = step0 / 8;
    const int64_t part_e = part * E, h_e = h * E, ns_e = ns * E;
    fused4_twiddles w{tw.pairs, tw.pairs, tw.pairs, tw.pairs, ns * step1, ns * step2, ns * step3};
    if (k_outside && ns * ns < part) {
      // Few butterflies share a j0: k outside.
      for (int64_t k = 0; k < ns; ++k, w.w0 += step0, w.w1 += step1, w.w2 += step2, w.w3 += step3)
        for (int64_t j0 = 0; j0 < part; j0 += ns)
          fused4_unit(src + (j0 + k) * E, dst + (16 * j0 + k) * E, part_e, h_e, ns_e, w);
      return;
    }
    for (int64_t j0 = 0; j0 < part; j0 += ns) {
      const double *p = src + j0 * E;
      double *o = dst + 16 * j0 * E;
      w.w0 = w.w1 = w.w2 = w.w3 = tw.pairs;
      for (int64_t k = 0; k < ns; ++k, w.w0 += step0, w.w1 += step1, w.w2 += step2, w.w3 += step3)
        fused4_unit(p + k * E, o + k * E, part_e, h_e, ns_e, w);
    }
  }

  // Positions [lo, hi) of a length-n vector that stage s leaves alone:
  // from the end of its last group's first outputs, b = h mod 2^s of
  // them, to that group's first second output.  Every other position
  // (below n) is written.  Empty for a full stage.
  struct span {
    int64_t lo, hi;
    int64_t size() const { return hi - lo; }
    bool holds(int64_t p) const { return p >= lo && p < hi; }
  };
  static span unwritten(int64_t n, int32_t s) {
    const int64_t h = n / 2, ns = int64_t{1} << s, b = h % ns, base = 2 * (h - b);
    const int64_t lo = base + b, hi = base + min64(ns, 2 * b + (n & 1));
    return {lo, hi > lo ? hi : lo};
  }
  // Most positions a fused sweep keeps aside (unwritten): what the sweeps
  // of a length beyond it would keep goes stage by stage instead.
  static constexpr int64_t kept_max = 32;
  // Whether a fused sweep may keep aside the positions u of a vector with
  // h butterflies to a stage: at most kept_max, and few enough that their
  // butterflies computed apart (about three for one) cost less than the
  // sweep saves (320, h = 160, with 32 such: 1.9x the time stage by stage).
  static bool keeps(const span &u, int64_t h) { return u.size() <= kept_max && 16 * u.size() <= h; }

  // Stage-s butterfly j of the batch src.
  [[gnu::always_inline]] static inline butterfly stage_unit(int64_t h, int32_t s,
                                                            const twiddle_table &tw,
                                                            const double *src, int64_t j) {
    const double *w = twiddle_at(tw, s, j & ((int64_t{1} << s) - 1));
    return combine(at(src + j * E), at(src + (j + h) * E), V::bcast(w), V::bcast(w + 1));
  }
  // The stage-s butterfly that writes position p, and which of its outputs
  // (0 the sum, 1 the difference); j >= h where no butterfly writes it.
  struct writer {
    int64_t j;
    int c;
  };
  static writer writer_of(int32_t s, int64_t p) {
    const int64_t ns = int64_t{1} << s, r = p & (2 * ns - 1);
    return {(p >> (s + 1)) * ns + (r & (ns - 1)), r >= ns ? 1 : 0};
  }

  // What stage t (base <= t, every stage from base to t full) leaves at
  // position p < 2h, from src, which holds what stage base - 1 left: the
  // values a fusion of those stages never stores.
  static complex full_value(int64_t h, int32_t t, int32_t base, const twiddle_table &tw,
                            const double *src, int64_t p) {
    if (t < base) return at(src + p * E);
    const writer w = writer_of(t, p);
    const double *f = twiddle_at(tw, t, w.j & ((int64_t{1} << t) - 1));
    const butterfly u =
        combine(full_value(h, t - 1, base, tw, src, w.j),
                full_value(h, t - 1, base, tw, src, w.j + h), V::bcast(f), V::bcast(f + 1));
    return w.c != 0 ? u.dif : u.sum;
  }

  // What stage s leaves at position p < n: the output of its butterfly
  // there, from x (what stage s - 1 left), or, where it writes none, what
  // `kept` holds for the positions of us.
  static complex stage_value(int64_t n, int32_t s, const twiddle_table &tw, const double *x,
                             int64_t p, const span &us, const double *kept) {
    const writer w = writer_of(s, p);
    if (w.j >= n / 2) return at(kept + (p - us.lo) * E);
    const butterfly u = stage_unit(n / 2, s, tw, x, w.j);
    return w.c != 0 ? u.dif : u.sum;
  }
  // Butterfly j of stage s + 1 on what stage s leaves, into y: chained's
  // way for the few whose operands it does not have in registers.
  [[gnu::noinline]] static void apart(int64_t n, int32_t s, const twiddle_table &tw,
                                      const double *x, double *y, int64_t j, const span &us,
                                      const double *kept) {
    const int64_t h = n / 2, ns2 = int64_t{2} << s, k = j & (ns2 - 1);
    const double *w = twiddle_at(tw, s + 1, k);
    const butterfly z =
        combine(stage_value(n, s, tw, x, j, us, kept), stage_value(n, s, tw, x, j + h, us, kept),
                V::bcast(w), V::bcast(w + 1));
    const int64_t i0 = j + (j - k);  // k + 2 * (q << (s + 1))
    put(y + i0 * E, z.sum);
    if (i0 + ns2 < n) put(y + (i0 + ns2) * E, z.dif);
  }

  // What every unit of one chained sweep shares.
  struct pair_sweep {
    int64_t n;
    int32_t s;
    int64_t A, D;  // whole groups of stage s + 1; the partners' distance
    span us;       // unwritten(n, s), what `kept` holds
    const double *kept;
  };
  // The twiddles of chained's units of one k: stage s at k and at the
  // partner's k + D, stage s + 1 at k and k + 2^s.
  struct pair_twiddles {
    T c0, s0, c1, s1, d0, e0, d1, e1;
  };
  // Stages s and s + 1 in one sweep, for any length (2^(s+1) <= h): the
  // pair of which no stage need be full.  With h = A*2^(s+1) + B and
  // D = (h + B)/2, the stage-s butterflies j = q*2^s + k and j + D meet in
  // stage s + 1 as the power-of-two fusion has them (j and j + h/2) where
  // k + B < 2^s: butterflies q*2^(s+1) + k and + 2^s take their sums and
  // their differences; where k + B >= 2^(s+1) the same with j + D - 2^s.
  // In between the butterflies of one k form a chain along q: butterfly
  // q*2^(s+1) + k + 2^s takes the difference of j and the sum of j + D,
  // butterfly (q+1)*2^(s+1) + k the sum of the next j and the difference
  // of j + D, carried in registers.  The groups q < A of stage s + 1 read
  // only what stage s writes; its cut-short group q = A, run apart, also
  // reads the positions stage s leaves alone, which hold what stage s - 2
  // left (kept aside before the sweep).  The same operations on the same
  // values as the two stages, one pass over memory instead of two.
  //
  // Reads x (what stage s - 1 left) and writes y (what stage s - 2 left),
  // which then holds what stage s + 1 leaves.  x afterwards holds what
  // stage s leaves at the positions stage s + 2 does not write, where
  // `next` (a stage s + 2 runs): those the next stage keeps.
  // unwritten(n, s) and, with next, unwritten(n, s + 2) hold at most
  // kept_max positions.
  static void chained(int64_t n, int32_t s, const twiddle_table &tw, double *x, double *y,
                      bool next) {
    const int64_t h = n / 2, ns = int64_t{1} << s, ns2 = 2 * ns;
    const int64_t B = h % ns2;
    const span us = unwritten(n, s);
    alignas(64) double kept[kept_max * E];
    for (int64_t p = us.lo; p < us.hi; ++p) put(kept + (p - us.lo) * E, at(y + p * E));
    const pair_sweep sw{n, s, h / ns2, (h + B) / 2, us, kept};
    // k + B below 2^s: closed with j + D; then chained; from 2^(s+1) on
    // closed with j + D - 2^s.
    const int64_t chain_lo = B < ns ? ns - B : 0, chain_hi = B > ns ? ns2 - B : ns;
    pair_range<false>(sw, tw, x, y, 0, chain_lo, sw.D);
    pair_range<true>(sw, tw, x, y, chain_lo, chain_hi, sw.D);
    pair_range<false>(sw, tw, x, y, chain_hi, ns, sw.D - ns);
    // Where stage s + 1 writes nothing it keeps what stage s - 1 left.
    const span u1 = unwritten(n, s + 1);
    for (int64_t p = u1.lo; p < u1.hi; ++p) put(y + p * E, at(x + p * E));
    if (!next) return;
    // What stage s leaves where stage s + 2 writes nothing, all read from x
    // before any is written there.
    const span u2 = unwritten(n, s + 2);
    alignas(64) double left[kept_max * E];
    for (int64_t p = u2.lo; p < u2.hi; ++p)
      put(left + (p - u2.lo) * E, stage_value(n, s, tw, x, p, us, kept));
    for (int64_t p = u2.lo; p < u2.hi; ++p) put(x + p * E, at(left + (p - u2.lo) * E));
  }
  [[gnu::always_inline]] static inline pair_twiddles pair_twiddles_at(const twiddle_table &tw,
                                                                      int32_t s, int64_t k,
                                                                      int64_t D) {
    const int64_t ns = int64_t{1} << s;
    const double *w0 = twiddle_at(tw, s, k), *w1 = twiddle_at(tw, s, (k + D) & (ns - 1));
    const double *v0 = twiddle_at(tw, s + 1, k), *v1 = twiddle_at(tw, s + 1, k + ns);
    return {V::bcast(w0), V::bcast(w0 + 1), V::bcast(w1), V::bcast(w1 + 1),
            V::bcast(v0), V::bcast(v0 + 1), V::bcast(v1), V::bcast(v1 + 1)};
  }
  // One unit of chained: p at stage-s butterfly q*2^s + k in x, its
  // partner `off` doubles on, o at element 4q*2^s + k of y.  CHAIN: the
  // first butterfly of stage s + 1 takes `carry`, which then takes the
  // partner's difference.
  template <bool CHAIN>
  [[gnu::always_inline]] static inline void pair_unit(const double *p, int64_t off, int64_t h_e,
                                                      double *o, int64_t ns_e,
                                                      const pair_twiddles &w, complex &carry) {
    const butterfly u = combine(at(p), at(p + h_e), w.c0, w.s0);
    const butterfly v = combine(at(p + off), at(p + off + h_e), w.c1, w.s1);
    const butterfly z0 = combine(u.sum, CHAIN ? carry : v.sum, w.d0, w.e0);
    const butterfly z1 = combine(u.dif, CHAIN ? v.sum : v.dif, w.d1, w.e1);
    if constexpr (CHAIN) carry = v.dif;
    put(o, z0.sum);
    put(o + ns_e, z1.sum);
    put(o + 2 * ns_e, z0.dif);
    put(o + 3 * ns_e, z1.dif);
  }
  // The cut-short group of stage s + 1 at k: butterflies 2A*2^s + k and
  // + 2^s where below h, their second outputs where below n.  Where stage s
  // writes no second operand, the butterfly takes it from `kept`, its first
  // from the stage-s butterfly computed again: rare enough to go apart.
  template <bool CHAIN>
  [[gnu::always_inline]] static inline void pair_tail(const pair_sweep &sw, const twiddle_table &tw,
                                                      const double *x, double *y, int64_t k,
                                                      int64_t off, const pair_twiddles &w,
                                                      const complex &carry) {
    const int64_t n = sw.n, h = n / 2, ns = int64_t{1} << sw.s, h_e = h * E, ns_e = ns * E;
    const int64_t j0 = 2 * sw.A * ns + k, j1 = j0 + ns, i0 = 4 * sw.A * ns + k;
    if (j0 >= h) return;
    if (sw.us.holds(j0 + h) || sw.us.holds(j1 + h)) {
      // j0 < h here; a list of the two would define weak members.
      apart(n, sw.s, tw, x, y, j0, sw.us, sw.kept);
      if (j1 < h) apart(n, sw.s, tw, x, y, j1, sw.us, sw.kept);
      return;
    }
    const double *p = x + (sw.A * ns + k) * E;
    double *o = y + i0 * E;
    const butterfly u = combine(at(p), at(p + h_e), w.c0, w.s0);
    // Chained, the first butterfly needs no partner.
    const butterfly v = CHAIN && j1 >= h ? u : combine(at(p + off), at(p + off + h_e), w.c1, w.s1);
    const butterfly z0 = combine(u.sum, CHAIN ? carry : v.sum, w.d0, w.e0);
    put(o, z0.sum);
    if (i0 + 2 * ns < n) put(o + 2 * ns_e, z0.dif);
    if (j1 >= h) return;
    const butterfly z1 = combine(u.dif, CHAIN ? v.sum : v.dif, w.d1, w.e1);
    put(o + ns_e, z1.sum);
    if (i0 + 3 * ns < n) put(o + 3 * ns_e, z1.dif);
  }
  // chained's units of k in [lo, hi), their partners `dist` butterflies
  // on.  Few butterflies to a group: k outside, its twiddles loaded once
  // and the carry in registers.  Else k inside, in blocks whose carries
  // wait in the L1 cache: k outside would send every unit of one k to the
  // same few sets of the L1 cache, 4*2^s elements apart.
  template <bool CHAIN>
  static void pair_range(const pair_sweep &sw, const twiddle_table &tw, const double *x, double *y,
                         int64_t lo, int64_t hi, int64_t dist) {
    const int64_t h = sw.n / 2, ns = int64_t{1} << sw.s, h_e = h * E, ns_e = ns * E;
    const int64_t off = dist * E;
    if (k_outside && ns * ns < h / 2) {
      for (int64_t k = lo; k < hi; ++k) {
        const pair_twiddles w = pair_twiddles_at(tw, sw.s, k, sw.D);
        const double *p = x + k * E;
        double *o = y + k * E;
        complex carry = at(p);  // any value: only a chain reads it
        if (CHAIN) carry = combine(at(p + off - ns_e), at(p + off - ns_e + h_e), w.c1, w.s1).dif;
        for (int64_t q = 0; q < sw.A; ++q, p += ns_e, o += 4 * ns_e)
          pair_unit<CHAIN>(p, off, h_e, o, ns_e, w, carry);
        pair_tail<CHAIN>(sw, tw, x, y, k, off, w, carry);
      }
      return;
    }
    constexpr int64_t block = 16;
    complex carry[block];
    // Doubles between the twiddles of k and k + 1 in stages s and s + 1.
    const int64_t step0 = int64_t{2} << (tw.top - sw.s), step1 = step0 / 2;
    // Where the partners' twiddle index k + D wraps past 2^s, a block ends.
    const int64_t wrap = ns - (sw.D & (ns - 1));
    for (int64_t k0 = lo; k0 < hi;) {
      const int64_t k1 = min64(min64(k0 + block, hi), k0 < wrap ? wrap : hi);
      if (CHAIN)
        for (int64_t k = k0; k < k1; ++k) {
          const double *w1 = twiddle_at(tw, sw.s, (k + sw.D) & (ns - 1));
          const double *p = x + (k + dist - ns) * E;
          carry[k - k0] = combine(at(p), at(p + h_e), V::bcast(w1), V::bcast(w1 + 1)).dif;
        }
      const double *const w0_k0 = twiddle_at(tw, sw.s, k0), *const w1_k0 = twiddle_at(
                                                                tw, sw.s, (k0 + sw.D) & (ns - 1));
      const double *const v0_k0 = twiddle_at(tw, sw.s + 1, k0);
      const int64_t v1_off = ns * step1;
      for (int64_t q = 0; q < sw.A; ++q) {
        const double *p = x + (q * ns + k0) * E, *w0 = w0_k0, *w1 = w1_k0, *v0 = v0_k0;
        double *o = y + (4 * q * ns + k0) * E;
        complex *c = carry;
        for (int64_t k = k0; k < k1;
             ++k, p += E, o += E, w0 += step0, w1 += step0, v0 += step1, ++c)
          pair_unit<CHAIN>(
              p, off, h_e, o, ns_e,
              {V::bcast(w0), V::bcast(w0 + 1), V::bcast(w1), V::bcast(w1 + 1), V::bcast(v0),
               V::bcast(v0 + 1), V::bcast(v0 + v1_off), V::bcast(v0 + v1_off + 1)},
              *c);
      }
      for (int64_t k = k0; k < k1; ++k)
        pair_tail<CHAIN>(sw, tw, x, y, k, off, pair_twiddles_at(tw, sw.s, k, sw.D), carry[k - k0]);
      k0 = k1;
    }
  }

  // Whether stages s and s + 1 of a length-n transform of `stages` stages
  // may go through `chained`.
  static bool chains(int64_t n, int32_t s, int32_t stages) {
    return s + 1 < stages && (int64_t{2} << s) <= n / 2 && keeps(unwritten(n, s), n / 2) &&
           (s + 2 >= stages || keeps(unwritten(n, s + 2), n / 2));
  }

  // All stages of a length-n transform between the batches buf[0] and
  // buf[1]; the first is the source of stage 0.  Returns the index of the
  // batch holding the result.  Stage by stage where the two batches fit
  // the L1 cache (chain_bytes), else with every stage fused.
  static int run(int64_t n, int32_t stages, const twiddle_table &tw, double *const buf[2]) {
    return 16 * E * n <= chain_bytes<V>() ? stagewise(n, stages, tw, buf)
                                          : all_fused(n, stages, tw, buf);
  }

  // Stages s .. s + group - 1 from src into dst: fused when group is 2 to
  // 4, stage s alone when it is 1.
  [[gnu::always_inline]] static inline void run_group(int32_t group, int64_t n, int32_t s,
                                                      const twiddle_table &tw, const double *src,
                                                      double *dst) {
    const int64_t h = n / 2;
    if (group == 4)
      fused4(h, s, tw, src, dst);
    else if (group == 3)
      fused3(h, s, tw, src, dst);
    else if (group == 2)
      fused(h, s, tw, src, dst);
    else
      single(n, s, tw, src, dst);
  }

  // Three or two stages are fused when all of them are full and the stage
  // after them is full too (or there is none): the values the fusion never
  // stores would only have been read again at positions that the next
  // stage does not write.  Every other stage runs on its own, with its skipped
  // writes and kept positions, alternating between the batches as the
  // plain pass alternates its pairs.
  static int stagewise(int64_t n, int32_t stages, const twiddle_table &tw, double *const buf[2]) {
    const int64_t h = n / 2;
    int cur = 0;
    for (int32_t s = 0; s < stages;) {
      // Three stages at a time, except that four left go two and two; with
      // registers for it four, where what is left is not five or six.
      const int32_t left = stages - s;
      const bool fuse4 = fuses_four<V>() && h > 0 && (left == 4 || left >= 7) &&
                         stage_is_full(h, s + 3) && (s + 4 >= stages || stage_is_full(h, s + 4));
      const bool fuse3 = !fuse4 && h > 0 && left >= 3 && left != 4 && stage_is_full(h, s + 2) &&
                         (s + 3 >= stages || stage_is_full(h, s + 3));
      const bool fuse = !fuse3 && h > 0 && left >= 2 && stage_is_full(h, s + 1) &&
                        (s + 2 >= stages || stage_is_full(h, s + 2));
      const int32_t group = fuse4 ? 4 : fuse3 ? 3 : fuse ? 2 : 1;
      run_group(group, n, s, tw, buf[cur], buf[1 - cur]);
      s += group;
      cur = 1 - cur;
    }
    return cur;
  }

  // The full stages at the front (2^s divides h) go four, three or two at
  // a time as a power of two's do (run_pow2); when a stage that is not
  // full follows, the positions it leaves alone get what the last fused
  // group's second stage from the end left there, which the fusion never
  // stored.  The other stages go two at a time (chained), the last one of
  // an odd count alone.  A sweep through batches beyond the L1 cache costs
  // about what its loads and stores from the L2 cache do: on AMD family 25
  // a stage alone of length 1000 took 8.2 cycles a butterfly, two stages
  // chained 5 to 8 cycles a butterfly each, the whole transform 0.8x the
  // time stage by stage.
  static int all_fused(int64_t n, int32_t stages, const twiddle_table &tw, double *const buf[2]) {
    const int64_t h = n / 2;
    int32_t full = 0;
    while (full < stages && h > 0 && stage_is_full(h, full)) ++full;
    // Without room to keep aside what the next stage keeps, the last full
    // stage goes with the others.
    if (full < stages && !keeps(unwritten(n, full), h)) --full;
    int cur = 0;
    int32_t s = 0, group = 0;
    while (full >= 2 && s < full) {
      const int32_t left = full - s;
      group = fuses_four<V>() && (left == 4 || left >= 7) ? 4 : left >= 3 && left != 4 ? 3 : 2;
      run_group(group, n, s, tw, buf[cur], buf[1 - cur]);
      s += group;
      cur = 1 - cur;
    }
    if (group > 0 && s < stages) {
      // buf[1 - cur], the group's source, is read for every value before
      // the first is written.
      const span u = unwritten(n, s);
      alignas(64) double left[kept_max * E];
      for (int64_t p = u.lo; p < min64(u.hi, 2 * h); ++p)
        put(left + (p - u.lo) * E, full_value(h, s - 2, s - group, tw, buf[1 - cur], p));
      for (int64_t p = u.lo; p < min64(u.hi, 2 * h); ++p)
        put(buf[1 - cur] + p * E, at(left + (p - u.lo) * E));
    }
    while (s < stages) {
      if (chains(n, s, stages)) {
        chained(n, s, tw, buf[cur], buf[1 - cur], s + 2 < stages);
        s += 2;
      } else {
        single(n, s, tw, buf[cur], buf[1 - cur]);
        s += 1;
      }
      cur = 1 - cur;
    }
    return cur;
  }

  // run for n = 2^LOG, from stage S on, with the length and the stage as
  // constants: every offset of the fused units is then an immediate
  // displacement instead of a pointer held (and on x86-64 spilled) in a
  // register.  A power of two has every stage full, so the stages go
  // together exactly as run groups them.
  template <int32_t LOG, int32_t S, int32_t END = LOG>
  [[gnu::always_inline]] static inline int run_pow2(const twiddle_table &tw, double *const buf[2],
                                                    int cur) {
    constexpr int64_t h = int64_t{1} << (LOG - 1);
    constexpr int32_t left = END - S;
    if constexpr (left <= 0) {
      return cur;
    } else if constexpr (fuses_four<V>() && (left == 4 || left >= 7)) {
      fused4(h, S, tw, buf[cur], buf[1 - cur]);
      return run_pow2<LOG, S + 4, END>(tw, buf, 1 - cur);
    } else if constexpr (left >= 3 && left != 4) {
      fused3(h, S, tw, buf[cur], buf[1 - cur]);
      return run_pow2<LOG, S + 3, END>(tw, buf, 1 - cur);
    } else if constexpr (left >= 2) {
      fused(h, S, tw, buf[cur], buf[1 - cur]);
      return run_pow2<LOG, S + 2, END>(tw, buf, 1 - cur);
    } else {
      single(2 * h, S, tw, buf[cur], buf[1 - cur]);
      return run_pow2<LOG, S + 1, END>(tw, buf, 1 - cur);
    }
  }
  template <int32_t LOG>
  static int run_pow2(const twiddle_table &tw, double *const buf[2]) {
    return run_pow2<LOG, 0>(tw, buf, 0);
  }

  // run, with the powers of two up to 2^fixed_log_max on their own code: the
  // constant offsets pay beyond 1024 too (on Zen 1, row and column
  // passes of 2048 and 4096 took about 0.9x of run's time, columns of
  // 16384 about 0.8x).
  static int run_any(int64_t n, int32_t stages, const twiddle_table &tw, double *const buf[2]) {
    const int cur = n != int64_t{1} << stages ? -1 : by_fixed_log(stages, -1, [&](auto log2n) {
      if constexpr (decltype(log2n)::value <= V::fixed_log_max)
        return run_pow2<decltype(log2n)::value>(tw, buf);
      return -1;
    });
    return cur >= 0 ? cur : run(n, stages, tw, buf);
  }
};

// The passes over matrices.  A batch holds L vectors, one per lane: L
// rows, or L columns of a tile of eight (a tile is one batch on eight
// lanes, two on four).  A last group with fewer vectors runs its spare
// lanes on zeros and drops them.
template <class V>
struct radix2_passes {
  using T = typename V::type;
  using lanes = radix2_lanes<V>;
  static constexpr int64_t L = V::lanes;
  static_assert(L == 4 || L == 8, "the passes batch four or eight vectors");
  static constexpr int64_t E = 2 * L;  // doubles per element of a batch
  static constexpr int64_t B = 8 / L;  // batches per tile

  // Width of tile g of a matrix with `cols` columns, and its first element.
  static int64_t tile_width(int64_t cols, int64_t g) { return min64(8, cols - 8 * g); }
  static int64_t tile_start(int64_t rows, int64_t g) { return 8 * g * rows; }

  // L row pieces of L elements at p, p + stride, ..., one per lane, into L
  // consecutive elements of a batch: out points at the real or imaginary
  // part of the first of them, element i of each piece goes to out + E*i.
  static void put_block(const double *p, int64_t stride, double *out) {
    T r[L];
    V::load_square(p, stride, r);
    RADIX2_UNROLL for (int i = 0; i < L; ++i) V::store(out + E * i, r[i]);
  }
  // The inverse: the L elements at in, in + E, ... of a batch part out to
  // L row pieces.
  static void take_block(const double *in, double *p, int64_t stride) {
    T r[L];
    RADIX2_UNROLL for (int i = 0; i < L; ++i) r[i] = V::load(in + E * i);
    V::store_square(r, p, stride);
  }

  // Rows v .. v+used-1 of a [rows][len] matrix into the parts at `part` of
  // a batch; a null source gives zeros.
  static void gather_rows(const double *src, bool tiled, int64_t rows, int64_t len, int64_t v,
                          int64_t used, double *out, int64_t part) {
    if (src == nullptr) {
      for (int64_t t = 0; t < len; ++t) V::store(out + E * t + part, V::zero());
      return;
    }
    if (!tiled) {
      const double *r = src + v * len;
      int64_t t = 0;
      if (used == L)
        for (; t + L <= len; t += L) put_block(r + t, len, out + E * t + part);
      for (; t < len; ++t)
        for (int64_t l = 0; l < L; ++l) out[E * t + part + l] = l < used ? r[l * len + t] : 0.0;
      return;
    }
    for (int64_t g = 0; 8 * g < len; ++g) {
      const int64_t w = tile_width(len, g);
      const double *r = src + tile_start(rows, g) + v * w;
      double *o = out + E * 8 * g + part;
      if (used == L && w == 8) {
        for (int64_t c = 0; c < 8; c += L) put_block(r + c, 8, o + c * E);
        continue;
      }
      for (int64_t i = 0; i < w; ++i)
        for (int64_t l = 0; l < L; ++l) o[E * i + l] = l < used ? r[l * w + i] : 0.0;
    }
  }

  static void scatter_rows(const double *in, int64_t part, bool tiled, int64_t rows, int64_t len,
                           int64_t v, int64_t used, double *dst) {
    if (!tiled) {
      double *r = dst + v * len;
      int64_t t = 0;
      if (used == L)
        for (; t + L <= len; t += L) take_block(in + E * t + part, r + t, len);
      for (; t < len; ++t)
        for (int64_t l = 0; l < used; ++l) r[l * len + t] = in[E * t + part + l];
      return;
    }
    for (int64_t g = 0; 8 * g < len; ++g) {
      const int64_t w = tile_width(len, g);
      double *r = dst + tile_start(rows, g) + v * w;
      const double *i_ = in + E * 8 * g + part;
      if (used == L && w == 8) {
        for (int64_t c = 0; c < 8; c += L) take_block(i_ + c * E, r + c, 8);
        continue;
      }
      for (int64_t i = 0; i < w; ++i)
        for (int64_t l = 0; l < used; ++l) r[l * w + i] = i_[E * i + l];
    }
  }

  // The transforms of one loaded batch; returns the index of the buffer
  // holding the result.  Buffer 0 holds the input.  The plain pass loads
  // its vector into both pairs, but stage 0 always writes every position
  // below 2h (and where it is fused with stage 1, stage 2 does), so of the
  // other buffer only the last element of an odd length is ever read.
  static int transform(const radix2_pass &p, double *const buf[2]) {
    int cur = 0;
    for (int32_t t = 0; t < p.transforms; ++t) {
      const int32_t stages = p.stages[t];
      if (stages == 0) continue;
      if (p.len % 2 == 1)
        std::memcpy(buf[1 - cur] + E * (p.len - 1), buf[cur] + E * (p.len - 1), sizeof(double) * E);
      double *const order[2] = {buf[cur], buf[1 - cur]};
      if (lanes::run_any(p.len, stages, *p.twiddles, order) == 1) cur = 1 - cur;
    }
    return cur;
  }

  // Element t of L rows of a matrix, one per lane: lane l at
  // first + l*stride + offset(t) in the real or the imaginary parts.
  struct row_access {
    int64_t first, stride;
    bool tiled;
    int64_t tile_step;  // elements from a tile to the next
    int64_t offset(int64_t t) const { return tiled ? (t >> 3) * tile_step + (t & 7) : t; }
  };
  static row_access rows_at(bool tiled, int64_t rows, int64_t len, int64_t v) {
    const int64_t stride = tiled ? 8 : len;
    return {v * stride, stride, tiled, tile_start(rows, 1)};
  }
  // Elements t and t + 1 (t even, so both in one tile) of the L rows.
  [[gnu::always_inline]] static inline void load_pair(const double *part, const row_access &a,
                                                      int64_t t, T r[2]) {
    V::load_pairs(part + a.first + a.offset(t), a.stride, r);
  }
  [[gnu::always_inline]] static inline void store_pair(const T r[2], const row_access &a, int64_t t,
                                                       double *part) {
    V::store_pairs(r, part + a.first + a.offset(t), a.stride);
  }

  // Elements t and t + 1 of the L rows, both parts (zeros for a null
  // imaginary source).
  [[gnu::always_inline]] static inline void load_complex_pair(const radix2_pass &p,
                                                              const row_access &a, int64_t t,
                                                              typename lanes::complex x[2]) {
    T re[2], im[2] = {V::zero(), V::zero()};
    load_pair(p.src_re, a, t, re);
    if (p.src_im != nullptr) load_pair(p.src_im, a, t, im);
    x[0] = {re[0], im[0]};
    x[1] = {re[1], im[1]};
  }
  [[gnu::always_inline]] static inline void store_complex_pair(const radix2_pass &p,
                                                               const row_access &a, int64_t t,
                                                               typename lanes::complex x0,
                                                               typename lanes::complex x1) {
    const T re[2] = {x0.re, x1.re};
    store_pair(re, a, t, p.dst_re);
    if (p.dst_im == nullptr) return;
    const T im[2] = {x0.im, x1.im};
    store_pair(im, a, t, p.dst_im);
  }

  // Stages 0 and 1 of L rows of length 2^LOG, read straight from the
  // matrix, two units at a time, into the batch dst.  Both stages have
  // groups of one butterfly: the unit of j reads elements j, j + h/2,
  // j + h, j + h + h/2 and writes 4j .. 4j + 3, all with entry 0 of the
  // twiddles.
  template <int32_t LOG>
  [[gnu::always_inline]] static inline void first_direct(const radix2_pass &p, const row_access &in,
                                                         double *dst) {
    constexpr int64_t h = int64_t{1} << (LOG - 1), q = h / 2;
    const twiddle_table &tw = *p.twiddles;
    const typename lanes::fused_twiddles w =
        lanes::twiddles_at(twiddle_at(tw, 0, 0), twiddle_at(tw, 1, 0), twiddle_at(tw, 1, 1));
    for (int64_t j = 0; j < q; j += 2) {
      typename lanes::complex a[4][2];  // elements j + i*q and j + 1 + i*q
      RADIX2_UNROLL for (int i = 0; i < 4; ++i) load_complex_pair(p, in, j + i * q, a[i]);
      RADIX2_UNROLL for (int d = 0; d < 2; ++d) {
        // fused_core's order: j, j + h, j + h/2, j + h + h/2.
        const typename lanes::four r = lanes::fused_core(a[0][d], a[2][d], a[1][d], a[3][d], w);
        double *o = dst + 4 * (j + d) * E;
        RADIX2_UNROLL for (int i = 0; i < 4; ++i) lanes::put(o + i * E, r.x[i]);
      }
    }
  }

  // Stages LOG-2 and LOG-1 from the batch src straight into the rows, two
  // units at a time.  Stage LOG-2 has one group of h/2 butterflies, LOG-1
  // one of h: the unit of k reads elements k, k + h, k + h/2, k + h + h/2
  // and writes k + i*h/2.
  template <int32_t LOG>
  [[gnu::always_inline]] static inline void last_direct(const radix2_pass &p, const double *src,
                                                        const row_access &out) {
    constexpr int64_t h = int64_t{1} << (LOG - 1), q = h / 2;
    const twiddle_table &tw = *p.twiddles;
    const int64_t step0 = int64_t{2} << (tw.top - (LOG - 2)), step1 = step0 / 2;
    for (int64_t k = 0; k < q; k += 2) {
      typename lanes::complex r[4][2];  // elements k + i*q and k + 1 + i*q
      RADIX2_UNROLL for (int d = 0; d < 2; ++d) {
        const double *e = src + (k + d) * E;
        const double *w0 = tw.pairs + (k + d) * step0, *w1 = tw.pairs + (k + d) * step1;
        const typename lanes::four x = lanes::fused_core(
            lanes::at(e), lanes::at(e + h * E), lanes::at(e + q * E), lanes::at(e + (h + q) * E),
            lanes::twiddles_at(w0, w1, w1 + q * step1));
        RADIX2_UNROLL for (int i = 0; i < 4; ++i) r[i][d] = x.x[i];
      }
      RADIX2_UNROLL for (int i = 0; i < 4; ++i)
          store_complex_pair(p, out, k + i * q, r[i][0], r[i][1]);
    }
  }

  // Eight lanes take element t of their rows from 8x8 blocks, eight rows
  // by eight elements moved in whole registers (pieces of two elements,
  // as four lanes take them, cost more shuffles and 128-bit memory
  // operations).  The first three or four stages read their inputs from
  // the blocks moved into a staging area of 8 or 16 KiB, which stays in
  // the L1 cache, and the last ones leave their outputs there for the
  // blocks out, so the batch (32 KiB at 256 elements, in L2 beyond) is
  // never written with the input nor read for the output.  The same fused units as run's on the
  // same values, in the same order of operations.
  using stage_area = double[8 * 8 * E];  // block b, element d at (8b + d) * E

  // Elements t0 .. t0 + 7 of one part of the L rows to or from eight
  // consecutive elements of a staging area.
  static void block_in(const double *part, const row_access &a, int64_t t0, double *out) {
    put_block(part + a.first + a.offset(t0), a.stride, out);
  }
  static void block_out(const double *in, const row_access &a, int64_t t0, double *part,
                        bool stream) {
    double *p = part + a.first + a.offset(t0);
    if constexpr (streams<V>) {
      // Whole lines only: a streaming store of part of a line is a partial
      // write to memory.
      if (stream && is_line(p) && (a.stride * 8) % 64 == 0) {
        T r[L];
        RADIX2_UNROLL for (int i = 0; i < L; ++i) r[i] = V::load(in + E * i);
        V::stream_square(r, p, a.stride);
        return;
      }
    }
    take_block(in, p, a.stride);
  }

  // The stages the staged and wide ends take, F at the front and G at the
  // back: three, but where the lane type fuses four, 2^8 goes four and
  // four (the batch is then written once and read once, no pass between)
  // and 2^7 four and three; without, 2^7 ends with two (three at each end
  // would leave one).
  template <int32_t LOG>
  static constexpr int32_t front_stages() {
    return fuses_four<V>() && (LOG == 7 || LOG == 8) ? 4 : 3;
  }
  template <int32_t LOG>
  static constexpr int32_t back_stages() {
    return fuses_four<V>() && LOG == 8 ? 4 : LOG == 7 ? (fuses_four<V>() ? 3 : 2) : 3;
  }
  // Two transforms in turn on columns: the C stages that across takes
  // from each, and the second's last stages, so that 2^7 goes 4 + 3 and
  // 3 + 4 where four fuse (2 + 3 + 2 and 2 + 3 + 2 where they do not).
  template <int32_t LOG>
  static constexpr int32_t across_stages() {
    return LOG == 7 ? (fuses_four<V>() ? 3 : 2) : front_stages<LOG>();
  }
  template <int32_t LOG>
  static constexpr int32_t back_after_across() {
    return fuses_four<V>() && LOG == 7 ? 4 : back_stages<LOG>();
  }

  // The unit of F (3 or 4) fused stages at stage 0, whose inputs are
  // elements j + i*n/2^F (i = m + 2^(F-1)*c) and whose outputs r go to
  // element 2^F*j + r, all with entry 0 of the twiddles.
  template <int32_t F, class In, class Out>
  [[gnu::always_inline]] static inline void first_unit(const twiddle_table &tw, const In &in,
                                                       const Out &out) {
    const int64_t step1 = int64_t{1} << tw.top;  // doubles between entries k and k + 1 of stage 1
    if constexpr (F == 4) {
      const typename lanes::fused4_twiddles w{tw.pairs, tw.pairs,  tw.pairs, tw.pairs,
                                              step1,    step1 / 2, step1 / 4};
      lanes::fused4_apply(in, out, w);
    } else {
      const typename lanes::fused3_twiddles w{tw.pairs, tw.pairs, tw.pairs, step1, step1 / 2};
      lanes::fused3_apply(in, out, w);
    }
  }

  // The unit k of the last G (2, 3 or 4) fused stages of a transform of
  // length 2^LOG in the batch src: it reads elements k + i*n/2^G and hands
  // output r, element k + r*n/2^G, to out(r, value).
  template <int32_t LOG, int32_t G, class Out>
  [[gnu::always_inline]] static inline void last_unit(const twiddle_table &tw, const double *src,
                                                      int64_t k, const Out &out) {
    constexpr int64_t n = int64_t{1} << LOG, h = n / 2, ns = n >> G;
    constexpr int32_t s = LOG - G;
    const int64_t step0 = int64_t{2} << (tw.top - s), step1 = step0 / 2, step2 = step0 / 4;
    const double *e = src + k * E;
    if constexpr (G == 4) {
      const int64_t step3 = step0 / 8;
      const typename lanes::fused4_twiddles w{tw.pairs + k * step0,
                                              tw.pairs + k * step1,
                                              tw.pairs + k * step2,
                                              tw.pairs + k * step3,
                                              ns * step1,
                                              ns * step2,
                                              ns * step3};
      lanes::fused4_apply([&](int m, int c) { return lanes::at(e + (m * ns + c * h) * E); }, out,
                          w);
    } else if constexpr (G == 3) {
      const typename lanes::fused3_twiddles w{tw.pairs + k * step0, tw.pairs + k * step1,
                                              tw.pairs + k * step2, ns * step1, ns * step2};
      lanes::fused3_apply([&](int m, int c) { return lanes::at(e + (m * ns + c * h) * E); }, out,
                          w);
    } else {
      const typename lanes::four x = lanes::fused_core(
          lanes::at(e), lanes::at(e + h * E), lanes::at(e + ns * E), lanes::at(e + (h + ns) * E),
          lanes::twiddles_at(tw.pairs + k * step0, tw.pairs + k * step1,
                             tw.pairs + (k + ns) * step1));
      RADIX2_UNROLL for (int r = 0; r < 4; ++r) out(r, x.x[r]);
    }
  }

  // The first F stages of L rows of length 2^LOG (LOG >= 6) into the batch
  // dst, through the staging area: 2^F blocks of eight elements, block
  // m + 2^(F-1)*c holding elements j0 + (m + 2^(F-1)*c)*n/2^F onwards.
  // IM: the rows have imaginary parts (else zeros).
  template <int32_t LOG, int32_t F, bool IM>
  static void first_staged(const radix2_pass &p, const row_access &in, double *dst) {
    constexpr int64_t n = int64_t{1} << LOG, ef = n >> F, half = int64_t{1} << (F - 1);
    static_assert(ef % 8 == 0, "the staging area moves whole blocks of eight elements");
    alignas(64) double stage[8 * (int64_t{1} << F) * E];  // block b, element d at (8b + d) * E
    for (int64_t j0 = 0; j0 < ef; j0 += 8) {
      for (int64_t b = 0; b < 2 * half; ++b) {
        block_in(p.src_re, in, j0 + b * ef, stage + 8 * b * E);
        if constexpr (IM) block_in(p.src_im, in, j0 + b * ef, stage + 8 * b * E + L);
      }
      for (int64_t d = 0; d < 8; ++d)
        first_unit<F>(
            *p.twiddles,
            [&](int m, int c) {
              const double *x = stage + (8 * (m + half * c) + d) * E;
              return typename lanes::complex{V::load(x), IM ? V::load(x + L) : V::zero()};
            },
            [&](int r, typename lanes::complex x) {
              lanes::put(dst + (((j0 + d) << F) + r) * E, x);
            });
    }
  }

  // The last G stages from the batch src into L rows of length 2^LOG,
  // through the staging area.  IM: the imaginary parts are kept (else
  // dropped).
  template <int32_t LOG, int32_t G, bool IM>
  static void last_staged(const radix2_pass &p, const double *src, const row_access &out) {
    constexpr int64_t n = int64_t{1} << LOG, ns = n >> G;
    static_assert(ns % 8 == 0, "the staging area moves whole blocks of eight elements");
    alignas(64) double stage[8 * (int64_t{1} << G) * E];  // block r, element d at (8r + d) * E
    for (int64_t k0 = 0; k0 < ns; k0 += 8) {
      for (int64_t d = 0; d < 8; ++d)
        last_unit<LOG, G>(*p.twiddles, src, k0 + d, [&](int r, typename lanes::complex x) {
          V::store(stage + (8 * r + d) * E, x.re);
          if constexpr (IM) V::store(stage + (8 * r + d) * E + L, x.im);
        });
      for (int64_t r = 0; r < (int64_t{1} << G); ++r) {
        block_out(stage + 8 * r * E, out, k0 + r * ns, p.dst_re, p.stream != 0);
        if constexpr (IM)
          block_out(stage + 8 * r * E + L, out, k0 + r * ns, p.dst_im, p.stream != 0);
      }
    }
  }

  // L whole rows of length 2^LOG (LOG >= 6) through the staging area at
  // both ends (front_stages and back_stages); the stages between, if
  // any, run on the batch.
  template <int32_t LOG>
  static void rows_staged(const radix2_pass &p, int64_t v, double *const buf[2]) {
    static_assert(LOG >= 6 && L == 8);
    constexpr int32_t F = front_stages<LOG>(), G = back_stages<LOG>();
    const row_access in = rows_at(p.src_tiled, p.count, p.len, v);
    if (p.src_im != nullptr)
      first_staged<LOG, F, true>(p, in, buf[0]);
    else
      first_staged<LOG, F, false>(p, in, buf[0]);
    const double *src = buf[lanes::template run_pow2<LOG, F, LOG - G>(*p.twiddles, buf, 0)];
    const row_access out = rows_at(p.dst_tiled, p.count, p.len, v);
    if (p.dst_im != nullptr)
      last_staged<LOG, G, true>(p, src, out);
    else
      last_staged<LOG, G, false>(p, src, out);
  }

  // The powers of two whose rows and column tiles are read and written in
  // place by the first and last stages: 2^4 to 2^13.  From 2^14 on the
  // first units of a row-major side read sixteen streams, four per row,
  // 2^(LOG-2) elements apart, and lose to the batch (docs/performance.md).
  static constexpr bool direct_log(int32_t log2n) {
    return log2n >= 4 && log2n <= 13 && log2n <= V::fixed_log_max;
  }

  // L whole rows of length 2^LOG (LOG >= 4), their first two stages
  // reading the matrix and their last two writing it: the rows never pass
  // through the batch on their own, which saves a store and a load of
  // every element at each end.  The same fused units as run's, on the same
  // values, in the same order of operations.
  template <int32_t LOG>
  static void rows_direct(const radix2_pass &p, int64_t v, double *const buf[2]) {
    static_assert(LOG >= 4);
    first_direct<LOG>(p, rows_at(p.src_tiled, p.count, p.len, v), buf[0]);
    const double *src = buf[lanes::template run_pow2<LOG, 2, LOG - 2>(*p.twiddles, buf, 0)];
    last_direct<LOG>(p, src, rows_at(p.dst_tiled, p.count, p.len, v));
  }
  using direct_fn = void (*)(const radix2_pass &, int64_t, double *const[2]);
  // True when a row-major side of the pass holds both parts and its rows
  // are 512 elements or longer, for four lanes.  The direct ends then read or write 32
  // streams at once (a quarter of each of four rows, in both parts), many
  // of them a multiple of 4 KiB apart, which share a set of the L1 cache
  // and evict each other's lines before a line is used up.  Through the
  // batch they go four rows of each part front to back: fft2D 2048x2048
  // took 0.67x the time that way on Zen 5 with this kernel, 512x512 and
  // 1024x1024 about 0.9x.  fouriertest, one part on its row-major sides,
  // keeps its direct ends (16 streams; the batch saved under 10% there).
  static bool row_ends_thrash(const radix2_pass &p) {
    return p.len >= 512 &&
           ((p.src_tiled == 0 && p.src_im != nullptr) || (p.dst_tiled == 0 && p.dst_im != nullptr));
  }
  // The rows_direct for the pass, or null where its rows take the batch:
  // a length that is not a power of two from 16 to 8192 (direct_log),
  // stages fewer than the length has, two transforms in turn, or ends
  // that would thrash the L1 cache (row_ends_thrash).
  static direct_fn rows_direct_for(const radix2_pass &p) {
    if (p.transforms != 1 || p.len != int64_t{1} << p.stages[0] || (L == 4 && row_ends_thrash(p)))
      return nullptr;
    return by_fixed_log(p.stages[0], direct_fn{nullptr}, [](auto log2n) -> direct_fn {
      constexpr int32_t log = decltype(log2n)::value;
      if constexpr (L == 8 && log >= 6 && direct_log(log)) return rows_staged<log>;
      if constexpr (L == 4 && direct_log(log)) return rows_direct<log>;
      return nullptr;
    });
  }

  // Rows taken along their elements, where V can transpose four registers
  // (V::transpose4): the lanes of a register on four consecutive elements
  // of one row, not on four rows.  Lane l of a unit is the unit of its own
  // butterfly index, so each lane still runs the scalar butterfly on its
  // own values with its own twiddle.  Stages 0 and 1 take four units j at
  // once (their twiddles depend on the output, not on j) and transpose the
  // outputs into four runs of four elements; every later stage s has
  // groups of 2^s >= 4 butterflies and takes four consecutive k, with
  // their twiddles loaded from a table of the stages' cosines and sines
  // apart.  A row is read and written in whole registers: one transpose a
  // row pass instead of the batch's two (in and out), which on AMD family
  // 25 share their pipes with the additions.
  static constexpr bool along_rows = L == 4 && requires { &V::transpose4; };
  // Rows along go several at a time, each sweep on one row after another:
  // within one row, a sweep reads what the last units of the sweep before
  // wrote, and at 64 elements a row's sweep is too short to cover that
  // wait (one row at a time took 1.4x the time of the four-row batches at
  // 64, in the L1 cache).  A tiled side is also copied for all of them at
  // once, the lines of each tile one after another: on AMD family 25
  // (AVX2), against two rows at a time, fouriertest and fft2D of 64x64
  // took 0.92x the time with eight, 128x128 0.93x to 0.95x with four,
  // 256x256 0.98x with three; the rows' buffers stay within 24 KiB.
  template <int32_t LOG>
  static constexpr int64_t along_together() {
    return LOG <= 6 ? 8 : LOG == 7 ? 4 : LOG == 8 ? 3 : 2;
  }
  // The work of one row pass along: for each row two buffers of its two
  // parts (the real parts, then the imaginary ones), then the twiddle
  // table.
  template <int32_t LOG>
  static constexpr int64_t along_doubles() {
    return (4 * along_together<LOG>() + 2) << LOG;
  }
  // The table: stage s (2 <= s < log) at tab + 2^(s+1), its 2^s cosines,
  // then its 2^s sines; entry k of each is twiddle_at(tw, s, k), bit for bit.
  static void along_twiddles(const twiddle_table &tw, int32_t log, double *tab) {
    for (int32_t s = 2; s < log; ++s) {
      double *c = tab + (int64_t{2} << s), *sn = c + (int64_t{1} << s);
      for (int64_t k = 0; k < int64_t{1} << s; ++k) {
        const double *w = twiddle_at(tw, s, k);
        c[k] = w[0];
        sn[k] = w[1];
      }
    }
  }
  // Four consecutive elements from t of a row buffer of length n, and into
  // it.
  [[gnu::always_inline]] static inline typename lanes::complex along_at(const double *b, int64_t n,
                                                                        int64_t t) {
    return {V::load(b + t), V::load(b + n + t)};
  }
  [[gnu::always_inline]] static inline void along_put(double *b, int64_t n, int64_t t,
                                                      typename lanes::complex x) {
    V::store(b + t, x.re);
    V::store(b + n + t, x.im);
  }
  // Stages 0 and 1 from a row at re, im (IM false: no imaginary parts,
  // zeros) into the buffer d: the units of j .. j + 3 in the lanes,
  // elements j + i*n/4 in, 4(j + l) + i out, then transposed into runs of
  // four elements.  Their twiddles depend on the output, not on j.  (Three
  // stages so took 1.05x the time at 64 to 1024: their sixteen inputs
  // spill.)
  template <int32_t LOG, bool IM>
  static void along_first(const twiddle_table &tw, const double *re, const double *im, double *d) {
    constexpr int64_t n = int64_t{1} << LOG, h = n / 2, q = h / 2;
    const typename lanes::fused_twiddles w =
        lanes::twiddles_at(twiddle_at(tw, 0, 0), twiddle_at(tw, 1, 0), twiddle_at(tw, 1, 1));
    const auto at = [re, im](int64_t t) {
      return typename lanes::complex{V::loadu(re + t), IM ? V::loadu(im + t) : V::zero()};
    };
    for (int64_t j = 0; j < q; j += 4) {
      const typename lanes::four r =
          lanes::fused_core(at(j), at(j + h), at(j + q), at(j + h + q), w);
      T x[4] = {r.x[0].re, r.x[1].re, r.x[2].re, r.x[3].re};
      T y[4] = {r.x[0].im, r.x[1].im, r.x[2].im, r.x[3].im};
      V::transpose4(x);
      V::transpose4(y);
      RADIX2_UNROLL for (int l = 0; l < 4; ++l) along_put(d, n, 4 * (j + l), {x[l], y[l]});
    }
  }
  // The twiddles of entries k .. k + 3 of stage s, from the table.
  [[gnu::always_inline]] static inline void along_twiddle(const double *tab, int32_t s, int64_t k,
                                                          T &c, T &sn) {
    const double *w = tab + (int64_t{2} << s) + k;
    c = V::load(w);
    sn = V::load(w + (int64_t{1} << s));
  }
  // Stages S, S + 1 and S + 2 fused, from the buffer src to out(t, value),
  // four elements from t: the units of the batch's fused3 with k .. k + 3
  // in the lanes (fused3_apply's order).
  template <int32_t LOG, int32_t S, class Out>
  [[gnu::always_inline]] static inline void along_triple(const double *tab, const double *src,
                                                         const Out &out) {
    constexpr int64_t n = int64_t{1} << LOG, h = n / 2, eighth = h / 4, ns = int64_t{1} << S;
    static_assert(ns >= 4);
    for (int64_t j0 = 0; j0 < eighth; j0 += ns)
      for (int64_t k = 0; k < ns; k += 4) {
        const int64_t j = j0 + k;
        T c0, s0, c1, s1, c1d, s1d;
        along_twiddle(tab, S, k, c0, s0);
        along_twiddle(tab, S + 1, k, c1, s1);
        along_twiddle(tab, S + 1, k + ns, c1d, s1d);
        typename lanes::complex v[2][4];  // stage S + 1 outputs r = 0 .. 3 of half m
        RADIX2_UNROLL for (int m = 0; m < 2; ++m) {
          const auto in = [&](int i, int c) { return along_at(src, n, j + i * eighth + c * h); };
          const typename lanes::butterfly u = lanes::combine(in(m, 0), in(m, 1), c0, s0);
          const typename lanes::butterfly u2 = lanes::combine(in(m + 2, 0), in(m + 2, 1), c0, s0);
          const typename lanes::butterfly x = lanes::combine(u.sum, u2.sum, c1, s1);
          const typename lanes::butterfly y = lanes::combine(u.dif, u2.dif, c1d, s1d);
          v[m][0] = x.sum;
          v[m][1] = y.sum;
          v[m][2] = x.dif;
          v[m][3] = y.dif;
        }
        RADIX2_UNROLL for (int r = 0; r < 4; ++r) {
          T c2, s2;
          along_twiddle(tab, S + 2, k + r * ns, c2, s2);
          const typename lanes::butterfly z = lanes::combine(v[0][r], v[1][r], c2, s2);
          out(8 * j0 + k + r * ns, z.sum);
          out(8 * j0 + k + (r + 4) * ns, z.dif);
        }
      }
  }
  // Stages S and S + 1 fused, from the buffer src to out(t, value), four
  // elements from t: the units of the batch's `fused` with k .. k + 3 in
  // the lanes.
  template <int32_t LOG, int32_t S, class Out>
  [[gnu::always_inline]] static inline void along_pair(const double *tab, const double *src,
                                                       const Out &out) {
    constexpr int64_t n = int64_t{1} << LOG, h = n / 2, quarter = h / 2, ns = int64_t{1} << S;
    static_assert(ns >= 4);
    for (int64_t j0 = 0; j0 < quarter; j0 += ns)
      for (int64_t k = 0; k < ns; k += 4) {
        typename lanes::fused_twiddles w;
        along_twiddle(tab, S, k, w.c, w.sn);
        along_twiddle(tab, S + 1, k, w.c_sum, w.sn_sum);
        along_twiddle(tab, S + 1, k + ns, w.c_dif, w.sn_dif);
        const int64_t j = j0 + k;
        const typename lanes::four r =
            lanes::fused_core(along_at(src, n, j), along_at(src, n, j + h),
                              along_at(src, n, j + quarter), along_at(src, n, j + h + quarter), w);
        RADIX2_UNROLL for (int i = 0; i < 4; ++i) out(4 * j0 + k + i * ns, r.x[i]);
      }
  }
  // The stages after the first sweep go three at a time (a butterfly of
  // three fused took what one of two does, 1.1x what the batch's take, and
  // a stage alone 1.4x), but two where four are left: the last sweep takes
  // along_last_stages() of them and writes the row.
  template <int32_t LOG>
  static constexpr int32_t along_last_stages() {
    int32_t left = LOG - 2;
    while (left >= 5) left -= 3;
    return left == 3 ? 3 : 2;
  }
  // The last sweep, from the buffer src into a row at re, im (IM false:
  // the imaginary parts are dropped).
  template <int32_t LOG, bool IM>
  static void along_last(const double *tab, const double *src, double *re, double *im) {
    constexpr int32_t G = along_last_stages<LOG>();
    const auto out = [&](int64_t t, typename lanes::complex x) {
      V::storeu(re + t, x.re);
      if constexpr (IM) V::storeu(im + t, x.im);
    };
    if constexpr (G == 3)
      along_triple<LOG, LOG - 3>(tab, src, out);
    else
      along_pair<LOG, LOG - 2>(tab, src, out);
  }
  // Rows v .. v + m - 1 of a tiled part with `count` rows to or from the
  // parts at work + 4nr + at of row r's buffers, tile after tile: in a
  // tile the rows' lines follow one another.  Along a tiled row itself
  // its lines lie a tile apart, for 2^k rows (k >= 6) a multiple of 4 KiB,
  // all in one set of the L1 cache, and the prefetchers see one line of
  // each tile at a time: one row at a time took 1.1x the time; the first
  // and last sweeps reading and writing the tiles in place took 1.03x to
  // 1.09x at 64 to 256 (two rows together), writing alone in place 1.08x
  // to 1.14x (the rows together as above).
  static void tiles_in(const double *part, int64_t count, int64_t n, int64_t v, int64_t m,
                       double *work, int64_t at) {
    for (int64_t g = 0; 8 * g < n; ++g)
      for (int64_t r = 0; r < m; ++r) {
        const double *from = part + tile_start(count, g) + 8 * (v + r);
        double *to = work + 4 * n * r + at + 8 * g;
        V::store(to, V::loadu(from));
        V::store(to + 4, V::loadu(from + 4));
      }
  }
  static void tiles_out(const double *work, int64_t at, int64_t count, int64_t n, int64_t v,
                        int64_t m, double *part) {
    for (int64_t g = 0; 8 * g < n; ++g)
      for (int64_t r = 0; r < m; ++r) {
        const double *from = work + 4 * n * r + at + 8 * g;
        double *to = part + tile_start(count, g) + 8 * (v + r);
        V::storeu(to, V::load(from));
        V::storeu(to + 4, V::load(from + 4));
      }
  }
  // Stages S .. END - 1 of m rows between their buffers, row r's in work +
  // 4nr and 2n further, from the first: three at a time, two where two or
  // four are left.  Returns the buffer written last.
  template <int32_t LOG, int32_t S, int32_t END>
  [[gnu::always_inline]] static inline int along_middle(const double *tab, double *work, int64_t m,
                                                        int cur) {
    constexpr int64_t n = int64_t{1} << LOG;
    constexpr int32_t left = END - S;
    static_assert(left != 1, "no stage runs alone");
    if constexpr (left <= 0) {
      return cur;
    } else {
      for (int64_t r = 0; r < m; ++r) {
        double *dst = work + 4 * n * r + 2 * n * (1 - cur);
        const auto out = [dst](int64_t t, typename lanes::complex x) { along_put(dst, n, t, x); };
        if constexpr (left == 2 || left == 4)
          along_pair<LOG, S>(tab, work + 4 * n * r + 2 * n * cur, out);
        else
          along_triple<LOG, S>(tab, work + 4 * n * r + 2 * n * cur, out);
      }
      return along_middle<LOG, S + (left == 2 || left == 4 ? 2 : 3), END>(tab, work, m, 1 - cur);
    }
  }
  // Rows v .. v + m - 1 (m <= along_together) of the pass along their
  // elements; work holds along_doubles with the table filled.  The
  // ends have code of their own with imaginary parts and without, chosen
  // by a table; a tiled side goes through the rows' buffers (tiles_in,
  // tiles_out).
  template <int32_t LOG>
  static void along(const radix2_pass &p, int64_t v, int64_t m, double *work) {
    static_assert(LOG >= 4);
    constexpr int64_t n = int64_t{1} << LOG;
    using first_fn = void (*)(const twiddle_table &, const double *, const double *, double *);
    using last_fn = void (*)(const double *, const double *, double *, double *);
    static constexpr first_fn firsts[2] = {along_first<LOG, false>, along_first<LOG, true>};
    static constexpr last_fn lasts[2] = {along_last<LOG, false>, along_last<LOG, true>};
    const double *tab = work + 4 * n * along_together<LOG>();
    const bool src_im = p.src_im != nullptr, dst_im = p.dst_im != nullptr;
    // Row r's buffers: work + 4nr (the first), then 2n further; in each the
    // real parts, then n further the imaginary ones.
    const auto buffer = [work](int64_t r, int b) { return work + 4 * n * r + 2 * n * b; };
    if (p.src_tiled != 0) {
      // The rows into their second buffers first.
      tiles_in(p.src_re, p.count, n, v, m, work, 2 * n);
      if (src_im) tiles_in(p.src_im, p.count, n, v, m, work, 3 * n);
      for (int64_t r = 0; r < m; ++r)
        firsts[src_im](*p.twiddles, buffer(r, 1), buffer(r, 1) + n, buffer(r, 0));
    } else {
      for (int64_t r = 0; r < m; ++r) {
        const int64_t o = (v + r) * n;
        firsts[src_im](*p.twiddles, p.src_re + o, src_im ? p.src_im + o : nullptr, buffer(r, 0));
      }
    }
    const int cur = along_middle<LOG, 2, LOG - along_last_stages<LOG>()>(tab, work, m, 0);
    if (p.dst_tiled != 0) {
      for (int64_t r = 0; r < m; ++r)
        lasts[dst_im](tab, buffer(r, cur), buffer(r, 1 - cur), buffer(r, 1 - cur) + n);
      tiles_out(work, 2 * n * (1 - cur), p.count, n, v, m, p.dst_re);
      if (dst_im) tiles_out(work, 2 * n * (1 - cur) + n, p.count, n, v, m, p.dst_im);
    } else {
      for (int64_t r = 0; r < m; ++r) {
        const int64_t o = (v + r) * n;
        lasts[dst_im](tab, buffer(r, cur), p.dst_re + o, dst_im ? p.dst_im + o : nullptr);
      }
    }
  }
  // Rows [begin, end) of the pass along their elements, in scratch.
  template <int32_t LOG>
  static void along_rows_of(const radix2_pass &p, double *scratch, int64_t begin, int64_t end) {
    constexpr int64_t m = along_together<LOG>();
    static_assert(8 * along_doubles<LOG>() <= 32 * L * (int64_t{1} << LOG) ||
                      8 * along_doubles<LOG>() <= radix2_rows_min_bytes,
                  "the row pass's work fits its batches");
    along_twiddles(*p.twiddles, LOG, scratch + (4 * m << LOG));
    for (int64_t v = begin; v < end; v += m) along<LOG>(p, v, min64(m, end - v), scratch);
  }
  using along_fn = void (*)(const radix2_pass &, double *, int64_t, int64_t);
  // Rows along up to 1024: at 2048 and 4096 (two rows' buffers of 128 and
  // 256 KiB) fouriertest and fft2D took 1.04x and 1.09x to 1.15x the time
  // of the batches (AMD family 25).
  static constexpr int32_t along_log_max = 10;
  // The along for the pass, or null: where V cannot transpose, past
  // along_log_max, and as for rows_direct_for (but with no thrash rule:
  // rows along are read and written a line after another).
  static along_fn along_for(const radix2_pass &p) {
    if constexpr (along_rows) {
      if (p.transforms != 1 || p.len != int64_t{1} << p.stages[0]) return nullptr;
      return by_fixed_log(p.stages[0], along_fn{nullptr}, [](auto log2n) -> along_fn {
        constexpr int32_t log = decltype(log2n)::value;
        if constexpr (direct_log(log) && log <= along_log_max) return along_rows_of<log>;
        return nullptr;
      });
    }
    return nullptr;
  }

  static void rows(const radix2_pass &p, double *scratch, int64_t begin, int64_t end) {
    const int64_t len = p.len;
    if constexpr (along_rows) {
      if (const along_fn f = along_for(p)) {
        f(p, scratch, begin, end);
        return;
      }
    }
    double *const buf[2] = {scratch, scratch + E * len};
    const direct_fn direct = rows_direct_for(p);
    for (int64_t v = begin; v < end; v += L) {
      const int64_t used = min64(L, end - v);
      if (direct != nullptr && used == L) {
        direct(p, v, buf);
        continue;
      }
      gather_rows(p.src_re, p.src_tiled, p.count, len, v, used, buf[0], 0);
      gather_rows(p.src_im, p.src_tiled, p.count, len, v, used, buf[0], L);
      const double *res = buf[transform(p, buf)];
      scatter_rows(res, 0, p.dst_tiled, p.count, len, v, used, p.dst_re);
      if (p.dst_im != nullptr) scatter_rows(res, L, p.dst_tiled, p.count, len, v, used, p.dst_im);
    }
  }

  // The columns of a tile (w <= 8 of them, each element row after row) into
  // its batches: column l to lane l % L of batch l / L.  Spare lanes get
  // zeros.
  static void gather_tile(const double *re, const double *im, int64_t len, int64_t w,
                          double *const batch[B]) {
    if (w == 8) {
      for (int64_t t = 0; t < len; ++t) RADIX2_UNROLL for (int64_t b = 0; b < B; ++b) {
          V::store(batch[b] + E * t, V::loadu(re + 8 * t + L * b));
          V::store(batch[b] + E * t + L, V::loadu(im + 8 * t + L * b));
        }
      return;
    }
    for (int64_t t = 0; t < len; ++t)
      for (int64_t l = 0; l < 8; ++l) {
        double *out = batch[l / L] + E * t + l % L;
        out[0] = l < w ? re[w * t + l] : 0.0;
        out[L] = l < w ? im[w * t + l] : 0.0;
      }
  }

  static void scatter_tile(const double *const batch[B], int64_t len, int64_t w, double *re,
                           double *im) {
    if (w == 8) {
      for (int64_t t = 0; t < len; ++t) RADIX2_UNROLL for (int64_t b = 0; b < B; ++b) {
          V::storeu(re + 8 * t + L * b, V::load(batch[b] + E * t));
          V::storeu(im + 8 * t + L * b, V::load(batch[b] + E * t + L));
        }
      return;
    }
    for (int64_t t = 0; t < len; ++t)
      for (int64_t l = 0; l < w; ++l) {
        const double *in = batch[l / L] + E * t + l % L;
        re[w * t + l] = in[0];
        im[w * t + l] = in[L];
      }
  }

  // L columns of a tile of eight, element t of their parts at re + 8t and
  // im + 8t: the layout of a batch but for the imaginary parts, so the
  // units read and write them as they do batches.
  static inline typename lanes::complex column_at(const double *re, const double *im, int64_t t) {
    return {V::loadu(re + 8 * t), V::loadu(im + 8 * t)};
  }
  static inline void column_put(double *re, double *im, int64_t t, typename lanes::complex x) {
    V::storeu(re + 8 * t, x.re);
    V::storeu(im + 8 * t, x.im);
  }
  // The same past the cache, where the lane type can and a tile row is a
  // whole line of both parts.
  static inline void column_put(double *re, double *im, int64_t t, typename lanes::complex x,
                                bool stream) {
    if constexpr (streams<V>) {
      if (stream && is_line(re + 8 * t) && is_line(im + 8 * t)) {
        V::stream(re + 8 * t, x.re);
        V::stream(im + 8 * t, x.im);
        return;
      }
    }
    column_put(re, im, t, x);
  }

  // L columns of length 2^LOG (LOG >= 4) through `transforms` runs of
  // all their stages, stages 0 and 1 of the first run reading the tile and
  // the last two of the last run writing it, as rows_direct does for rows.
  // The tile may be the source too: every element is read before the
  // first is written.
  template <int32_t LOG>
  static void columns_direct(const radix2_pass &p, int64_t start, int64_t lane,
                             double *const buf[2]) {
    static_assert(LOG >= 4);
    constexpr int64_t h = int64_t{1} << (LOG - 1), q = h / 2;
    const twiddle_table &tw = *p.twiddles;
    const double *sre = p.src_re + start + lane, *sim = p.src_im + start + lane;
    // The unit of j: elements j, j + h, j + h/2, j + h + h/2 to 4j .. 4j + 3.
    const typename lanes::fused_twiddles w01 =
        lanes::twiddles_at(twiddle_at(tw, 0, 0), twiddle_at(tw, 1, 0), twiddle_at(tw, 1, 1));
    for (int64_t j = 0; j < q; ++j) {
      const typename lanes::four r =
          lanes::fused_core(column_at(sre, sim, j), column_at(sre, sim, j + h),
                            column_at(sre, sim, j + q), column_at(sre, sim, j + h + q), w01);
      RADIX2_UNROLL for (int i = 0; i < 4; ++i) lanes::put(buf[0] + (4 * j + i) * E, r.x[i]);
    }
    int cur = lanes::template run_pow2<LOG, 2, LOG - 2>(tw, buf, 0);
    if (p.transforms == 2) {
      cur = lanes::template run_pow2<LOG, LOG - 2, LOG>(tw, buf, cur);
      cur = lanes::template run_pow2<LOG, 0, LOG - 2>(tw, buf, cur);
    }
    // The unit of k: elements k, k + h, k + h/2, k + h + h/2 to k + i*h/2.
    double *dre = p.dst_re + start + lane, *dim = p.dst_im + start + lane;
    const int64_t step0 = int64_t{2} << (tw.top - (LOG - 2)), step1 = step0 / 2;
    const double *src = buf[cur];
    for (int64_t k = 0; k < q; ++k) {
      const double *e = src + k * E;
      const double *w0 = tw.pairs + k * step0, *w1 = tw.pairs + k * step1;
      const typename lanes::four r =
          lanes::fused_core(lanes::at(e), lanes::at(e + h * E), lanes::at(e + q * E),
                            lanes::at(e + (h + q) * E), lanes::twiddles_at(w0, w1, w1 + q * step1));
      RADIX2_UNROLL for (int i = 0; i < 4; ++i) column_put(dre, dim, k + i * q, r.x[i]);
    }
  }
  // The last C stages (2, 3 or 4) of a transform of length 2^LOG and the
  // first C of the transform after it, from src to dst, each unit's values
  // in registers from one to the other.  The last stages' unit k writes
  // elements k + r*n/2^C, which are exactly what the next transform's unit
  // k at stage 0 reads: the same operations on the same values as the two
  // passes, in one.
  template <int32_t LOG, int32_t C>
  static void across(const twiddle_table &tw, const double *src, double *dst) {
    constexpr int64_t ns = int64_t{1} << (LOG - C), half = int64_t{1} << (C - 1);
    const int64_t first_step1 = int64_t{1} << tw.top;  // stage 1 of the next transform
    for (int64_t k = 0; k < ns; ++k) {
      typename lanes::complex x[2 * half];  // elements k + r*n/2^C
      last_unit<LOG, C>(tw, src, k, [&](int r, typename lanes::complex v) { x[r] = v; });
      if constexpr (C >= 3) {
        // Element k + (m + half*c)*n/2^C of the next transform is x[m + half*c].
        first_unit<C>(
            tw, [&](int m, int c) { return x[m + half * c]; },
            [&](int r, typename lanes::complex v) { lanes::put(dst + ((k << C) + r) * E, v); });
      } else {
        // Elements k, k + h, k + n/4, k + h + n/4 of the next transform.
        const typename lanes::four y = lanes::fused_core(
            x[0], x[2], x[1], x[3], lanes::twiddles_at(tw.pairs, tw.pairs, tw.pairs + first_step1));
        RADIX2_UNROLL for (int i = 0; i < 4; ++i) lanes::put(dst + (4 * k + i) * E, y.x[i]);
      }
    }
  }

  // Eight columns (a whole tile on eight lanes) of length 2^LOG (LOG >= 6)
  // as columns_direct runs them, but with the ends of the staged rows
  // (columns need no staging: a tile row is a register).  Of twice as
  // large a batch as four lanes take, one pass fewer at each end.
  template <int32_t LOG>
  static void columns_wide(const radix2_pass &p, int64_t start, int64_t, double *const buf[2]) {
    static_assert(LOG >= 6 && L == 8);
    constexpr int32_t F = front_stages<LOG>();
    constexpr int64_t n = int64_t{1} << LOG, ef = n >> F, half = int64_t{1} << (F - 1);
    const twiddle_table &tw = *p.twiddles;
    const double *sre = p.src_re + start, *sim = p.src_im + start;
    // The first F stages: unit j reads elements j + i*n/2^F and writes
    // 2^F*j onwards.
    for (int64_t j = 0; j < ef; ++j)
      first_unit<F>(
          tw, [&](int m, int c) { return column_at(sre, sim, j + (m + half * c) * ef); },
          [&](int r, typename lanes::complex x) { lanes::put(buf[0] + ((j << F) + r) * E, x); });
    int cur = 0;
    if (p.transforms == 2) {
      // The first transform's last C stages and the second's first C in
      // one pass.
      constexpr int32_t C = across_stages<LOG>(), G = back_after_across<LOG>();
      cur = lanes::template run_pow2<LOG, F, LOG - C>(tw, buf, cur);
      across<LOG, C>(tw, buf[cur], buf[1 - cur]);
      cur = lanes::template run_pow2<LOG, C, LOG - G>(tw, buf, 1 - cur);
      last_wide<LOG, G>(p, start, buf[cur]);
    } else {
      constexpr int32_t G = back_stages<LOG>();
      cur = lanes::template run_pow2<LOG, F, LOG - G>(tw, buf, cur);
      last_wide<LOG, G>(p, start, buf[cur]);
    }
  }
  // The last G stages of columns_wide from the batch src into the tile:
  // unit k writes elements k + r*n/2^G.
  template <int32_t LOG, int32_t G>
  static void last_wide(const radix2_pass &p, int64_t start, const double *src) {
    constexpr int64_t ns = (int64_t{1} << LOG) >> G;
    double *dre = p.dst_re + start, *dim = p.dst_im + start;
    const bool stream = p.stream != 0;
    for (int64_t k = 0; k < ns; ++k)
      last_unit<LOG, G>(*p.twiddles, src, k, [&](int r, typename lanes::complex x) {
        column_put(dre, dim, k + r * ns, x, stream);
      });
  }

  using columns_fn = void (*)(const radix2_pass &, int64_t, int64_t, double *const[2]);
  // The columns_direct for the pass, or null where its tiles take the
  // batches: a length that is not a power of two from 16 to 8192 (as for
  // rows), a run with fewer stages than the length has, or rows in blocks
  // (segments).
  static columns_fn columns_direct_for(const radix2_pass &p) {
    if (p.segments > 0 || p.transforms > 2 || p.len != int64_t{1} << p.stages[0] ||
        (p.transforms == 2 && p.stages[1] != p.stages[0]))
      return nullptr;
    return by_fixed_log(p.stages[0], columns_fn{nullptr}, [](auto log2n) -> columns_fn {
      constexpr int32_t log = decltype(log2n)::value;
      if constexpr (L == 8 && log >= 6 && direct_log(log)) return columns_wide<log>;
      if constexpr (direct_log(log)) return columns_direct<log>;
      return nullptr;
    });
  }

  // Batch b of a tile's in scratch: buffers 2b and 2b + 1 of E * len
  // doubles each.
  static void columns(const radix2_pass &p, double *scratch, int64_t begin, int64_t end) {
    const int64_t len = p.len;
    double *bufs[B][2];
    double *first[B];
    for (int64_t b = 0; b < B; ++b) {
      bufs[b][0] = first[b] = scratch + 2 * b * E * len;
      bufs[b][1] = scratch + (2 * b + 1) * E * len;
    }
    const columns_fn direct = columns_direct_for(p);
    for (int64_t g = begin / 8; 8 * g < end; ++g) {
      const int64_t w = tile_width(p.count, g);
      if (direct != nullptr && w == 8) {
        const int64_t start = tile_start(len, g);
        for (int64_t b = 0; b < B; ++b) direct(p, start, L * b, bufs[0]);
        continue;
      }
      if (p.segments > 0) {
        // The tile's rows block by block, each block's in a run of its own.
        for (int64_t s = 0, row = 0; s < p.segments; row += p.segment_rows[s++]) {
          const int64_t at = row * p.segment_columns + 8 * (p.segment_tile + g) * p.segment_rows[s];
          double *at_row[B];
          for (int64_t b = 0; b < B; ++b) at_row[b] = first[b] + E * row;
          gather_tile(p.src_re + at, p.src_im + at, p.segment_rows[s], w, at_row);
        }
      } else {
        gather_tile(p.src_re + tile_start(len, g), p.src_im + tile_start(len, g), len, w, first);
      }
      // A batch whose lanes are all past the tile's width has nothing to
      // transform.
      const double *res[B];
      for (int64_t b = 0; b < B; ++b)
        res[b] = w > L * b ? bufs[b][transform(p, bufs[b])] : bufs[b][0];
      if (p.segments > 0) {
        for (int64_t s = 0, row = 0; s < p.segments; row += p.segment_rows[s++]) {
          const int64_t at = row * p.segment_columns + 8 * (p.segment_tile + g) * p.segment_rows[s];
          const double *at_row[B];
          for (int64_t b = 0; b < B; ++b) at_row[b] = res[b] + E * row;
          scatter_tile(at_row, p.segment_rows[s], w, p.dst_re + at, p.dst_im + at);
        }
      } else {
        const int64_t start = tile_start(len, g);
        scatter_tile(res, len, w, p.dst_re + start, p.dst_im + start);
      }
    }
  }
};

}  // namespace
