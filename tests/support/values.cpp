// Random inputs and bit-for-bit comparison.
#include <cstring>
#include <random>

#include "test_support.h"

std::vector<double> random_values(size_t count, uint64_t seed, double bound) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-bound, bound);
  std::vector<double> v(count);
  // Drawn in index order, so a larger count only extends the shorter sequence.
  for (double &x : v) x = dist(gen);
  return v;
}

bool same_bits(const double *a, const double *b, size_t n) {
  // Empty vectors may hand over null, which memcmp must not get even for zero bytes.
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}
