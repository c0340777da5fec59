// Correctly rounded sine and cosine of a double, in 128-bit fixed point.
//
// For 2^-27 <= |x| < 8:
//   1. a = |x| = j*pi/2 + r, j = round(a * 2/pi) in 0..5.  For j > 0 the
//      subtraction runs in 192-bit fixed point (units of 2^-189) against
//      P = floor(pi/2 * 2^189): a is exact there (its last place is at
//      least 2^-53), j*P is off by less than j units, so r is off by less
//      than 5 * 2^-189.  If |r| < 2^-60 (no double below 8 comes that
//      close to a multiple of pi/2, but the proof must not depend on it)
//      or |r| >= 1, MPFR takes over.  r's relative error is then below
//      1.25 * 2^-127, plus 2^-127 for truncating it to a 128-bit mantissa
//      R: eps_r < 2.25 * 2^-127.  For j = 0, r = a exactly.
//   2. u = r^2 in Q1.127 (value = N / 2^127), truncated: with u <= 0.625
//      (checked; |r| <= pi/4 + a little gives 0.617) its error is below
//      (2 * 0.625 * 2.25 + 1) * 2^-127 = 3.82 * 2^-127.
//   3. S(u) = sum (-u)^i / (2i+1)!, i <= 15, and C(u) = sum (-u)^i / (2i)!,
//      i <= 16, by Horner in Q1.127.  The coefficients floor(2^127 / m!)
//      are computed exactly at compile time; each coefficient and each
//      truncated product is off by less than one unit, so Horner is off
//      by at most 2 / (1 - u) < 5.34 units.  The omitted terms are below
//      2^-133 (sine) and 2^-139 (cosine); |S'| <= 1/6 and |C'| <= 1/2 turn
//      u's error into at most 0.64 and 1.91 units.  With S >= 0.899 and
//      C >= 0.703 on |r| <= 0.7906: relative errors below 6.67 * 2^-127
//      (S) and 10.31 * 2^-127 (C).
//   4. sin r = r * S (one more truncation, 2^-127) and cos r = C, both
//      normalised to a 128-bit mantissa M with its top bit set: relative
//      error below 10.4 * 2^-127, so |M * 2^F - exact| < 21 units of M's
//      last place.  The quadrant j mod 4 and the signs only permute and
//      negate the two.
//   5. Rounding: the 75 bits below the 53 kept decide, unless they lie
//      within exact_sincos_error_units (256, twelve times the bound) of
//      the midpoint; then MPFR decides.  Magnitudes lie in [2^-61, 1]
//      (|r| >= 2^-60 or |x| >= 2^-27), so the results are normal doubles
//      and no exponent range issue arises.
// For |x| < 2^-27, |sin x - x| <= |x|^3/6 and |1 - cos x| <= x^2/2 lie
// below half a unit in the last place of x and 1: sin x rounds to x (zeros
// keep their sign) and cos x to 1.
#include "exact_sincos.h"

#include <mpfr.h>

#include <bit>
#include <cmath>

#include "zrt.h"

std::atomic<int64_t> zrt_exact_sincos_fallbacks{0};
std::atomic<int64_t> zrt_exact_octant_fallbacks{0};

// pi = 3.243F6A8885A308D313198A2E03707344A4093822299F31D0082E... in
// hexadecimal; floor(pi/2 * 2^189) = floor(pi * 2^188) is its first 48
// hexadecimal digits.
const uint64_t exact_sincos_half_pi[3] = {0x4A4093822299F31D, 0x313198A2E0370734,
                                          0x3243F6A8885A308D};

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr u128 one_q127 = u128{1} << 127;

struct u256 {
  u128 hi, lo;
};

[[gnu::always_inline]] inline u256 mul_wide(u128 a, u128 b) {
  const u128 mask = 0xffffffffffffffff;
  const u128 a0 = a & mask, a1 = a >> 64, b0 = b & mask, b1 = b >> 64;
  const u128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u128 mid = (p00 >> 64) + (p01 & mask) + (p10 & mask);  // below 3 * 2^64
  return {p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64), (mid << 64) | (p00 & mask)};
}

// floor(a * b / 2^127) of two Q1.127 numbers whose product is below 2.
u128 mul_q127(u128 a, u128 b) {
  const u256 p = mul_wide(a, b);
  return (p.hi << 1) | (p.lo >> 127);
}

// floor(2^127 / (2i+1)!) and floor(2^127 / (2i)!), exact: each step is
// floor(floor(2^127 / (m-1)!) / m), which equals floor(2^127 / m!).
struct series_coefficients {
  u128 sin[16];
  u128 cos[17];
};
constexpr series_coefficients make_coefficients() {
  series_coefficients c{};
  u128 f = one_q127;
  for (int m = 0; m <= 32; ++m) {
    if (m > 0) f /= static_cast<u128>(m);
    if (m % 2 == 0) c.cos[m / 2] = f;
    if (m % 2 == 1 && m / 2 < 16) c.sin[m / 2] = f;
  }
  return c;
}
constexpr series_coefficients coefficients = make_coefficients();

// S(u) = sum (-u)^i sin[i], i <= 15, and C(u) = sum (-u)^i cos[i],
// i <= 16, by Horner, the two chains side by side so that the processor
// overlaps them.  Every partial value is positive: c[i] exceeds
// u * c[i+1] many times over.
void horner(u128 u, u128 *s, u128 *c) {
  u128 ts = coefficients.sin[15];
  u128 tc = coefficients.cos[15] - mul_q127(u, coefficients.cos[16]);
  for (int i = 14; i >= 0; --i) {
    ts = coefficients.sin[i] - mul_q127(u, ts);
    tc = coefficients.cos[i] - mul_q127(u, tc);
  }
  *s = ts;
  *c = tc;
}

// A 192-bit number, least significant limb first.
struct u192 {
  uint64_t w[3];
};

bool less(const u192 &a, const u192 &b) {
  for (int i = 2; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  return false;
}

// a - b for a >= b.
u192 minus(const u192 &a, const u192 &b) {
  u192 d{};
  uint64_t borrow = 0;
  for (int i = 0; i < 3; ++i) {
    const u128 t = static_cast<u128>(a.w[i]) - b.w[i] - borrow;
    d.w[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 64) != 0 ? 1 : 0;
  }
  return d;
}

// j * pi/2 in units of 2^-189 (rounded down), j <= 5: below 2^192.
u192 half_pi_times(uint64_t j) {
  u192 p{};
  u128 carry = 0;
  for (int i = 0; i < 3; ++i) {
    const u128 t = static_cast<u128>(exact_sincos_half_pi[i]) * j + carry;
    p.w[i] = static_cast<uint64_t>(t);
    carry = t >> 64;
  }
  return p;
}

exact_sincos_wide wide_of(u128 m, int32_t exponent, bool negative) {
  return {static_cast<uint64_t>(m >> 64), static_cast<uint64_t>(m), exponent, negative};
}

exact_sincos_wide negated(exact_sincos_wide w) {
  w.negative = !w.negative;
  return w;
}

// Steps 2 to 4 for |r| = r * 2^r_exponent (top bit of r set, |r| < 1):
// sin r and cos r before rounding, or false when u = r^2 > 0.625.
bool sincos_reduced(u128 r, int32_t r_exponent, bool r_negative, exact_sincos_wide *sin_r,
                    exact_sincos_wide *cos_r) {
  // u = r^2 in Q1.127: r^2 * 2^(2 r_exponent + 127), a right shift of
  // 129 to 247 bits of the 256-bit square.
  const u256 square = mul_wide(r, r);
  const int u_shift = -(2 * r_exponent + 127);
  const u128 u = square.hi >> (u_shift - 128);
  if (u > (u128{5} << 124)) return false;  // u > 0.625

  u128 s, c;
  horner(u, &s, &c);

  // sin |r| = r * S: the 256-bit product below 2^255 and at least
  // 0.899 * 2^254, normalised to its top 128 bits.
  const u256 p = mul_wide(r, s);
  const int lead = std::countl_zero(static_cast<uint64_t>(p.hi >> 64));  // 1 or 2
  const u128 sin_m = (p.hi << lead) | (p.lo >> (128 - lead));
  *sin_r = wide_of(sin_m, r_exponent + 1 - lead, r_negative);
  // cos |r| = C in [0.703, 1].
  *cos_r = c >= one_q127 ? wide_of(c, -127, false) : wide_of(c << 1, -128, false);
  return true;
}

}  // namespace

bool exact_sincos_round(const exact_sincos_wide &w, double *out) {
  const u128 m = (static_cast<u128>(w.hi) << 64) | w.lo;
  const u128 rest = m & ((u128{1} << 75) - 1);
  const u128 half = u128{1} << 74;
  const u128 distance = rest > half ? rest - half : half - rest;
  if (distance <= static_cast<u128>(exact_sincos_error_units)) return false;
  // At most 2^53 after rounding up: exact as a double, and the scaling
  // by a power of two is exact in the normal range.
  const uint64_t kept = static_cast<uint64_t>(m >> 75) + (rest > half ? 1 : 0);
  const double v = std::ldexp(static_cast<double>(kept), w.exponent + 75);
  *out = w.negative ? -v : v;
  return true;
}

bool exact_sincos_unrounded(double x, exact_sincos_wide *sn, exact_sincos_wide *cs) {
  const double a = std::fabs(x);
  if (!(a >= 0x1p-27 && a < 8.0)) return false;  // NaN fails both tests
  const uint64_t bits = std::bit_cast<uint64_t>(a);
  const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int32_t exponent = static_cast<int32_t>(bits >> 52) - 1075;  // a = mantissa * 2^exponent

  // Any j would do as long as |r| stays within the checked range; this
  // one keeps |r| <= pi/4 plus rounding.
  const uint64_t j = static_cast<uint64_t>(a * 0.6366197723675814 + 0.5);
  u128 r;
  int32_t r_exponent;  // |r| = r * 2^r_exponent, top bit of r set
  bool r_negative = false;
  if (j == 0) {
    r = static_cast<u128>(mantissa) << 75;
    r_exponent = exponent - 75;
  } else {
    // a * 2^189 = mantissa * 2^(exponent + 189), the shift 136..139.
    const u192 scaled_a = {{0, 0, mantissa << (exponent + 189 - 128)}};
    const u192 multiple = half_pi_times(j);
    r_negative = less(scaled_a, multiple);
    const u192 d = r_negative ? minus(multiple, scaled_a) : minus(scaled_a, multiple);
    if (d.w[2] == 0) return false;  // |r| < 2^-61
    const int top = 128 + 63 - std::countl_zero(d.w[2]);
    if (top < 129 || top > 188) return false;  // |r| < 2^-60 or |r| >= 1
    const int shift = top - 127;               // 2..61
    const u128 upper = (static_cast<u128>(d.w[2]) << 64) | d.w[1];
    r = (upper << (64 - shift)) | (d.w[0] >> shift);
    r_exponent = shift - 189;
  }

  exact_sincos_wide sin_r, cos_r;
  if (!sincos_reduced(r, r_exponent, r_negative, &sin_r, &cos_r)) return false;

  switch (j & 3) {
    case 0:
      *sn = sin_r;
      *cs = cos_r;
      break;
    case 1:
      *sn = cos_r;
      *cs = negated(sin_r);
      break;
    case 2:
      *sn = negated(sin_r);
      *cs = negated(cos_r);
      break;
    default:
      *sn = negated(cos_r);
      *cs = sin_r;
      break;
  }
  if (x < 0) *sn = negated(*sn);
  return true;
}

void exact_sincos_mpfr(double x, double *sn, double *cs) {
  mpfr_t arg, s, c;
  mpfr_inits2(53, arg, s, c, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(arg, x, MPFR_RNDN);  // exact: 53 bits
  mpfr_sin_cos(s, c, arg, MPFR_RNDN);
  *sn = mpfr_get_d(s, MPFR_RNDN);
  *cs = mpfr_get_d(c, MPFR_RNDN);
  mpfr_clears(arg, s, c, static_cast<mpfr_ptr>(nullptr));
  // MPFR keeps pi and other constants per thread; give them back, so
  // that a rare fallback leaves no memory behind.
  mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
}

void exact_sincos(double x, double *sn, double *cs) {
  if (std::fabs(x) < 0x1p-27) {
    *sn = x;
    *cs = 1.0;
    return;
  }
  exact_sincos_wide ws, wc;
  if (exact_sincos_unrounded(x, &ws, &wc) && exact_sincos_round(ws, sn) &&
      exact_sincos_round(wc, cs))
    return;
  zrt_exact_sincos_fallbacks.fetch_add(1, std::memory_order_relaxed);
  exact_sincos_mpfr(x, sn, cs);
}

// The first-octant angle phi = (pi/4) * (a/n) of the roots of unity, for
// 0 < a <= n <= 2^53, formed from the integers in fixed point: no double
// ever holds the angle.  The error bound, again in units of 2^-127:
//   1. Q = floor(a * 2^s / n) in [2^127, 2^128) by long division, and
//      P = floor(pi/4 * 2^128) = floor(floor(pi/2 * 2^189) / 2^62), both
//      truncated by less than one unit of their last place, relative
//      errors below 2^-127 each.  phi's mantissa is the top 128 bits of
//      P * Q, one more truncation: phi is at most 3 * 2^-127 below the
//      exact angle, relatively, and never above it, so phi <= pi/4.
//   2. u = phi^2 <= 0.61685, truncated: off by less than
//      2 * 0.61685 * 3 + 1 = 4.71 units.
//   3. Horner as above, off by at most 2 / (1 - u) < 5.23 units; u's error
//      through |S'| <= 1/6 and |C'| <= 1/2 adds 0.79 and 2.36; the omitted
//      terms are below 2^-133 and 2^-139.  With S >= sin(pi/4)/(pi/4) =
//      0.9003 and C >= cos(pi/4) = 0.7071: relative errors below
//      6.04 / 0.9003 = 6.71 * 2^-127 (S) and 7.61 / 0.7071 = 10.77 * 2^-127
//      (C).
//   4. sin phi = phi * S, truncated once more: 3 + 6.71 + 1 = 10.71 *
//      2^-127; cos phi = C: 10.77 * 2^-127.  Against a 128-bit mantissa
//      M >= 2^127 both are below 22 units of M's last place.
//   5. The same rounding test, exact_sincos_error_units = 256 units
//      (eleven times the bound).  phi >= pi / 2^55, so sin phi is a normal
//      double; 1/2 (sin pi/6) is the one exact value in reach, and lies far
//      from a midpoint.
namespace {

// floor(top * 2^128 / n) for top < 2n, below 2^129: long division, one
// limb at a time.
u192 quotient(uint64_t top, uint64_t n) {
  const uint64_t limbs[3] = {0, 0, top};
  u192 q{};
  u128 rest = 0;
  for (int i = 2; i >= 0; --i) {
    const u128 part = (rest << 64) | limbs[i];  // rest < n: the quotient fits 64 bits
    q.w[i] = static_cast<uint64_t>(part / n);
    rest = part % n;
  }
  return q;
}

// Step 1 for 0 < a <= n <= 2^53: phi = *mantissa * 2^*exponent, the
// mantissa's top bit set.
void octant_angle(uint64_t a, uint64_t n, u128 *mantissa, int32_t *exponent) {
  // a in [2^(c-1), 2^c) and n in [2^(b-1), 2^b) put a * 2^(b - c) in
  // (n/2, 2n) and a * 2^(128 + b - c) / n in (2^127, 2^129): one bit too
  // many at most.
  const int shift = 128 + std::bit_width(n) - std::bit_width(a);  // 128..181
  const u192 q = quotient(a << (shift - 128), n);
  u128 ratio = (static_cast<u128>(q.w[1]) << 64) | q.w[0];
  int32_t ratio_exponent = -shift;  // a/n = ratio * 2^ratio_exponent
  if (q.w[2] != 0) {
    ratio = (static_cast<u128>(q.w[2]) << 127) | (ratio >> 1);
    ratio_exponent += 1;
  }
  const u128 quarter_pi = (static_cast<u128>(exact_sincos_half_pi[2]) << 66) |
                          (static_cast<u128>(exact_sincos_half_pi[1]) << 2) |
                          (exact_sincos_half_pi[0] >> 62);
  // P * Q in [2^254, 2^256), normalised to its top 128 bits.
  const u256 p = mul_wide(quarter_pi, ratio);
  const int lead = std::countl_zero(static_cast<uint64_t>(p.hi >> 64));  // 0 or 1
  *mantissa = lead == 0 ? p.hi : (p.hi << 1) | (p.lo >> 127);
  *exponent = ratio_exponent - lead;
}

bool in_octant_range(uint64_t a, uint64_t n) {
  return n <= (uint64_t{1} << 53) && a != 0 && a <= n;
}

}  // namespace

bool exact_sincos_octant_unrounded(uint64_t a, uint64_t n, exact_sincos_wide *sn,
                                   exact_sincos_wide *cs) {
  if (!in_octant_range(a, n)) return false;
  u128 phi;
  int32_t exponent;
  octant_angle(a, n, &phi, &exponent);
  return sincos_reduced(phi, exponent, false, sn, cs);
}

double exact_sincos_octant_angle(uint64_t a, uint64_t n) {
  ZRT_ASSERT(in_octant_range(a, n));
  u128 phi;
  int32_t exponent;
  octant_angle(a, n, &phi, &exponent);
  // To nearest, ties to even, on the 75 bits below the 53 kept.  At most
  // 2^53 after rounding up: exact as a double, and phi >= pi / 2^55 keeps
  // the scaling in the normal range.
  const u128 rest = phi & ((u128{1} << 75) - 1), half = u128{1} << 74;
  uint64_t kept = static_cast<uint64_t>(phi >> 75);
  if (rest > half || (rest == half && kept % 2 == 1)) ++kept;
  return std::ldexp(static_cast<double>(kept), exponent + 75);
}

void exact_sincos_octant_mpfr(uint64_t a, uint64_t n, double *sn, double *cs) {
  static_assert(sizeof(unsigned long) >= 8, "8n must fit mpfr_sinu's unsigned long");
  mpfr_t arg, s, c;
  mpfr_init2(arg, 64);
  mpfr_inits2(53, s, c, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_uj(arg, a, MPFR_RNDN);  // exact: 64 bits
  // sin(2 pi a / (8n)) = sin((pi/4) * (a/n)), correctly rounded.
  mpfr_sinu(s, arg, 8 * n, MPFR_RNDN);
  mpfr_cosu(c, arg, 8 * n, MPFR_RNDN);
  *sn = mpfr_get_d(s, MPFR_RNDN);
  *cs = mpfr_get_d(c, MPFR_RNDN);
  mpfr_clears(arg, s, c, static_cast<mpfr_ptr>(nullptr));
  mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
}

void exact_sincos_octant(uint64_t a, uint64_t n, double *sn, double *cs) {
  if (a == 0) {
    *sn = 0.0;
    *cs = 1.0;
    return;
  }
  exact_sincos_wide ws, wc;
  if (exact_sincos_octant_unrounded(a, n, &ws, &wc) && exact_sincos_round(ws, sn) &&
      exact_sincos_round(wc, cs))
    return;
  zrt_exact_octant_fallbacks.fetch_add(1, std::memory_order_relaxed);
  exact_sincos_octant_mpfr(a, n, sn, cs);
}
