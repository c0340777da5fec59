// The correctly rounded sine and cosine against MPFR at a higher
// precision: every twiddle angle of the stages below 20, doubles from the
// whole range of the fixed-point path and past it, the error bound the
// rounding test relies on, and the constant pi/2 of the reduction.
#include "exact_sincos.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "wide_units.h"

namespace {

// The sine and cosine of x rounded correctly to nearest, computed apart
// from the code under test: MPFR at `prec` bits is within 2^(E - prec) of
// each exact value, and mpfr_can_round proves that rounding it to 53 bits
// gives the correctly rounded value (the values are irrational for
// x != 0, so deciding the rounding toward zero at 54 bits decides the
// rounding to nearest at 53).  The precision doubles until it does.
void reference_sincos(double x, double *sn, double *cs) {
  if (x == 0) {
    *sn = x;
    *cs = 1;
    return;
  }
  for (mpfr_prec_t prec = 160;; prec *= 2) {
    mpfr_t a, s, c;
    mpfr_init2(a, 53);
    mpfr_inits2(prec, s, c, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_sin_cos(s, c, a, MPFR_RNDN);
    const bool proven = mpfr_can_round(s, prec, MPFR_RNDN, MPFR_RNDZ, 54) != 0 &&
                        mpfr_can_round(c, prec, MPFR_RNDN, MPFR_RNDZ, 54) != 0;
    if (proven) {
      *sn = mpfr_get_d(s, MPFR_RNDN);
      *cs = mpfr_get_d(c, MPFR_RNDN);
    }
    mpfr_clears(a, s, c, static_cast<mpfr_ptr>(nullptr));
    if (proven) return;
  }
}

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// |w - exact| in units of w's last place, exact being f(x) (sine or
// cosine) at 256 bits.
double unit_error(const exact_sincos_wide &w, double x, bool sine) {
  mpfr_t a, exact;
  mpfr_init2(a, 53);
  mpfr_init2(exact, 256);
  mpfr_set_d(a, x, MPFR_RNDN);
  if (sine)
    mpfr_sin(exact, a, MPFR_RNDN);
  else
    mpfr_cos(exact, a, MPFR_RNDN);
  const double units = units_from(w, exact);
  mpfr_clears(a, exact, static_cast<mpfr_ptr>(nullptr));
  return units;
}

// The largest error the fixed-point path can make, as derived in
// transforms/exact_sincos.cpp (below 21 units); the rounding test allows
// for exact_sincos_error_units.
constexpr double proven_units = 21;

// Compares exact_sincos with the reference on each x, and the unrounded
// results with the proven bound on every `bound_every`-th.  Returns the
// largest unit error seen.
double check_all(const std::vector<double> &xs, int bound_every) {
  double worst = 0;
  int failures = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    const double x = xs[i];
    double sn, cs, want_sn, want_cs;
    exact_sincos(x, &sn, &cs);
    reference_sincos(x, &want_sn, &want_cs);
    if ((!same_bits(sn, want_sn) || !same_bits(cs, want_cs)) && failures++ < 10)
      ADD_FAILURE() << std::hexfloat << "x = " << x << ": sin " << sn << " cos " << cs
                    << ", correctly rounded " << want_sn << " and " << want_cs;
    exact_sincos_wide ws, wc;
    if (i % bound_every == 0 && exact_sincos_unrounded(x, &ws, &wc)) {
      worst = std::max({worst, unit_error(ws, x, true), unit_error(wc, x, false)});
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_LT(worst, proven_units);
  return worst;
}

double twiddle_angle(int s, int64_t k) {
  return (static_cast<double>(k) * -6.283185307179586) / static_cast<double>(int64_t{2} << s);
}

// Every angle k * c / 2^(s+1) of the stages below 20, in eight shards
// (k mod 8) that CTest can run side by side.
class every_twiddle : public testing::TestWithParam<int> {};

TEST_P(every_twiddle, angle_of_the_stages_below_20_is_correctly_rounded) {
  const int shard = GetParam();
  std::vector<double> xs;
  for (int s = 0; s < 20; ++s)
    for (int64_t k = shard; k < (int64_t{1} << s); k += 8) xs.push_back(twiddle_angle(s, k));
  const int64_t fallbacks_before = zrt_exact_sincos_fallbacks.load();
  const double worst = check_all(xs, 16);
  std::printf("%zu angles, largest error before rounding %.2f units, %lld went to MPFR\n",
              xs.size(), worst,
              static_cast<long long>(zrt_exact_sincos_fallbacks.load() - fallbacks_before));
}
INSTANTIATE_TEST_SUITE_P(shards, every_twiddle, testing::Range(0, 8));

TEST(exact_sincos, doubles_across_the_fixed_point_range_are_correctly_rounded) {
  std::vector<double> xs;
  std::mt19937_64 gen(20240613);
  // Random bit patterns: every exponent from 2^-30 to 2^3, both signs.
  for (int i = 0; i < 100000; ++i) {
    const int64_t exponent = 1023 - 30 + static_cast<int64_t>(gen() % 33);
    const uint64_t bits = (gen() & 0x800fffffffffffff) | (static_cast<uint64_t>(exponent) << 52);
    xs.push_back(std::bit_cast<double>(bits));
  }
  // The doubles around each multiple of pi/2 below 8 and around the odd
  // multiples of pi/4, where the reduction cancels most and the quadrant
  // changes; both sides of the small-argument shortcut and of the MPFR
  // range.
  const auto around = [&](double centre, int count) {
    double up = centre, down = centre;
    for (int t = 0; t < count; ++t) {
      xs.push_back(up);
      xs.push_back(-down);
      up = std::nextafter(up, 100.0);
      down = std::nextafter(down, 0.0);
    }
  };
  for (int j = 1; j <= 5; ++j) around(j * 1.5707963267948966, 2000);
  for (double centre : {0.7853981633974483, 2.356194490192345, 3.9269908169872414})
    around(centre, 2000);
  for (double edge : {0x1p-27, 0x1p-26, 8.0}) around(edge, 200);
  for (double x : {0.0, -0.0, 0x1p-1074, -0x1p-1022, 1e-300, 1.0, -1.0, 7.999999999999999, 8.5,
                   100.0, -1e6, 1e22, 0x1p1000, std::numeric_limits<double>::max()})
    xs.push_back(x);
  std::printf("largest error before rounding %.2f units\n", check_all(xs, 1));
}

TEST(exact_sincos, zeros_keep_their_sign_and_non_finite_arguments_give_nan) {
  double sn, cs;
  exact_sincos(-0.0, &sn, &cs);
  EXPECT_TRUE(same_bits(sn, -0.0));
  EXPECT_TRUE(same_bits(cs, 1.0));
  exact_sincos(0.0, &sn, &cs);
  EXPECT_TRUE(same_bits(sn, 0.0));
  for (double x :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    exact_sincos(x, &sn, &cs);
    EXPECT_TRUE(std::isnan(sn) && std::isnan(cs)) << x;
  }
}

// The fallback on its own: what exact_sincos does for every argument its
// rounding test leaves open.
TEST(exact_sincos, the_mpfr_path_is_correctly_rounded_too) {
  std::vector<double> xs;
  for (int s = 1; s < 12; ++s)
    for (int64_t k = 1; k < (int64_t{1} << s); k += 3) xs.push_back(twiddle_angle(s, k));
  for (double x : {1e-20, 0.5, 8.0, 1e10, -3e200}) xs.push_back(x);
  for (double x : xs) {
    double sn, cs, want_sn, want_cs;
    exact_sincos_mpfr(x, &sn, &cs);
    reference_sincos(x, &want_sn, &want_cs);
    EXPECT_TRUE(same_bits(sn, want_sn) && same_bits(cs, want_cs)) << std::hexfloat << x;
  }
}

TEST(exact_sincos, the_reduction_constant_is_pi_over_two) {
  // floor(pi * 2^188) from MPFR's pi at 320 bits, rounded down.
  mpfr_t pi;
  mpfr_init2(pi, 320);
  mpfr_const_pi(pi, MPFR_RNDD);
  mpfr_mul_2ui(pi, pi, 188, MPFR_RNDD);
  mpfr_floor(pi, pi);
  mpz_t z;
  mpz_init(z);
  mpfr_get_z(z, pi, MPFR_RNDD);
  for (int limb = 0; limb < 3; ++limb) {
    mpz_t part;
    mpz_init(part);
    mpz_fdiv_q_2exp(part, z, 64 * limb);
    mpz_fdiv_r_2exp(part, part, 64);
    EXPECT_EQ(mpz_get_ui(part), exact_sincos_half_pi[limb]) << "limb " << limb;
    mpz_clear(part);
  }
  mpz_clear(z);
  mpfr_clear(pi);
  mpfr_free_cache();
}

}  // namespace
