// Helpers of the robustness tests: contexts, inputs, and the results of
// both entry points as plain vectors.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/zrt.h"

inline zorvik_context *make_context(int twiddles = ZORVIK_TWIDDLES_LIBM) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context_config_set_twiddles(cfg, twiddles);
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  return ctx;
}

struct stack_case {
  int64_t d0, d1, d2;
  std::vector<double> values;
};

struct complex_case {
  int64_t n, m;
  std::vector<double> re, im;
};

// Values with every bit of the mantissa in use, so that any change in the
// order of operations shows in the result.
inline std::vector<double> random_values(size_t count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
  std::vector<double> v(count);
  for (double &x : v) x = dist(rng);
  return v;
}

inline stack_case make_stack(int64_t d0, int64_t d1, int64_t d2, unsigned seed) {
  return {d0, d1, d2, random_values(static_cast<size_t>(d0 * d1 * d2), seed)};
}

inline complex_case make_complex(int64_t n, int64_t m, unsigned seed) {
  return {n, m, random_values(static_cast<size_t>(n * m), seed),
          random_values(static_cast<size_t>(n * m), seed + 1000)};
}

// The host interface has no constructor for a complex matrix; a test that
// sees the record builds one from two handles.  Released with
// zorvik_free_opaque_arr_c_2d like any other.  Null when a handle cannot be
// made.
inline zorvik_opaque_arr_c_2d *new_complex(zorvik_context *ctx, const complex_case &c) {
  auto *arr = static_cast<zorvik_opaque_arr_c_2d *>(std::malloc(sizeof(zorvik_opaque_arr_c_2d)));
  arr->v0 = zorvik_new_f64_2d(ctx, c.re.data(), c.n, c.m);
  arr->v1 = zorvik_new_f64_2d(ctx, c.im.data(), c.n, c.m);
  if (arr->v0 == nullptr || arr->v1 == nullptr) {
    if (arr->v0 != nullptr) zorvik_free_f64_2d(ctx, arr->v0);
    if (arr->v1 != nullptr) zorvik_free_f64_2d(ctx, arr->v1);
    std::free(arr);
    return nullptr;
  }
  return arr;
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

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}
