// Helpers of the robustness tests: inputs, and the results of both entry
// points as plain vectors (contexts, random values and same_bits come from
// tests/support).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gtest_support.h"
#include "test_support.h"
#include "zrt.h"

struct stack_case {
  int64_t d0, d1, d2;
  std::vector<double> values;
};

struct complex_case {
  int64_t n, m;
  std::vector<double> re, im;
};

// Inputs in [-1000, 1000).
constexpr double value_bound = 1000.0;

inline stack_case make_stack(int64_t d0, int64_t d1, int64_t d2, unsigned seed) {
  return {d0, d1, d2, random_values(static_cast<size_t>(d0 * d1 * d2), seed, value_bound)};
}

inline complex_case make_complex(int64_t n, int64_t m, unsigned seed) {
  return {n, m, random_values(static_cast<size_t>(n * m), seed, value_bound),
          random_values(static_cast<size_t>(n * m), seed + 1000, value_bound)};
}

// The complex matrix of a case, through the public constructor.  Null
// when it cannot be made.
inline zorvik_opaque_arr_c_2d *new_complex(zorvik_context *ctx, const complex_case &c) {
  return zorvik_new_opaque_arr_c_2d(ctx, c.re.data(), c.im.data(), c.n, c.m);
}

inline std::vector<double> values_of(zorvik_context *ctx, zorvik_f64_3d *arr) {
  const int64_t *s = zorvik_shape_f64_3d(ctx, arr);
  std::vector<double> v(static_cast<size_t>(s[0] * s[1] * s[2]));
  zorvik_values_f64_3d(ctx, arr, v.data());
  return v;
}

// Real parts, then imaginary parts.
inline std::vector<double> values_of(zorvik_context *ctx, zorvik_opaque_arr_c_2d *arr) {
  const int64_t *s = zorvik_shape_f64_2d(ctx, arr->v0);
  const size_t count = static_cast<size_t>(s[0] * s[1]);
  std::vector<double> v(2 * count);
  zorvik_values_f64_2d(ctx, arr->v0, v.data());
  zorvik_values_f64_2d(ctx, arr->v1, v.data() + count);
  return v;
}
