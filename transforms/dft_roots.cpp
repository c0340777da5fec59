// The roots of unity from either twiddle source, reduced exactly to the
// first octant, and the exported query of single roots.
#include "dft_roots.h"

#include <math.h>  // sincos

#include "exact_sincos.h"
#include "zrt.h"

namespace {

// cos(pi/4) = sin(pi/4) rounded to nearest.  The C library's sine and
// cosine of the double nearest pi/4 round to two different doubles (that
// double lies below pi/4), so the eighth turns take this value for both
// sources, as the quarter turns take 0 and 1.
constexpr double half_root_two = 0x1.6a09e667f3bcdp-1;

// 2*pi*k/n = (pi/4) * (8k/n) as octant o = floor(8k/n) and the first-octant
// angle (pi/4) * (a/n), a = r for even o and n - r for odd o, where
// r = 8k - o*n.  8k < 8n <= 2^56: exact in 64 bits.
struct octant_angle {
  uint64_t o, a;
};

octant_angle reduced(uint64_t k, uint64_t n) {
  const uint64_t o = 8 * k / n, r = 8 * k - o * n;
  return {o, o % 2 == 0 ? r : n - r};
}

// cos and sin of (pi/4) * (a/n), 0 <= a <= n, from the source.
void first_octant(int32_t source, uint64_t a, uint64_t n, double *c, double *s) {
  if (a == 0) {
    *c = 1.0;
    *s = 0.0;
  } else if (a == n) {
    *c = half_root_two;
    *s = half_root_two;
  } else if (source == ZORVIK_TWIDDLES_EXACT) {
    exact_sincos_octant(a, n, s, c);
  } else {
    // The angle rounded once, from the exact source's fixed point: an
    // angle of double operations would be off by up to a unit and a half,
    // which every sine and cosine then carries.
    sincos(exact_sincos_octant_angle(a, n), s, c);
  }
}

// How octant o's root is made of the first octant's cosine C and sine S:
// (C, S) or, swapped, (S, C), then each part negated or not.
struct octant_rule {
  bool swapped, negate_cos, negate_sin;
};
constexpr octant_rule octants[8] = {
    {false, false, false},  // 0: phi            ( C,  S)
    {true, false, false},   // 1: pi/2 - phi     ( S,  C)
    {true, true, false},    // 2: pi/2 + phi     (-S,  C)
    {false, true, false},   // 3: pi - phi       (-C,  S)
    {false, true, true},    // 4: pi + phi       (-C, -S)
    {true, true, true},     // 5: 3pi/2 - phi    (-S, -C)
    {true, false, true},    // 6: 3pi/2 + phi    ( S, -C)
    {false, false, true},   // 7: 2pi - phi      ( C, -S)
};

// 0 - x, not -x: a quarter turn's zero stays +0 in every octant.
double signed_as(bool negate, double x) { return negate ? 0.0 - x : x; }

// The root in octant o from its first-octant cosine c and sine s.
void placed(uint64_t o, double c, double s, double *pair) {
  const octant_rule &rule = octants[o];
  pair[0] = signed_as(rule.negate_cos, rule.swapped ? s : c);
  pair[1] = signed_as(rule.negate_sin, rule.swapped ? c : s);
}

// The first-octant cosine and sine back from a root in octant o; exact
// for nonzero parts, which every 0 < a < n gives.
void unplaced(uint64_t o, const double *pair, double *c, double *s) {
  const octant_rule &rule = octants[o];
  const double x = signed_as(rule.negate_cos, pair[0]), y = signed_as(rule.negate_sin, pair[1]);
  *c = rule.swapped ? y : x;
  *s = rule.swapped ? x : y;
}

bool in_range(int64_t k, int64_t n) { return n >= 1 && n <= dft_roots_max_n && k >= 0 && k < n; }

}  // namespace

void dft_root(int32_t source, int64_t k, int64_t n, double *cosine, double *sine) {
  ZRT_ASSERT(in_range(k, n));
  const octant_angle t = reduced(static_cast<uint64_t>(k), static_cast<uint64_t>(n));
  double c, s, pair[2];
  first_octant(source, t.a, static_cast<uint64_t>(n), &c, &s);
  placed(t.o, c, s, pair);
  *cosine = pair[0];
  *sine = pair[1];
}

// Every root with the same a is the same two numbers, swapped and negated:
// a root whose smaller partner of another octant lies in the table already
// is copied from it, so a full table of n divisible by 8 evaluates only
// its first octant, n/8 + 1 roots.
void dft_roots(int32_t source, int64_t n, int64_t first, int64_t count, double *pairs) {
  ZRT_ASSERT(count >= 0 && (count == 0 || (in_range(first, n) && count <= n - first)));
  if (count == 0) return;
  const uint64_t un = static_cast<uint64_t>(n), start = static_cast<uint64_t>(first);
  octant_angle t = reduced(start, un);
  uint64_t r = t.o % 2 == 0 ? t.a : un - t.a;  // 8k - o*n, stepped along with k
  for (uint64_t i = 0; i < static_cast<uint64_t>(count); ++i) {
    if (i > 0) {
      for (r += 8; r >= un; r -= un) ++t.o;
      t.a = t.o % 2 == 0 ? r : un - r;
    }
    double c, s;
    bool copied = false;
    if (t.a != 0 && t.a != un) {
      // Octant p's root with this a is k' = (p*n + (a or n - a)) / 8 when
      // that divides; k' grows with p, so the first one at or past the
      // table's start is the partner.
      for (uint64_t p = 0; p < t.o && !copied; ++p) {
        const uint64_t eight_k = p * un + (p % 2 == 0 ? t.a : un - t.a);
        if (eight_k % 8 != 0 || eight_k / 8 < start) continue;
        unplaced(p, pairs + 2 * (eight_k / 8 - start), &c, &s);
        copied = true;
      }
    }
    if (!copied) first_octant(source, t.a, un, &c, &s);
    placed(t.o, c, s, pairs + 2 * i);
  }
}

extern "C" ZORVIK_API int zorvik_dft_root(int source, int64_t k, int64_t n, double *cosine,
                                          double *sine) noexcept {
  if (cosine == nullptr || sine == nullptr || !in_range(k, n)) return 1;
  if (source != ZORVIK_TWIDDLES_LIBM && source != ZORVIK_TWIDDLES_EXACT) return 1;
  dft_root(source, k, n, cosine, sine);
  return 0;
}
