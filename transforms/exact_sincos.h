// Sine and cosine rounded correctly to nearest: the double nearest to the
// exact sine and cosine of a double argument, or of the exact angle
// (pi/4) * (a/n) of the roots of unity, the same bits on every machine,
// compiler and C library.
#pragma once

#include <atomic>
#include <cstdint>

// Both results for x.  Every |x| < 8 (every twiddle angle, whatever the
// stage) is evaluated in 128-bit fixed point with a proven error bound and
// a rounding test; the rare argument the test cannot decide, and every
// |x| >= 8, infinity and NaN, go to MPFR.  Thread-safe; allocates nothing
// except on the MPFR path.
void exact_sincos(double x, double *sn, double *cs);

// The MPFR evaluation alone (the fallback above), for tests.
void exact_sincos_mpfr(double x, double *sn, double *cs);

// How many calls of exact_sincos went to MPFR so far.
extern std::atomic<int64_t> zrt_exact_sincos_fallbacks;

// The fixed-point results before rounding, for tests of the error bound:
// sine and cosine as (-1)^negative * mantissa * 2^exponent with the
// mantissa's top bit (bit 127) set, each within exact_sincos_error_units
// units of its last place of the exact value.  False when x is outside
// the fixed-point path (|x| < 2^-27, |x| >= 8, NaN) or the reduction left
// the proven range.
struct exact_sincos_wide {
  uint64_t hi, lo;  // the 128-bit mantissa
  int32_t exponent;
  bool negative;
};
bool exact_sincos_unrounded(double x, exact_sincos_wide *sn, exact_sincos_wide *cs);
// The bound of the rounding test, in units of the mantissa's last place.
constexpr int64_t exact_sincos_error_units = 256;
// The double nearest to w, or false when w lies within
// exact_sincos_error_units of a midpoint: the rounding test of both paths.
bool exact_sincos_round(const exact_sincos_wide &w, double *out);

// pi/2 as the reduction uses it, floor(pi/2 * 2^189), least significant
// 64 bits first, for a test against an independent value of pi.
extern const uint64_t exact_sincos_half_pi[3];

// Both results for the angle phi = (pi/4) * (a/n), 0 <= a <= n,
// 1 <= n <= 2^53: the first octant the roots of unity reduce to
// (dft_roots.h).  The angle is formed from the integers in the same
// 128-bit fixed point, never rounded to a double, and takes the same
// polynomial and rounding test; MPFR decides what the test leaves open.
// a = 0 gives exactly 0 and 1.  Thread-safe; allocates nothing except on
// the MPFR path.
void exact_sincos_octant(uint64_t a, uint64_t n, double *sn, double *cs);

// The MPFR evaluation alone (mpfr_sinu and mpfr_cosu of a over 8n), for
// tests.
void exact_sincos_octant_mpfr(uint64_t a, uint64_t n, double *sn, double *cs);

// The angle (pi/4) * (a/n) as exact_sincos_octant forms it in fixed point
// (within 3 * 2^-127 of the exact angle, relatively, never above it),
// rounded to the nearest double, ties to even: 0 < a <= n <= 2^53.  The
// C library's source of the roots of unity takes its sine and cosine.
double exact_sincos_octant_angle(uint64_t a, uint64_t n);

// How many calls of exact_sincos_octant went to MPFR so far.
extern std::atomic<int64_t> zrt_exact_octant_fallbacks;

// The fixed-point results before rounding, as exact_sincos_unrounded
// gives them, within exact_sincos_octant_error_units of the exact values;
// false unless 0 < a <= n <= 2^53.
bool exact_sincos_octant_unrounded(uint64_t a, uint64_t n, exact_sincos_wide *sn,
                                   exact_sincos_wide *cs);
// The proven bound of that path (transforms/exact_sincos.cpp), which the
// rounding test's exact_sincos_error_units exceeds eleven times.
constexpr int64_t exact_sincos_octant_error_units = 22;
