// The stages of the discrete Fourier transforms and the passes around
// them, written once over a lane type V and instantiated for each
// instruction set (dft_portable.cpp, dft_avx2.cpp, dft_avx512.cpp, and the
// tests' eight lanes).  docs/transforms.md states every operation.
//
// V supplies `lanes`, a value type `type` and load, store, bcast, zero,
// add (its operands in the written order, see add_in_order.h), sub, mul
// and neg (the sign bit flipped), each lane rounded as the scalar
// operation, and with more than one lane the moves below (`moves`).
// Each lane holds a vector of its own, so every lane runs exactly the
// scalar sequence of the documented transform, and the bits do not depend
// on the lane count or on which vectors share a batch.
//
// A batch of L vectors: element t takes 2L doubles at 2L*t, the real
// parts of the L lanes, then their imaginary parts; with one lane that is
// an interleaved complex vector.
//
// Everything here has internal linkage: the vector translation units are
// built with their instruction sets, and no function of them may be
// picked by the linker for the portable path.
#pragma once

#include <cstdint>
#include <utility>

#include "add_in_order.h"
#include "dft_plan.h"

namespace {

template <class V>
struct dft_lanes {
  using T = typename V::type;
  static constexpr int64_t L = V::lanes;
  static constexpr int64_t E = 2 * L;  // doubles per element

  struct cx {
    T re, im;
  };
  [[gnu::always_inline]] static inline cx at(const double *p) {
    return {V::load(p), V::load(p + L)};
  }
  [[gnu::always_inline]] static inline void put(double *p, cx v) {
    V::store(p, v.re);
    V::store(p + L, v.im);
  }
  [[gnu::always_inline]] static inline cx add(cx a, cx b) {
    return {V::add(a.re, b.re), V::add(a.im, b.im)};
  }
  [[gnu::always_inline]] static inline cx sub(cx a, cx b) {
    return {V::sub(a.re, b.re), V::sub(a.im, b.im)};
  }
  // b times the root (c, s): b.re*c - b.im*s and b.im*c + b.re*s, in
  // this order, as the radix-2 butterfly twiddles.
  [[gnu::always_inline]] static inline cx times(cx b, T c, T s) {
    return {V::sub(V::mul(b.re, c), V::mul(b.im, s)), V::add(V::mul(b.im, c), V::mul(b.re, s))};
  }
  [[gnu::always_inline]] static inline cx times(cx b, const double *w) {
    return times(b, V::bcast(w), V::bcast(w + 1));
  }

  // Pair i of a sum's order (dft_orders) over the terms from v, an
  // element apart: the sum to element `count` + i.
  [[gnu::always_inline]] static inline void pair_of(double *v, int count, const int16_t *order,
                                                    int i) {
    put(v + (count + i) * E, add(at(v + order[2 * i] * E), at(v + order[2 * i + 1] * E)));
  }
  // The sum of the `count` terms from v as `order` gives it.
  [[gnu::always_inline]] static inline cx summed(double *v, int count, const int16_t *order) {
    for (int i = 0; i + 1 < count; ++i) pair_of(v, count, order, i);
    return at(v + (2 * count - 2) * E);
  }

  // The orders of the radices the kernels unroll, as constants.
  template <int P>
  static constexpr int order_of(int i) {
    return P == 3    ? dft_orders_3[i]
           : P == 5  ? dft_orders_5[i]
           : P == 7  ? dft_orders_7[i]
           : P == 11 ? dft_orders_11[i]
                     : dft_orders_13[i];
  }
  // summed over pairs At, At + 1, ... of P's orders, every index a
  // constant: the terms stay in registers.
  template <int P, int Count, int At, int... I>
  [[gnu::always_inline]] static inline cx summed_fixed(cx *v, std::integer_sequence<int, I...>) {
    ((v[Count + I] = add(v[order_of<P>(At + 2 * I)], v[order_of<P>(At + 2 * I + 1)])), ...);
    return v[2 * Count - 2];
  }
  template <int P, int Count, int At>
  [[gnu::always_inline]] static inline cx summed_fixed(cx *v) {
    return summed_fixed<P, Count, At>(v, std::make_integer_sequence<int, Count - 1>{});
  }

  // The odd butterfly below for P = 3, 5, 7, 11, 13, unrolled at compile
  // time.
  template <int P>
  [[gnu::always_inline]] static inline void odd_fixed(const cx *b, cx *y, const T *c, const T *s) {
    constexpr int h = (P - 1) / 2;
    cx t[h + 1], u[h + 1], v[P], w[P];
    v[0] = b[0];
    for (int r = 1; r <= h; ++r) {
      t[r] = add(b[r], b[P - r]);
      u[r] = sub(b[r], b[P - r]);
      v[r] = t[r];
    }
    y[0] = summed_fixed<P, h + 1, 0>(v);
    const auto one = [&]<int Q>(std::integral_constant<int, Q>) {
      // Q's sums follow y_0's and those of 1 .. Q - 1.
      constexpr int at = 2 * h + (Q - 1) * (4 * h - 2);
      v[0] = b[0];
      for (int r = 1; r <= h; ++r) {
        const int x = r * Q % P;
        v[r] = {V::mul(c[x], t[r].re), V::mul(c[x], t[r].im)};
        w[r - 1] = {V::mul(s[x], u[r].re), V::mul(s[x], u[r].im)};
      }
      const cx m = summed_fixed<P, h + 1, at>(v), n = summed_fixed<P, h, at + 2 * h>(w);
      y[Q] = {V::add(m.re, n.im), V::sub(m.im, n.re)};
      y[P - Q] = {V::sub(m.re, n.im), V::add(m.im, n.re)};
    };
    [&]<int... Q>(std::integer_sequence<int, Q...>) {
      (one(std::integral_constant<int, Q + 1>{}), ...);
    }
    (std::make_integer_sequence<int, h>{});
  }

  // The p-point transform of b, forward, into y.  2 and 4 have butterflies
  // of their own; every odd p takes the pairs r, p - r together:
  //   t_r = b_r + b_{p-r}, u_r = b_r - b_{p-r}           (r = 1 .. h)
  //   y_0 = b_0 + t_1 + ... + t_h
  //   m = b_0 + c_{1t} t_1 + ... + c_{ht} t_h,  n = s_{1t} u_1 + ... + s_{ht} u_h
  //   y_t = (m.re + n.im, m.im - n.re),  y_{p-t} = (m.re - n.im, m.im + n.re)
  // with c_x, s_x the cosine and sine of root (x mod p) of p, and each sum
  // in the order of `orders` (dft_orders; 3 to 13 take the constants, so
  // that their sums unroll into registers).  This is the butterfly of the
  // constant radices A; the other odd primes run it in odd_stage.
  template <int A>
  [[gnu::always_inline]] static inline void butterfly(const cx *b, cx *y, const T *c, const T *s) {
    if constexpr (A == 2) {
      y[0] = add(b[0], b[1]);
      y[1] = sub(b[0], b[1]);
    } else if constexpr (A == 4) {
      const cx t0 = add(b[0], b[2]), t1 = sub(b[0], b[2]);
      const cx t2 = add(b[1], b[3]), t3 = sub(b[1], b[3]);
      y[0] = add(t0, t2);
      y[2] = sub(t0, t2);
      y[1] = {V::add(t1.re, t3.im), V::sub(t1.im, t3.re)};
      y[3] = {V::sub(t1.re, t3.im), V::add(t1.im, t3.re)};
    } else {
      static_assert(dft_unrolled(A));
      odd_fixed<A>(b, y, c, s);
    }
  }

  // One stage of a constant radix A (2, 3, 4, 5, 7, 11, 13) from src
  // to dst.  Not inlined: a whole pass, whose frame would otherwise add to
  // its caller's (tile_of's of eight lanes past 32 KiB).
  template <int A>
  [[gnu::noinline]] static void stage(const dft_stage &st, const double *src, double *dst) {
    constexpr int p = A;
    const int64_t l = st.l, m = st.m, quarter = l * m;  // n / p elements
    T c[A], s[A];
    if constexpr (p % 2 == 1)
      for (int x = 0; x < p; ++x) {
        c[x] = V::bcast(st.roots + 2 * x);
        s[x] = V::bcast(st.roots + 2 * x + 1);
      }
    // Butterfly j = q*l + k; its twiddles wc, ws for r >= 1, none for k = 0.
    auto one = [&](int64_t q, int64_t k, const T *wc, const T *ws) {
      const double *in = src + (q * l + k) * E;
      cx b[A], y[A];
      b[0] = at(in);
      for (int r = 1; r < p; ++r) {
        b[r] = at(in + r * quarter * E);
        if (wc != nullptr) b[r] = times(b[r], wc[r], ws[r]);
      }
      butterfly<A>(b, y, c, s);
      double *out = dst + (q * l * p + k) * E;
      for (int r = 0; r < p; ++r) put(out + r * l * E, y[r]);
    };
    for (int64_t q = 0; q < m; ++q) one(q, 0, nullptr, nullptr);
    T wc[A], ws[A];
    for (int64_t k = 1; k < l; ++k) {
      const double *w = st.twiddles + 2 * k * (p - 1);
      for (int r = 1; r < p; ++r) {
        wc[r] = V::bcast(w + 2 * (r - 1));
        ws[r] = V::bcast(w + 2 * (r - 1) + 1);
      }
      for (int64_t q = 0; q < m; ++q) one(q, k, wc, ws);
    }
  }

  // One stage of an odd prime the kernels do not unroll: the butterfly
  // above, its values in `odd` (dft_odd_doubles), an element each: t_r
  // and u_r at r - 1 and h + r - 1, m's terms and sums from 2h, n's after
  // them.  The inputs are read and twiddled as they are paired, the roots
  // and twiddles broadcast where they are used, the outputs stored as they
  // come: no array of the radix on the stack.  Frames (g++ 12 -O3,
  // -fstack-usage): this one 0.2-0.35 KB (2.5 KB with the tests' eight
  // lanes), the largest of the kernels stage<13>'s, 17 KB with AVX-512 and
  // 29 KB with the eight lanes; a radix of 293 took 263 KB on the stack.
  [[gnu::noinline]] static void odd_stage(const dft_stage &st, const double *src, double *dst,
                                          double *odd) {
    // The stage's fields in locals: the stores may alias anything.
    const int p = st.p, h = (p - 1) / 2;
    const int64_t l = st.l, m = st.m, quarter = l * m;
    const double *const roots = st.roots, *const twiddles = st.twiddles;
    const int16_t *const orders = st.orders;
    double *const t = odd, *const u = odd + h * E, *const v = odd + 2 * h * E;
    double *const w = v + (2 * h + 1) * E;
    for (int64_t k = 0; k < l; ++k) {
      const double *tw = twiddles + 2 * k * (p - 1);
      for (int64_t q = 0; q < m; ++q) {
        const double *in = src + (q * l + k) * E;
        const cx b0 = at(in);
        put(v, b0);
        for (int r = 1; r <= h; ++r) {
          cx x = at(in + r * quarter * E), y = at(in + (p - r) * quarter * E);
          if (k > 0) {
            x = times(x, tw + 2 * (r - 1));
            y = times(y, tw + 2 * (p - r - 1));
          }
          const cx tr = add(x, y);
          put(t + (r - 1) * E, tr);
          put(u + (r - 1) * E, sub(x, y));
          put(v + r * E, tr);
        }
        double *out = dst + (q * l * p + k) * E;
        put(out, summed(v, h + 1, orders));
        const int16_t *o = orders + 2 * h;
        for (int j = 1; j <= h; ++j) {
          put(v, b0);
          int x = j;  // r*j mod p
          for (int r = 1; r <= h; ++r, x = x + j >= p ? x + j - p : x + j) {
            const T c = V::bcast(roots + 2 * x), s = V::bcast(roots + 2 * x + 1);
            const cx tr = at(t + (r - 1) * E), ur = at(u + (r - 1) * E);
            put(v + r * E, {V::mul(c, tr.re), V::mul(c, tr.im)});
            put(w + (r - 1) * E, {V::mul(s, ur.re), V::mul(s, ur.im)});
          }
          // m's and n's pairs side by side, two chains for the pipelines.
          const int16_t *const on = o + 2 * h;
          for (int i = 0; i + 1 < h; ++i) {
            pair_of(v, h + 1, o, i);
            pair_of(w, h, on, i);
          }
          pair_of(v, h + 1, o, h - 1);
          const cx mj = at(v + 2 * h * E), nj = at(w + (2 * h - 2) * E);
          o = on + 2 * (h - 1);
          put(out + j * l * E, {V::add(mj.re, nj.im), V::sub(mj.im, nj.re)});
          put(out + (p - j) * l * E, {V::sub(mj.re, nj.im), V::add(mj.im, nj.re)});
        }
      }
    }
  }

  // Stage a (radix P1) and the stage b after it (radix P2) at once: the
  // same butterflies on the same values, the P1*P2 values between them
  // kept in registers instead of a buffer.  Stage b's butterfly (q, k +
  // t*l) reads output t of stage a's butterflies (q + r*m_b, k), r < P2.
  // Where a pass reads its elements: a batch buffer, or (the first pass)
  // the L rows of interleaved vectors themselves, which saves storing the
  // batch and reading it again.  Moves only, and the negation of conj_in:
  // the same values either way.
  struct staged {
    const double *p;
    cx get(int64_t e) const { return at(p + e * E); }
  };
  struct rows_in {
    const double *p;  // element 0 of the first row
    int64_t vs;       // doubles from a row to the next
    bool conj;
    cx get(int64_t e) const {
      T r, i;
      V::load_complex(p + 2 * e, vs, r, i);
      return {r, conj ? V::neg(i) : i};
    }
  };

  template <int P1, int P2, class Src = staged>
  static void fused(const dft_stage &a, const dft_stage &b, const Src &src, double *dst) {
    const int64_t l = a.l, mb = b.m, in_step = l * a.m, out_step = l * P1 * E;
    T ca[P1], sa[P1], cb[P2], sb[P2];
    if constexpr (P1 % 2 == 1)
      for (int x = 0; x < P1; ++x)
        ca[x] = V::bcast(a.roots + 2 * x), sa[x] = V::bcast(a.roots + 2 * x + 1);
    if constexpr (P2 % 2 == 1)
      for (int x = 0; x < P2; ++x)
        cb[x] = V::bcast(b.roots + 2 * x), sb[x] = V::bcast(b.roots + 2 * x + 1);
    for (int64_t k = 0; k < l; ++k) {
      // Stage a's twiddles are the same for every butterfly of this k.
      const double *wa = a.twiddles + 2 * k * (P1 - 1);
      T wc[P1], ws[P1];
      for (int i = 1; i < P1; ++i)
        wc[i] = V::bcast(wa + 2 * (i - 1)), ws[i] = V::bcast(wa + 2 * i - 1);
      for (int64_t q = 0; q < mb; ++q) {
        cx v[P2][P1];
        for (int r = 0; r < P2; ++r) {
          const int64_t in = (q + r * mb) * l + k;
          cx x[P1];
          x[0] = src.get(in);
          for (int i = 1; i < P1; ++i) {
            x[i] = src.get(in + i * in_step);
            if (k > 0) x[i] = times(x[i], wc[i], ws[i]);
          }
          butterfly<P1>(x, v[r], ca, sa);
        }
        double *out = dst + (q * l * P1 * P2 + k) * E;
        for (int t = 0; t < P1; ++t) {
          const int64_t kb = k + t * l;
          const double *wb = b.twiddles + 2 * kb * (P2 - 1);
          cx x[P2], y[P2];
          x[0] = v[0][t];
          for (int r = 1; r < P2; ++r) x[r] = kb > 0 ? times(v[r][t], wb + 2 * (r - 1)) : v[r][t];
          butterfly<P2>(x, y, cb, sb);
          for (int u = 0; u < P2; ++u) put(out + t * l * E + u * out_step, y[u]);
        }
      }
    }
  }

  template <int P1, int P2>
  static void fused_staged(const dft_stage &a, const dft_stage &b, const double *src, double *dst) {
    fused<P1, P2>(a, b, staged{src}, dst);
  }
  using fused_fn = void (*)(const dft_stage &, const dft_stage &, const double *, double *);
  // The fused pair of radices (p1, p2), or null where their values would
  // not fit the registers.
  static fused_fn fused_for(int32_t p1, int32_t p2) {
    switch (p1 * 64 + p2) {
      case 4 * 64 + 4:
        return fused_staged<4, 4>;
      case 4 * 64 + 2:
        return fused_staged<4, 2>;
      case 4 * 64 + 3:
        return fused_staged<4, 3>;
      case 2 * 64 + 3:
        return fused_staged<2, 3>;
      case 2 * 64 + 5:
        return fused_staged<2, 5>;
      case 3 * 64 + 3:
        return fused_staged<3, 3>;
      case 3 * 64 + 5:
        return fused_staged<3, 5>;
      case 4 * 64 + 5:
        return fused_staged<4, 5>;
      case 5 * 64 + 5:
        return fused_staged<5, 5>;
      default:
        return nullptr;
    }
  }

  static void single(const dft_stage &st, const double *src, double *dst, double *odd) {
    switch (st.p) {
      case 2:
        return stage<2>(st, src, dst);
      case 3:
        return stage<3>(st, src, dst);
      case 4:
        return stage<4>(st, src, dst);
      case 5:
        return stage<5>(st, src, dst);
      case 7:
        return stage<7>(st, src, dst);
      case 11:
        return stage<11>(st, src, dst);
      case 13:
        return stage<13>(st, src, dst);
      default:
        return odd_stage(st, src, dst, odd);
    }
  }

  // Whether a core's first stage runs alone, its others in pairs: a 4
  // before two odd radices that fuse (4, then 5 and 5 together, took 0.93
  // times the time of 4 and 5 together, then 5, for 100 columns of 100).
  static bool first_alone(const dft_core &c) {
    return c.count == 3 && c.stages[0].p == 4 && c.stages[1].p % 2 == 1 &&
           fused_for(c.stages[1].p, c.stages[2].p) != nullptr;
  }

  // The stages of a core, the first reading buf[0], pairs of them fused
  // where fused_for has the pair (but for first_alone), buf[2] the generic
  // butterfly's values; returns the buffer written last (buf[0] itself
  // when there are none).
  static double *core(const dft_core &c, double *const buf[3]) {
    int cur = 0;
    const bool alone = first_alone(c);
    for (int32_t i = 0; i < c.count; cur = 1 - cur) {
      const dft_stage &st = c.stages[i];
      const fused_fn f =
          i + 1 < c.count && !(alone && i == 0) ? fused_for(st.p, c.stages[i + 1].p) : nullptr;
      if (f != nullptr) {
        f(st, c.stages[i + 1], buf[cur], buf[1 - cur]);
        i += 2;
      } else {
        single(st, buf[cur], buf[1 - cur], buf[2]);
        i += 1;
      }
    }
    return buf[cur];
  }

  using rows_fn = void (*)(const dft_stage &, const dft_stage &, const rows_in &, double *);
  // The first pass of a core that reads rows_in, or null: pairs whose
  // first radix is 4, the first pass of every length divisible by 8.
  static rows_fn rows_first(const dft_core &c) {
    if constexpr (moves) {
      if (c.count < 2 || c.stages[0].p != 4) return nullptr;
      switch (c.stages[1].p) {
        case 4:
          return fused<4, 4, rows_in>;
        case 2:
          return fused<4, 2, rows_in>;
        case 3:
          return fused<4, 3, rows_in>;
        case 5:
          return fused<4, 5, rows_in>;
        default:
          return nullptr;
      }
    }
    return nullptr;
  }

  // A core whose first pass, f, reads the rows in: the rest as core's.
  static double *core_from(const dft_core &c, rows_fn f, const rows_in &in, double *const buf[3]) {
    f(c.stages[0], c.stages[1], in, buf[1]);
    int cur = 1;
    for (int32_t i = 2; i < c.count; cur = 1 - cur) {
      const dft_stage &st = c.stages[i];
      const fused_fn g = i + 1 < c.count ? fused_for(st.p, c.stages[i + 1].p) : nullptr;
      if (g != nullptr) {
        g(st, c.stages[i + 1], buf[cur], buf[1 - cur]);
        i += 2;
      } else {
        single(st, buf[cur], buf[1 - cur], buf[2]);
        i += 1;
      }
    }
    return buf[cur];
  }

  // The chirp method on the nc elements in buf[0]: times the chirp, zeros
  // to chirp_m, forward, times the filter's spectrum and conjugated,
  // forward, conjugated and times the chirp.  Returns the buffer that holds
  // the nc results.
  static double *chirp(const dft_plan &p, double *const buf[3]) {
    const int64_t n = p.nc, m = p.chirp_m;
    double *b = buf[0];
    for (int64_t j = 0; j < n; ++j) put(b + j * E, times(at(b + j * E), p.chirp + 2 * j));
    for (int64_t j = n; j < m; ++j) put(b + j * E, {V::zero(), V::zero()});
    double *a = core(p.core, buf);
    for (int64_t k = 0; k < m; ++k) {
      const cx x = times(at(a + k * E), p.spectrum + 2 * k);
      put(a + k * E, {x.re, V::neg(x.im)});
    }
    double *const again[3] = {a, a == buf[0] ? buf[1] : buf[0], buf[2]};
    double *q = core(p.core, again);
    for (int64_t k = 0; k < n; ++k) {
      const cx x = at(q + k * E);
      put(q + k * E, times({x.re, V::neg(x.im)}, p.chirp + 2 * k));
    }
    return q;
  }

  // The complex transform of a plan (stages or chirp) from buf[0].
  static double *forward(const dft_plan &p, double *const buf[3]) {
    return p.chirp_m > 0 ? chirp(p, buf) : core(p.core, buf);
  }

  // Element offset of vector v of a side.
  static int64_t offset(const dft_side &s, const dft_batch &b, int64_t v) {
    return (v / b.vectors[1]) * s.vstride[0] + (v % b.vectors[1]) * s.vstride[1];
  }

  // Whether V moves L pieces of L doubles to and from L registers:
  // load_square(p, s, r), lane l of r[i] taking p[l*s + i], and
  // store_square its inverse; and L interleaved complex values to their
  // real and imaginary parts, deinterleave(p, re, im), and back,
  // interleave; and loadu, storeu and load_complex(p, s, re, im), lane l
  // taking the complex value at p + l*s.  Moves only: every bit comes
  // through.  Every lane type of more than one lane has them, so that its
  // paths are those the tests' eight lanes take on any machine; only the
  // one lane of single vectors (one_double, which every kernel runs for a
  // lone last vector) fills its batches element by element.
  static constexpr bool moves = requires { &V::load_square; };
  static_assert(moves == (L > 1), "a lane type of several lanes without the moves");

  // Whether vectors v0 .. v0 + L - 1 lie in one row of the batch, so that
  // their first elements step by the side's vstride[1].
  static bool one_row(const dft_batch &b, int64_t v0) {
    return v0 % b.vectors[1] + L <= b.vectors[1];
  }

  // L whole vectors' first `have` elements into buf through V's moves,
  // the imaginary parts negated when `conj` (false: their layout has
  // none).  The arguments are copied to locals: stores to the batch would
  // otherwise make the compiler read them again after each one.
  static bool gather_moves(const dft_side &in, const dft_batch &b, int64_t v0, int64_t have,
                           double *const buf_arg, const bool conj_arg) {
    if constexpr (moves) {
      double *const buf = buf_arg;
      const bool conj = conj_arg;
      const auto put_element = [buf, conj](int64_t t, T r, T i) {
        V::store(buf + E * t, r);
        V::store(buf + E * t + L, conj ? V::neg(i) : i);
      };
      if (in.im == nullptr || !one_row(b, v0)) return false;
      const int64_t off = offset(in, b, v0), st = in.stride, vs = in.vstride[1];
      const double *re = in.re + off, *im = in.im + off;
      const bool interleaved = in.im == in.re + 1;
      if (interleaved && vs == 2) {
        // Each element of the batch a line or two of its own, far apart:
        // the next batch's are asked for with this one's.
        for (int64_t t = 0; t < have; ++t) {
          __builtin_prefetch(re + t * st + 2 * L);
          T r, i;
          V::deinterleave(re + t * st, r, i);
          put_element(t, r, i);
        }
        return true;
      }
      if (!interleaved && vs == 1) {
        for (int64_t t = 0; t < have; ++t)
          put_element(t, V::loadu(re + t * st), V::loadu(im + t * st));
        return true;
      }
      if (interleaved && st == 2 && have >= L / 2) {
        T r[L];
        int64_t t = 0;
        // The next batch's rows are asked for while this one's are read:
        // L rows a batch are more streams than the prefetchers follow.
        const double *next = re + L * vs;
        for (; t + L / 2 <= have; t += L / 2) {
          for (int64_t l = 0; l < L; ++l) __builtin_prefetch(next + l * vs + 2 * t);
          V::load_square(re + 2 * t, vs, r);
          for (int64_t e = 0; e < L / 2; ++e) put_element(t + e, r[2 * e], r[2 * e + 1]);
        }
        // The last elements from the last L/2 whole ones, again.
        if (t < have) {
          t = have - L / 2;
          V::load_square(re + 2 * t, vs, r);
          for (int64_t e = 0; e < L / 2; ++e) put_element(t + e, r[2 * e], r[2 * e + 1]);
        }
        return true;
      }
      if (!interleaved && st == 1 && have >= L) {
        T r[L], i[L];
        for (int64_t t = 0;; t += L) {
          if (t + L > have) t = have - L;
          V::load_square(re + t, vs, r);
          V::load_square(im + t, vs, i);
          for (int64_t e = 0; e < L; ++e) put_element(t + e, r[e], i[e]);
          if (t + L == have) break;
        }
        return true;
      }
    }
    return false;
  }

  // `len` elements of the `used` vectors from v0 into buf: element t <
  // count of the side as it is (the imaginary part negated when `conj`,
  // zero on a real side), zeros after it and in spare lanes.
  static void gather(const dft_side &in, const dft_batch &b, int64_t v0, int64_t used, int64_t len,
                     bool conj, double *buf) {
    const int64_t have = in.count < len ? in.count : len, st = in.stride;
    if (used == L && gather_moves(in, b, v0, have, buf, conj)) {
      for (int64_t t = have; t < len; ++t) put(buf + E * t, {V::zero(), V::zero()});
      return;
    }
    for (int64_t l = 0; l < L; ++l) {
      double *d = buf + l;
      int64_t t = 0;
      if (l < used) {
        const int64_t off = offset(in, b, v0 + l);
        const double *re = in.re + off;
        if (in.im == nullptr) {
          for (; t < have; ++t) d[E * t] = re[t * st], d[E * t + L] = 0.0;
        } else {
          const double *im = in.im + off;
          if (conj)
            for (; t < have; ++t) d[E * t] = re[t * st], d[E * t + L] = -im[t * st];
          else
            for (; t < have; ++t) d[E * t] = re[t * st], d[E * t + L] = im[t * st];
        }
      }
      for (; t < len; ++t) d[E * t] = 0.0, d[E * t + L] = 0.0;
    }
  }

  // A real side's first `len` pairs (2j, 2j + 1) as complex elements j.
  // With every pair there, the side is a complex one whose imaginary
  // parts are the odd elements.
  static void gather_pairs(const dft_batch &b, int64_t v0, int64_t used, int64_t len, double *buf) {
    const dft_side &in = b.in;
    const int64_t st = in.stride;
    if (in.count >= 2 * len) {
      const dft_side pairs{in.re, in.re + st, 2 * st, {in.vstride[0], in.vstride[1]}, len};
      gather(pairs, b, v0, used, len, false, buf);
      return;
    }
    for (int64_t l = 0; l < L; ++l) {
      double *d = buf + l;
      const double *re = l < used ? in.re + offset(in, b, v0 + l) : nullptr;
      for (int64_t j = 0; j < len; ++j) {
        d[E * j] = re != nullptr && 2 * j < in.count ? re[2 * j * st] : 0.0;
        d[E * j + L] = re != nullptr && 2 * j + 1 < in.count ? re[(2 * j + 1) * st] : 0.0;
      }
    }
  }

  // L whole vectors' `len` elements from buf through V's moves, as
  // scatter has them (false: their layout has none).
  static bool scatter_moves(const dft_side &out, const dft_batch &b, int64_t v0, int64_t len,
                            const double *const buf_arg, const bool conj_arg, const double scale) {
    if constexpr (moves) {
      const double *const buf = buf_arg;
      const bool conj = conj_arg, scaled = scale != 1.0;
      const T sc = V::bcast(&scale);
      const auto get = [buf, conj, scaled, sc](int64_t t, T &r, T &i) {
        r = V::load(buf + E * t);
        i = V::load(buf + E * t + L);
        if (conj) i = V::neg(i);
        if (scaled) r = V::mul(r, sc), i = V::mul(i, sc);
      };
      if (!one_row(b, v0)) return false;
      const int64_t off = offset(out, b, v0), st = out.stride, vs = out.vstride[1];
      double *re = out.re + off, *im = out.im + off;
      const bool interleaved = out.im == out.re + 1;
      if (interleaved && vs == 2) {
        for (int64_t t = 0; t < len; ++t) {
          __builtin_prefetch(re + t * st + 2 * L, 1);
          T r, i;
          get(t, r, i);
          V::interleave(r, i, re + t * st);
        }
        return true;
      }
      if (!interleaved && vs == 1) {
        for (int64_t t = 0; t < len; ++t) {
          T r, i;
          get(t, r, i);
          V::storeu(re + t * st, r);
          V::storeu(im + t * st, i);
        }
        return true;
      }
      if (interleaved && st == 2 && len >= L / 2) {
        T r[L];
        double *next = re + L * vs;  // as in gather_moves, for writing
        for (int64_t t = 0;; t += L / 2) {
          if (t + L / 2 > len) t = len - L / 2;
          for (int64_t l = 0; l < L; ++l) __builtin_prefetch(next + l * vs + 2 * t, 1);
          for (int64_t e = 0; e < L / 2; ++e) get(t + e, r[2 * e], r[2 * e + 1]);
          V::store_square(r, re + 2 * t, vs);
          if (t + L / 2 == len) break;
        }
        return true;
      }
      if (!interleaved && st == 1 && len >= L) {
        T r[L], i[L];
        for (int64_t t = 0;; t += L) {
          if (t + L > len) t = len - L;
          for (int64_t e = 0; e < L; ++e) get(t + e, r[e], i[e]);
          V::store_square(r, re + t, vs);
          V::store_square(i, im + t, vs);
          if (t + L == len) break;
        }
        return true;
      }
    }
    return false;
  }

  // `len` elements of buf to the `used` vectors from v0, each value times
  // scale unless it is 1, the imaginary part negated first when `conj`.
  static void scatter(const dft_side &out, const dft_batch &b, int64_t v0, int64_t used,
                      int64_t len, bool conj, double scale, const double *buf) {
    const int64_t st = out.stride;
    const bool scaled = scale != 1.0;
    if (used == L && scatter_moves(out, b, v0, len, buf, conj, scale)) return;
    for (int64_t l = 0; l < used; ++l) {
      const double *d = buf + l;
      const int64_t off = offset(out, b, v0 + l);
      double *re = out.re + off, *im = out.im + off;
      for (int64_t t = 0; t < len; ++t) {
        const double x = d[E * t], y = conj ? -d[E * t + L] : d[E * t + L];
        re[t * st] = scaled ? x * scale : x;
        im[t * st] = scaled ? y * scale : y;
      }
    }
  }

  // A real output: element t takes the real part of element t of buf, or,
  // `pairs`, elements 2j and 2j + 1 the real part and the negated
  // imaginary part of element j; times scale unless it is 1.
  static void scatter_real(const dft_batch &b, int64_t v0, int64_t used, bool pairs, double scale,
                           const double *buf) {
    const dft_side &out = b.out;
    const int64_t st = out.stride, len = out.count;
    if (pairs) {
      // A complex side whose imaginary parts are the odd elements.
      const dft_side both{out.re, out.re + st, 2 * st, {out.vstride[0], out.vstride[1]}, len / 2};
      scatter(both, b, v0, used, len / 2, true, scale, buf);
      return;
    }
    const bool scaled = scale != 1.0;
    for (int64_t l = 0; l < used; ++l) {
      const double *d = buf + l;
      double *re = out.re + offset(out, b, v0 + l);
      for (int64_t t = 0; t < len; ++t) {
        const double x = pairs ? (t % 2 == 0 ? d[E * (t / 2)] : -d[E * (t / 2) + L]) : d[E * t];
        re[t * st] = scaled ? x * scale : x;
      }
    }
  }

  // r2c of even n: the nc-point transform z in, the nc + 1 outputs out.
  //   X_0 = (z_0.re + z_0.im, 0),  X_nc = (z_0.re - z_0.im, 0)
  //   X_k = (0.5*e.re + (o*h_k).re, 0.5*e.im + (o*h_k).im)
  // with e = z_k + conj(z_{nc-k}) and o = z_k - conj(z_{nc-k}) taken
  // part by part.
  static void unpack(const dft_plan &p, const double *z, double *out) {
    const int64_t nc = p.nc;
    const double half_value = 0.5;
    const T half = V::bcast(&half_value);
    const cx z0 = at(z);
    put(out, {V::add(z0.re, z0.im), V::zero()});
    put(out + nc * E, {V::sub(z0.re, z0.im), V::zero()});
    for (int64_t k = 1; k < nc; ++k) {
      const cx a = at(z + k * E), b = at(z + (nc - k) * E);
      const T er = V::add(a.re, b.re), ei = V::sub(a.im, b.im);
      const cx o = {V::sub(a.re, b.re), V::add(a.im, b.im)};
      const cx t = times(o, p.packing + 2 * k);
      put(out + k * E, {V::add(V::mul(er, half), t.re), V::add(V::mul(ei, half), t.im)});
    }
  }

  // c2r of even n: the nc + 1 inputs x (imaginary parts of 0 and nc zero)
  // to the conjugate of the nc-point spectrum y, which the forward core
  // then takes:
  //   y_0 = (x_0.re + x_nc.re) + i (x_0.re - x_nc.re)
  //   y_k = (e.re + (o*g_k).re) + i (e.im + (o*g_k).im)
  // with e = x_k + conj(x_{nc-k}) and o = x_k - conj(x_{nc-k}).
  static void pack(const dft_plan &p, const double *x, double *y) {
    const int64_t nc = p.nc;
    const cx x0 = at(x), xn = at(x + nc * E);
    put(y, {V::add(x0.re, xn.re), V::neg(V::sub(x0.re, xn.re))});
    for (int64_t k = 1; k < nc; ++k) {
      const cx a = at(x + k * E), b = at(x + (nc - k) * E);
      const T er = V::add(a.re, b.re), ei = V::sub(a.im, b.im);
      const cx o = {V::sub(a.re, b.re), V::add(a.im, b.im)};
      const cx t = times(o, p.packing + 2 * k);
      put(y + k * E, {V::add(er, t.re), V::neg(V::add(ei, t.im))});
    }
  }

  // c2r of odd n: the n/2 + 1 inputs x (imaginary part of 0 zero) to the
  // conjugate of the whole Hermitian spectrum: conj(x_k) at k, x_k at
  // n - k.
  static void mirror(int64_t n, const double *x, double *y) {
    const cx x0 = at(x);
    put(y, {x0.re, V::neg(x0.im)});
    for (int64_t k = 1; 2 * k < n; ++k) {
      const cx a = at(x + k * E);
      put(y + k * E, {a.re, V::neg(a.im)});
      put(y + (n - k) * E, a);
    }
  }

  // The first of the four steps: element t of lane l times the root of
  // pair t*vectors + v0 + l, every t (index 0 too: the lanes of a batch
  // take different roots, and each the same operations).
  static void step_products(const dft_job &job, int64_t v0, int64_t used, double *x) {
    const double *const roots = job.step_roots + 2 * v0;
    const int64_t row = 2 * job.vectors, len = job.plan->nc;
    if constexpr (moves) {
      if (used == L) {
        for (int64_t t = 0; t < len; ++t) {
          T c, s;
          V::deinterleave(roots + t * row, c, s);
          put(x + E * t, times(at(x + E * t), c, s));
        }
        return;
      }
    }
    for (int64_t l = 0; l < used; ++l)
      for (int64_t t = 0; t < len; ++t) {
        double *e = x + E * t + l;
        const double *w = roots + t * row + 2 * l;
        const double re = e[0] * w[0] - e[L] * w[1], im = add_in_order(e[L] * w[0], e[0] * w[1]);
        e[0] = re;
        e[L] = im;
      }
  }

  // Zeroes the imaginary parts of element k of a batch.
  static void real_at(double *buf, int64_t k) { V::store(buf + k * E + L, V::zero()); }

  // Whether a side's vectors lie side by side: interleaved a complex value
  // apart, or split a double apart.
  static bool adjacent(const dft_side &s) {
    return s.im == s.re + 1 ? s.vstride[1] == 2 : s.vstride[1] == 1;
  }

  // Up to dft_tile_batches batches of c2c vectors side by side (in one
  // row of the batch, as along the first axis of an array): all gathered
  // in one sweep over the elements and scattered in one, each element's
  // lines of all of them together, so that each sweep over lines far apart
  // reads and writes a run of lines of each.  The same operations as one
  // run_batch call a batch.  Returns the vectors done: 0 when the vectors
  // lie otherwise or fewer than two batches are left in the row; work
  // holds the batches' buffers and a spare then (dft_work_bytes).
  static int64_t run_tile(const dft_job &job, double *work, double *odd, int64_t v0, int64_t left) {
    const dft_plan &p = *job.plan;
    const dft_batch &b = *job.batch;
    if constexpr (moves) {
      if (p.kind != dft_c2c || p.chirp_m > 0 || left < 2 * L || !adjacent(b.in) || !adjacent(b.out))
        return 0;
      const bool aliased = (b.in.stride * 8) % 4096 == 0 || (b.out.stride * 8) % 4096 == 0;
      int64_t g = dft_tile_batches(L, p, aliased);
      const int64_t row_left = b.vectors[1] - v0 % b.vectors[1];
      if (g * L > left) g = left / L;
      if (g * L > row_left) g = row_left / L;
      if (g < 2) return 0;
      // A constant count, whose loops over the batches unroll: 2, 4 or 8.
      if (g >= 8) return tile_of<8>(job, work, odd, v0);
      if (g >= 4) return tile_of<4>(job, work, odd, v0);
      return tile_of<2>(job, work, odd, v0);
    }
    return 0;
  }

  // The tile of g batches from v0 (run_tile).
  template <int64_t g>
  static int64_t tile_of(const dft_job &job, double *work, double *odd, int64_t v0) {
    const dft_plan &p = *job.plan;
    const dft_batch &b = *job.batch;
    const int64_t n = p.nc, el = E * p.elements;
    double *tile[g + 1];
    for (int64_t i = 0; i <= g; ++i) tile[i] = work + i * el;
    const dft_side &in = b.in;
    const int64_t have = in.count < n ? in.count : n, st = in.stride;
    const int64_t off = offset(in, b, v0);
    const double *re = in.re + off, *im = in.im + off;
    const bool inter = in.im == in.re + 1, conj_in = job.conj_in;
    // Doubles of a batch's part of an element: its lines.
    const int64_t piece = inter ? 2 * L : L;
    for (int64_t t = 0; t < have; ++t) {
      for (int64_t i = 0; i < g; ++i) {
        // The next tile's lines, asked for with this tile's: more
        // streams than the prefetchers follow.
        __builtin_prefetch(re + t * st + (g + i) * piece);
        if (!inter) __builtin_prefetch(im + t * st + (g + i) * piece);
        T r, m;
        if (inter)
          V::deinterleave(re + t * st + i * piece, r, m);
        else
          r = V::loadu(re + t * st + i * piece), m = V::loadu(im + t * st + i * piece);
        put(tile[i] + E * t, {r, conj_in ? V::neg(m) : m});
      }
    }
    for (int64_t t = have; t < n; ++t)
      for (int64_t i = 0; i < g; ++i) put(tile[i] + E * t, {V::zero(), V::zero()});
    // Each batch's stages run between its buffer and the spare; where
    // they end in the spare, the two trade places.
    double *result[g];
    for (int64_t i = 0; i < g; ++i) {
      double *const pair[3] = {tile[i], tile[g], odd};
      result[i] = forward(p, pair);
      if (result[i] == tile[g]) tile[g] = tile[i];
      if (job.step_roots != nullptr) step_products(job, v0 + i * L, L, result[i]);
    }
    const dft_side &out = b.out;
    const int64_t ost = out.stride, ooff = offset(out, b, v0);
    double *ore = out.re + ooff, *oim = out.im + ooff;
    const bool ointer = out.im == out.re + 1, conj_out = job.conj_out;
    const bool scaled = job.scale != 1.0;
    const T sc = V::bcast(&job.scale);
    const int64_t opiece = ointer ? 2 * L : L;
    for (int64_t t = 0; t < n; ++t) {
      __builtin_prefetch(ore + t * ost + g * opiece, 1);
      if (!ointer) __builtin_prefetch(oim + t * ost + g * opiece, 1);
      for (int64_t i = 0; i < g; ++i) {
        cx u = at(result[i] + E * t);
        if (conj_out) u.im = V::neg(u.im);
        if (scaled) u = {V::mul(u.re, sc), V::mul(u.im, sc)};
        if (ointer) {
          V::interleave(u.re, u.im, ore + t * ost + i * opiece);
        } else {
          V::storeu(ore + t * ost + i * opiece, u.re);
          V::storeu(oim + t * ost + i * opiece, u.im);
        }
      }
    }
    return g * L;
  }

  // The `used` (<= L) vectors from v0 of a job, in work, with odd the
  // generic butterfly's values.
  static void run_batch(const dft_job &job, double *work, double *odd, int64_t v0, int64_t used) {
    const dft_plan &p = *job.plan;
    const dft_batch &b = *job.batch;
    double *const buf[3] = {work, work + E * p.elements, odd};
    const bool plus = job.conj_out;
    switch (p.kind) {
      case dft_c2c: {
        double *x = nullptr;
        // Not where the quarters of a row lie a multiple of 4 KiB apart
        // (n a multiple of 1024): the first pass's sixteen streams would
        // share a set of the L1 cache (1024 rows of 1024: 1.17x the time).
        // Nor where the first stage runs alone: rows of 100 gathered, then
        // 4, then 5 and 5 fused, took 0.88 times the time of 4 and 5 fused
        // from the rows, then 5.
        const rows_fn f = p.chirp_m == 0 && used == L && p.nc % 1024 != 0 && !first_alone(p.core)
                              ? rows_first(p.core)
                              : nullptr;
        const dft_side &in = b.in;
        if (f != nullptr && in.im == in.re + 1 && in.stride == 2 && in.count >= p.nc &&
            one_row(b, v0)) {
          const double *rows = in.re + offset(in, b, v0);
          // The next batch's rows, a line at a time, while this one runs
          // (gather_moves asks for them as it reads).
          const double *next = rows + L * in.vstride[1];
          for (int64_t l = 0; l < L; ++l)
            for (int64_t d = 0; d < 2 * p.nc; d += 8)
              __builtin_prefetch(next + l * in.vstride[1] + d);
          x = core_from(p.core, f, {rows, in.vstride[1], job.conj_in}, buf);
        } else {
          gather(b.in, b, v0, used, p.nc, job.conj_in, buf[0]);
          x = forward(p, buf);
        }
        if (job.step_roots != nullptr) step_products(job, v0, used, x);
        scatter(b.out, b, v0, used, p.nc, plus, job.scale, x);
        return;
      }
      case dft_r2c: {
        if (p.packed) {
          gather_pairs(b, v0, used, p.nc, buf[0]);
          const double *z = forward(p, buf);
          double *x = z == buf[0] ? buf[1] : buf[0];
          unpack(p, z, x);
          scatter(b.out, b, v0, used, p.nc + 1, plus, job.scale, x);
        } else {
          gather(b.in, b, v0, used, p.n, false, buf[0]);
          scatter(b.out, b, v0, used, p.n / 2 + 1, plus, job.scale, forward(p, buf));
        }
        return;
      }
      default: {  // dft_c2r: the input conjugated when the sign is -1 (conj_in)
        const int64_t half = p.n / 2;
        gather(b.in, b, v0, used, half + 1, job.conj_in, buf[1]);
        real_at(buf[1], 0);
        if (p.packed) {
          real_at(buf[1], half);
          pack(p, buf[1], buf[0]);
        } else {
          mirror(p.n, buf[1], buf[0]);
        }
        scatter_real(b, v0, used, p.packed != 0, job.scale, forward(p, buf));
        return;
      }
    }
  }
};

// The vectors [begin, end) of a job: batches of V's lanes, and a last
// single vector on One's one lane (spare lanes would do the same work for
// nothing).
template <class V, class One>
void dft_run_range(const dft_job &job, double *work, int64_t begin, int64_t end) {
  // dft_work_bytes: the generic butterfly's values, then the buffers (One
  // needs fewer of the values than V).
  double *const odd = work;
  work += dft_odd_doubles(V::lanes, job.plan->core);
  for (int64_t v = begin; v < end;) {
    const int64_t tiled = dft_lanes<V>::run_tile(job, work, odd, v, end - v);
    if (tiled > 0) {
      v += tiled;
      continue;
    }
    const int64_t used = end - v < V::lanes ? end - v : V::lanes;
    if (used == 1 && V::lanes > 1)
      dft_lanes<One>::run_batch(job, work, odd, v, 1);
    else
      dft_lanes<V>::run_batch(job, work, odd, v, used);
    v += used;
  }
}

template <class One>
const double *dft_one_core(const dft_core &core, double *const buf[3]) {
  return dft_lanes<One>::core(core, buf);
}

}  // namespace
