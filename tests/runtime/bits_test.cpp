// Population count and leading zeros on the argument's own width.
#include <cstdint>
#include <limits>

#include "context_fixture.h"

namespace {

// Checks the zrt_popc and zrt_clzz functions at 8, 16, 32 and 64 bits in two ways. The table tests
// pass hand-written rows through check_table, which takes the two functions as arguments so that
// one loop serves each width. The sweep compares the same functions with a count made by shifting,
// over every 8- and 16-bit value and a selection of wider ones.
template <typename T>
struct bit_case {
  T x;
  int32_t popc;
  int32_t clzz;
};

// T has to be given at the call, since it cannot be deduced from a nested braced list.
template <typename T, typename Popc, typename Clzz>
void check_table(std::initializer_list<bit_case<T>> table, Popc popc, Clzz clzz) {
  for (const bit_case<T> &c : table) {
    // The cast makes an int8_t print as a number instead of a character.
    EXPECT_EQ(popc(c.x), c.popc) << "popc of " << static_cast<long long>(c.x);
    EXPECT_EQ(clzz(c.x), c.clzz) << "clzz of " << static_cast<long long>(c.x);
  }
}

// Bit-by-bit count, independent of the library's way of counting.
template <typename U>
void check_against_shifts(U x, int32_t popc, int32_t clzz) {
  // U must be unsigned: for a signed type digits leaves out the sign bit, and the loop would miss
  // the top bit.
  constexpr int width = std::numeric_limits<U>::digits;
  int32_t ones = 0, lead = 0;
  bool seen_one = false;
  for (int i = width - 1; i >= 0; --i) {
    bool bit = (x >> i) & 1u;
    ones += bit;
    seen_one = seen_one || bit;
    // Zeros count only until the first one from the top: the 8-bit value 0x10 gives lead 3 and
    // ones 1. For zero the flag never sets, so lead reaches the full width.
    if (!seen_one) ++lead;
  }
  EXPECT_EQ(popc, ones) << static_cast<unsigned long long>(x);
  EXPECT_EQ(clzz, lead) << static_cast<unsigned long long>(x);
}

TEST(bits, int8_table) {
  check_table<int8_t>(
      {{0, 0, 8}, {1, 1, 7}, {64, 1, 1}, {127, 7, 1}, {-1, 8, 0}, {-128, 1, 0}, {0x55, 4, 1}},
      zrt_popc8, zrt_clzz8);
}

TEST(bits, int16_table) {
  check_table<int16_t>({{0, 0, 16},
                        {1, 1, 15},
                        {255, 8, 8},
                        {256, 1, 7},
                        {INT16_MAX, 15, 1},
                        {-1, 16, 0},
                        {INT16_MIN, 1, 0}},
                       zrt_popc16, zrt_clzz16);
}

TEST(bits, int32_table) {
  check_table<int32_t>({{0, 0, 32},
                        {1, 1, 31},
                        {0x00010000, 1, 15},
                        {INT32_MAX, 31, 1},
                        {-1, 32, 0},
                        {INT32_MIN, 1, 0},
                        {-2, 31, 0}},
                       zrt_popc32, zrt_clzz32);
}

TEST(bits, int64_table) {
  // In the last row each hex digit occurs once, which makes 32 ones; the leading digits 0 and 1
  // give 4 + 3 = 7 zeros.
  check_table<int64_t>({{0, 0, 64},
                        {1, 1, 63},
                        {INT64_C(1) << 32, 1, 31},
                        {INT64_MAX, 63, 1},
                        {-1, 64, 0},
                        {INT64_MIN, 1, 0},
                        {INT64_C(0x0123456789abcdef), 32, 7}},
                       zrt_popc64, zrt_clzz64);
}

TEST(bits, every_narrow_value_and_a_64_bit_sweep) {
  // The counter is an int so that it can pass INT8_MAX and end the loop.
  for (int v = INT8_MIN; v <= INT8_MAX; ++v)
    check_against_shifts(static_cast<uint8_t>(v), zrt_popc8(static_cast<int8_t>(v)),
                         zrt_clzz8(static_cast<int8_t>(v)));
  for (int v = INT16_MIN; v <= INT16_MAX; ++v)
    check_against_shifts(static_cast<uint16_t>(v), zrt_popc16(static_cast<int16_t>(v)),
                         zrt_clzz16(static_cast<int16_t>(v)));
  // Single bits, their complements and a pseudo-random walk for the wide forms.
  uint64_t r = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 64; ++i) {
    for (uint64_t u : {uint64_t{1} << i, ~(uint64_t{1} << i), (uint64_t{1} << i) - 1, r}) {
      check_against_shifts(u, zrt_popc64(static_cast<int64_t>(u)),
                           zrt_clzz64(static_cast<int64_t>(u)));
      // The shift runs from 0 to 32, so the 32-bit value is taken from the low half, the high half
      // and positions between.
      auto w = static_cast<uint32_t>(u >> (i % 33));
      check_against_shifts(w, zrt_popc32(static_cast<int32_t>(w)),
                           zrt_clzz32(static_cast<int32_t>(w)));
    }
    // Unsigned arithmetic wraps modulo 2^64, so the walk is the same on every run.
    r = r * 6364136223846793005u + 1442695040888963407u;
  }
}

}  // namespace
