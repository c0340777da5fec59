// How far a fixed-point result of exact_sincos.h lies from a value MPFR
// holds, in units of the result's last place: what the tests of both
// error bounds measure.
#pragma once

#include <cmath>
#include <cstdint>
// After <cstdint>: mpfr.h declares its uintmax_t functions only then.
#include <mpfr.h>

#include "exact_sincos.h"

inline double units_from(const exact_sincos_wide &w, mpfr_srcptr exact) {
  mpfr_t got, low;
  mpfr_init2(low, 64);
  mpfr_init2(got, mpfr_get_prec(exact) + 128);
  mpfr_set_uj(got, w.hi, MPFR_RNDN);
  mpfr_mul_2ui(got, got, 64, MPFR_RNDN);
  mpfr_set_uj(low, w.lo, MPFR_RNDN);
  mpfr_add(got, got, low, MPFR_RNDN);  // exact: 128 bits
  mpfr_mul_2si(got, got, w.exponent, MPFR_RNDN);
  if (w.negative) mpfr_neg(got, got, MPFR_RNDN);
  mpfr_sub(got, got, exact, MPFR_RNDN);
  mpfr_mul_2si(got, got, -w.exponent, MPFR_RNDN);
  const double units = std::fabs(mpfr_get_d(got, MPFR_RNDN));
  mpfr_clears(got, low, static_cast<mpfr_ptr>(nullptr));
  return units;
}
