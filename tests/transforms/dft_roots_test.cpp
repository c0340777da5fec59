// The roots of unity of the discrete Fourier transforms: the exact source
// against MPFR's correctly rounded sine and cosine of the whole angle
// 2*pi*k/n (so the octant reduction is checked too), the error bound of
// the fixed-point path, the C library's source against its angle,
// the symmetries over whole tables, tables against single roots, and the
// exported query.
#include "dft_roots.h"

#include <gtest/gtest.h>
#include <math.h>  // sincos
#include <mpfr.h>
#include <zorvik.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "exact_sincos.h"
#include "wide_units.h"

namespace {

#ifdef ZORVIK_SANITIZED
constexpr int random_pairs = 20000;
#else
constexpr int random_pairs = 300000;
#endif

constexpr int64_t two_53 = int64_t{1} << 53;
constexpr int sources[] = {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT};

const char *name_of(int source) { return source == ZORVIK_TWIDDLES_EXACT ? "exact" : "libm"; }

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// cos(2*pi*k/n) and sin(2*pi*k/n) rounded to nearest by MPFR (its
// functions round correctly by contract), from k and n themselves.
// MPFR's zeros may carry either sign; the roots' zeros are +0.
void reference_root(int64_t k, int64_t n, double *c, double *s) {
  mpfr_t arg, cm, sm;
  mpfr_init2(arg, 64);
  mpfr_inits2(53, cm, sm, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_sj(arg, k, MPFR_RNDN);
  mpfr_cosu(cm, arg, static_cast<unsigned long>(n), MPFR_RNDN);
  mpfr_sinu(sm, arg, static_cast<unsigned long>(n), MPFR_RNDN);
  *c = mpfr_get_d(cm, MPFR_RNDN) + 0.0;
  *s = mpfr_get_d(sm, MPFR_RNDN) + 0.0;
  mpfr_clears(arg, cm, sm, static_cast<mpfr_ptr>(nullptr));
}

struct pair_kn {
  int64_t k, n;
};

// Lengths of every kind: the small ones, powers of two, primes, 3 * 2^m,
// the lengths users have, and the longest ones.
std::vector<int64_t> lengths() {
  std::vector<int64_t> ns;
  for (int64_t n = 1; n <= 64; ++n) ns.push_back(n);
  for (int m = 7; m <= 53; ++m) ns.push_back(int64_t{1} << m);
  for (int m = 5; m <= 51; m += 2) ns.push_back(int64_t{3} << m);
  for (int64_t n :
       std::initializer_list<int64_t>{97, 1009, 4099, 65537, 2147483647, 1000000007, 96, 100, 384,
                                      1000, 1536, 3000, 248832, 1000000000000000})
    ns.push_back(n);
  // 2^53 - 111 is the largest prime below 2^53.
  for (int64_t n : {two_53 - 111, two_53 - 1, two_53 - 2, two_53 - 3, two_53 - 8, (two_53 / 3) * 2})
    ns.push_back(n);
  return ns;
}

// For each length: both ends and the roots nearest each octant boundary
// j*n/8, where the reduction changes octant and the first-octant angle
// is nearest 0 and pi/4.
std::vector<pair_kn> table_pairs() {
  std::vector<pair_kn> pairs;
  for (int64_t n : lengths()) {
    std::vector<int64_t> ks = {1, 2, 3, n - 1, n - 2, n / 3, n / 5 * 2};
    for (int j = 0; j <= 8; ++j) {
      const int64_t boundary = static_cast<int64_t>((static_cast<__int128>(n) * j) / 8);
      for (int64_t d = -2; d <= 2; ++d) ks.push_back(boundary + d);
    }
    std::sort(ks.begin(), ks.end());
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    for (int64_t k : ks)
      if (k >= 0 && k < n) pairs.push_back({k, n});
  }
  return pairs;
}

// Log-uniform lengths up to 2^53, k uniform below each.
std::vector<pair_kn> random_sample(int count, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<pair_kn> pairs;
  for (int i = 0; i < count; ++i) {
    const int bits = 1 + static_cast<int>(gen() % 53);
    const uint64_t low = bits == 1 ? 0 : gen() >> (65 - bits);  // bits - 1 random bits
    const int64_t n = (int64_t{1} << (bits - 1)) + static_cast<int64_t>(low);
    pairs.push_back({static_cast<int64_t>(gen() % static_cast<uint64_t>(n)), n});
  }
  return pairs;
}

// Compares the exact source with the reference on every pair.
void expect_correctly_rounded(const std::vector<pair_kn> &pairs) {
  int failures = 0;
  for (const pair_kn &p : pairs) {
    double c, s, want_c, want_s;
    dft_root(ZORVIK_TWIDDLES_EXACT, p.k, p.n, &c, &s);
    reference_root(p.k, p.n, &want_c, &want_s);
    if ((!same_bits(c, want_c) || !same_bits(s, want_s)) && failures++ < 10)
      ADD_FAILURE() << std::hexfloat << "k = " << p.k << ", n = " << p.n << ": " << c << ", " << s
                    << ", correctly rounded " << want_c << ", " << want_s;
  }
  EXPECT_EQ(failures, 0) << "of " << pairs.size();
}

TEST(exact_roots, are_correctly_rounded_on_the_table_of_lengths_and_octant_boundaries) {
  expect_correctly_rounded(table_pairs());
}

// A rounding test that declines too often would still give right values,
// through MPFR: the count is the check.  Each value lies within 256 units
// of a midpoint with probability 2^-66, so none of the sample should.
TEST(exact_roots, are_correctly_rounded_on_a_random_sample_without_mpfr) {
  const std::vector<pair_kn> pairs = random_sample(random_pairs, 20240614);
  const int64_t before = zrt_exact_octant_fallbacks.load();
  expect_correctly_rounded(pairs);
  const int64_t fallbacks = zrt_exact_octant_fallbacks.load() - before;
  std::printf("%zu random pairs, %lld went to MPFR\n", pairs.size(),
              static_cast<long long>(fallbacks));
  EXPECT_EQ(fallbacks, 0);
}

// |w - exact| in units of w's last place, exact being sin or cos of
// (pi/4) * (a/n) at 256 bits.
double unit_error(const exact_sincos_wide &w, uint64_t a, uint64_t n, bool sine) {
  mpfr_t arg, exact;
  mpfr_init2(arg, 64);
  mpfr_init2(exact, 256);
  mpfr_set_uj(arg, a, MPFR_RNDN);
  if (sine)
    mpfr_sinu(exact, arg, 8 * n, MPFR_RNDN);
  else
    mpfr_cosu(exact, arg, 8 * n, MPFR_RNDN);
  const double units = units_from(w, exact);
  mpfr_clears(arg, exact, static_cast<mpfr_ptr>(nullptr));
  return units;
}

// The bound the rounding test relies on, over the first-octant angles of
// the table and of a random sample, the smallest (a = 1 of 2^53) and the
// largest (a = n) among them.
TEST(exact_roots, the_fixed_point_values_keep_the_proven_error_bound) {
  std::vector<std::pair<uint64_t, uint64_t>> angles;
  for (uint64_t n : {uint64_t{1}, uint64_t{3}, uint64_t{1} << 53, (uint64_t{1} << 53) - 1})
    for (uint64_t a : {uint64_t{1}, (n + 1) / 2, n}) angles.push_back({a, n});
  std::vector<pair_kn> pairs = table_pairs();
  const std::vector<pair_kn> more = random_sample(random_pairs / 10, 7);
  pairs.insert(pairs.end(), more.begin(), more.end());
  for (const pair_kn &p : pairs) {
    const uint64_t n = static_cast<uint64_t>(p.n), r = (8 * static_cast<uint64_t>(p.k)) % n;
    angles.push_back({r, n});
    angles.push_back({n - r, n});
  }
  double worst = 0;
  for (const auto &[a, n] : angles) {
    exact_sincos_wide ws, wc;
    if (!exact_sincos_octant_unrounded(a, n, &ws, &wc)) {
      EXPECT_TRUE(a == 0) << a << " / " << n;
      continue;
    }
    EXPECT_FALSE(ws.negative || wc.negative);
    EXPECT_TRUE((ws.hi >> 63) == 1 && (wc.hi >> 63) == 1) << "not normalised: " << a << "/" << n;
    worst = std::max({worst, unit_error(ws, a, n, true), unit_error(wc, a, n, false)});
  }
  std::printf("%zu angles, largest error before rounding %.2f units\n", angles.size(), worst);
  EXPECT_LT(worst, static_cast<double>(exact_sincos_octant_error_units));
  exact_sincos_wide w;
  for (const auto &[a, n] : {std::pair<uint64_t, uint64_t>{2, 1}, {1, 0}, {1, (1ull << 53) + 1}})
    EXPECT_FALSE(exact_sincos_octant_unrounded(a, n, &w, &w)) << a << " / " << n;
}

// The rounding test on made-up mantissas: refused within
// exact_sincos_error_units of a midpoint, rounded to the nearer side past
// it.  The 75 bits below the kept 53 decide.
TEST(exact_roots, the_rounding_test_refuses_exactly_the_values_near_a_midpoint) {
  const uint64_t kept = (uint64_t{1} << 52) | 0x12345;  // 53 bits, top bit set
  const __int128 half = __int128{1} << 74;
  const struct {
    __int128 offset;  // from the midpoint above kept
    bool decided;
    uint64_t result;
  } cases[] = {{0, false, 0},
               {exact_sincos_error_units, false, 0},
               {-exact_sincos_error_units, false, 0},
               {exact_sincos_error_units + 1, true, kept + 1},
               {-exact_sincos_error_units - 1, true, kept},
               {half - 1, true, kept + 1},
               {-half, true, kept}};
  for (const auto &c : cases) {
    const unsigned __int128 m = (static_cast<unsigned __int128>(kept) << 75) + half + c.offset;
    const exact_sincos_wide w = {static_cast<uint64_t>(m >> 64), static_cast<uint64_t>(m), -128,
                                 true};
    double out = 7;
    EXPECT_EQ(exact_sincos_round(w, &out), c.decided) << static_cast<int64_t>(c.offset);
    if (c.decided) {
      EXPECT_TRUE(same_bits(out, -std::ldexp(static_cast<double>(c.result), -53)))
          << static_cast<int64_t>(c.offset);
    }
  }
}

// What exact_sincos_octant does for every value its rounding test leaves
// open, over angles of both ends of the octant.
TEST(exact_roots, the_mpfr_path_is_correctly_rounded_too) {
  for (const pair_kn &p : table_pairs()) {
    const uint64_t n = static_cast<uint64_t>(p.n), k = static_cast<uint64_t>(p.k);
    if (8 * k >= n) continue;  // the first octant, where a = 8k
    double c, s, want_c, want_s;
    exact_sincos_octant_mpfr(8 * k, n, &s, &c);
    reference_root(p.k, p.n, &want_c, &want_s);
    EXPECT_TRUE(same_bits(c + 0.0, want_c) && same_bits(s + 0.0, want_s))
        << std::hexfloat << k << " of " << n << ": " << c << ", " << s;
  }
}

// The C library's source in the first two octants against the expression
// of docs/transforms.md, with the first-octant numerator worked out here:
// 8k below n/8 of the circle, 2n - 8k in the second octant.  The symmetry
// test below ties the other octants to these.
// The first-octant angle (pi/4) * (a/n) rounded once to the nearest
// double, by MPFR.
double rounded_angle(int64_t a, int64_t n) {
  mpfr_t x;
  mpfr_init2(x, 256);
  mpfr_const_pi(x, MPFR_RNDN);  // 256 bits: the double's rounding is settled
  mpfr_mul_si(x, x, a, MPFR_RNDN);
  mpfr_div_si(x, x, 4 * n, MPFR_RNDN);
  const double phi = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  return phi;
}

TEST(libm_roots, are_the_c_librarys_sincos_of_the_angle_rounded_once) {
  std::vector<pair_kn> pairs = table_pairs();
  for (const pair_kn &p : random_sample(20000, 11)) pairs.push_back({p.k / 4, p.n});  // k < n/4
  int checked = 0, failures = 0;
  for (const pair_kn &p : pairs) {
    const __int128 eight_k = __int128{8} * p.k, n = p.n;
    if (eight_k >= 2 * n) continue;
    const bool second = eight_k > n;  // 8k = n is the eighth turn
    const __int128 a = second ? 2 * n - eight_k : eight_k;
    if (a == 0 || a == n) continue;
    double s, c;
    sincos(rounded_angle(static_cast<int64_t>(a), p.n), &s, &c);
    const double want_c = second ? s : c, want_s = second ? c : s;
    double got_c, got_s;
    dft_root(ZORVIK_TWIDDLES_LIBM, p.k, p.n, &got_c, &got_s);
    ++checked;
    if ((!same_bits(got_c, want_c) || !same_bits(got_s, want_s)) && failures++ < 10)
      ADD_FAILURE() << p.k << " of " << p.n;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 15000);  // the filter above keeps most
}

double neg(double x) { return 0.0 - x; }  // the roots' negation: zeros stay +0

// Every symmetry of the circle that n allows, bit for bit, over whole
// tables, for both sources; the quarter and eighth turns are constants.
TEST(dft_roots, the_symmetries_of_the_circle_hold_bit_for_bit_over_whole_tables) {
  std::vector<int64_t> ns;
  for (int64_t n = 1; n <= 130; ++n) ns.push_back(n);
  for (int64_t n : {384, 1000, 1536, 3000, 4096, 4099, 65537, 98304, 1 << 17}) ns.push_back(n);
  const double h = 0x1.6a09e667f3bcdp-1;
  for (int source : sources)
    for (int64_t n : ns) {
      SCOPED_TRACE(testing::Message() << name_of(source) << ", n = " << n);
      std::vector<double> t(static_cast<size_t>(2 * n));
      dft_roots(source, n, 0, n, t.data());
      const auto c = [&](int64_t k) { return t[static_cast<size_t>(2 * (k % n))]; };
      const auto s = [&](int64_t k) { return t[static_cast<size_t>(2 * (k % n) + 1)]; };
      int wrong = 0;
      const auto expect_pair = [&](int64_t k, double want_c, double want_s, const char *what) {
        if ((!same_bits(c(k), want_c) || !same_bits(s(k), want_s)) && wrong++ < 5)
          ADD_FAILURE() << what << " at k = " << k << std::hexfloat << ": " << c(k) << ", " << s(k)
                        << " against " << want_c << ", " << want_s;
      };
      for (int64_t k = 0; k < n; ++k) {
        if (k > 0) expect_pair(n - k, c(k), neg(s(k)), "n - k");
        if (n % 2 == 0) {
          expect_pair(k + n / 2, neg(c(k)), neg(s(k)), "k + n/2");
          if (k <= n / 2) expect_pair(n / 2 - k, neg(c(k)), s(k), "n/2 - k");
        }
        if (n % 4 == 0) {
          expect_pair(k + n / 4, neg(s(k)), c(k), "k + n/4");
          if (k <= n / 4) expect_pair(n / 4 - k, s(k), c(k), "n/4 - k");
        }
      }
      expect_pair(0, 1.0, 0.0, "k = 0");
      if (n % 4 == 0) {
        expect_pair(n / 4, 0.0, 1.0, "quarter");
        expect_pair(3 * n / 4, 0.0, -1.0, "three quarters");
      }
      if (n % 2 == 0) expect_pair(n / 2, -1.0, 0.0, "half");
      if (n % 8 == 0)
        for (int64_t j : {1, 3, 5, 7})
          expect_pair(j * n / 8, j == 1 || j == 7 ? h : -h, j < 4 ? h : -h, "eighth");
      for (int64_t k = 0; k < n; ++k)
        ASSERT_TRUE(std::fabs(c(k)) <= 1 && std::fabs(s(k)) <= 1) << k;
    }
}

// Ranges that start and end anywhere, whose partners lie before their
// start, inside, or nowhere (odd n, n = 2 mod 4), against single roots.
TEST(dft_roots, a_table_holds_the_same_bits_as_each_single_root) {
  const struct {
    int64_t n, first, count;
  } ranges[] = {{1, 0, 1},
                {2, 0, 2},
                {7, 0, 7},
                {7, 3, 4},
                {12, 0, 12},
                {14, 5, 9},
                {1000, 0, 1000},
                {1000, 130, 700},
                {1024, 0, 1024},
                {1024, 100, 924},
                {1024, 257, 1},
                {4099, 0, 4099},
                {65536, 0, 65536},
                {98304, 40000, 50000},
                {two_53, two_53 - 3000, 3000},
                {two_53 - 111, 0, 3000},
                {two_53 - 111, (two_53 - 111) / 8 - 1500, 3000},
                {1536, 0, 0}};
  for (int source : sources)
    for (const auto &r : ranges) {
      SCOPED_TRACE(testing::Message()
                   << name_of(source) << ", n = " << r.n << " from " << r.first << ", " << r.count);
      std::vector<double> t(static_cast<size_t>(2 * r.count + 2), 7.0);
      dft_roots(source, r.n, r.first, r.count, t.data());
      int wrong = 0;
      for (int64_t i = 0; i < r.count; ++i) {
        double c, s;
        dft_root(source, r.first + i, r.n, &c, &s);
        const size_t at = static_cast<size_t>(2 * i);
        if ((!same_bits(t[at], c) || !same_bits(t[at + 1], s)) && wrong++ < 5)
          ADD_FAILURE() << "k = " << r.first + i;
      }
      // Nothing written past the range.
      EXPECT_TRUE(t[static_cast<size_t>(2 * r.count)] == 7.0);
    }
}

TEST(zorvik_dft_root, gives_each_sources_root_and_refuses_bad_arguments) {
  for (int source : sources)
    for (const pair_kn &p : {pair_kn{0, 1}, {1, 3}, {5, 96}, {two_53 - 1, two_53}}) {
      double c = 7, s = 7, want_c, want_s;
      ASSERT_EQ(zorvik_dft_root(source, p.k, p.n, &c, &s), 0);
      dft_root(source, p.k, p.n, &want_c, &want_s);
      EXPECT_TRUE(same_bits(c, want_c) && same_bits(s, want_s)) << p.k << " of " << p.n;
    }
  const struct {
    int source;
    int64_t k, n;
  } bad[] = {{2, 1, 3},
             {-1, 1, 3},
             {ZORVIK_TWIDDLES_EXACT, 3, 3},
             {ZORVIK_TWIDDLES_LIBM, -1, 3},
             {ZORVIK_TWIDDLES_EXACT, 0, 0},
             {ZORVIK_TWIDDLES_LIBM, 0, -5},
             {ZORVIK_TWIDDLES_EXACT, 1, two_53 + 1},
             {ZORVIK_TWIDDLES_LIBM, INT64_MAX - 1, INT64_MAX}};
  for (const auto &b : bad) {
    double c = 7, s = 7;
    EXPECT_NE(zorvik_dft_root(b.source, b.k, b.n, &c, &s), 0)
        << b.source << ": " << b.k << " of " << b.n;
    EXPECT_TRUE(c == 7 && s == 7);
  }
}

}  // namespace
