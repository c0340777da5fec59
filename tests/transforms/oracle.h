// A straightforward evaluation of the radix-2 pass and of the four passes,
// written apart from the library code, and helpers shared by the
// transform tests (random_values and same_bits come from tests/support).
#pragma once

#include <gtest/gtest.h>
#include <math.h>  // sincos

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest_support.h"

struct cvec {
  std::vector<double> re;
  std::vector<double> im;
};

// How one butterfly rounds.  Only `plain` is the stated operation order;
// the others are what a compiler would produce if it contracted products
// into fused multiply-adds or reassociated the sums.  The tests use them
// to show that an input really tells the orders apart.
enum class rounding { plain, fused_first, fused_second, reassociated };

// floor(log2 n) for n >= 2, 0 otherwise.
inline int stages_for(int64_t n) {
  return n <= 1 ? 0 : static_cast<int>(std::bit_width(static_cast<uint64_t>(n))) - 1;
}

// The pass, one stage after another on two std::vector pairs.  Every
// product and sum goes through a volatile, so each is rounded on its own
// whatever the compiler flags.
inline cvec oracle_fft(const cvec &x, int stages, rounding mode = rounding::plain) {
  const int64_t n = static_cast<int64_t>(x.re.size());
  const int64_t h = n / 2;
  cvec src = x;
  cvec dst = x;
  for (int s = 0; s < stages; ++s) {
    const int64_t ns = int64_t{1} << s;
    for (int64_t j = 0; j < h; ++j) {
      const int64_t k = j % ns;
      const int64_t q = j / ns;
      volatile double scaled = static_cast<double>(k) * -6.283185307179586;
      volatile double angle = scaled / static_cast<double>(2 * ns);
      double sn;
      double c;
      sincos(angle, &sn, &c);
      const double ar = src.re[j], ai = src.im[j];
      const double br = src.re[j + h], bi = src.im[j + h];
      volatile double p1 = br * c, p2 = bi * sn, p3 = bi * c, p4 = br * sn;
      volatile double tr = p1 - p2;
      volatile double ti = p3 + p4;
      if (mode == rounding::fused_first) {
        tr = std::fma(br, c, -p2);
        ti = std::fma(bi, c, p4);
      } else if (mode == rounding::fused_second) {
        tr = std::fma(-bi, sn, p1);
        ti = std::fma(br, sn, p3);
      }
      volatile double sum_re = ar + tr, sum_im = ai + ti;
      volatile double dif_re = ar - tr, dif_im = ai - ti;
      if (mode == rounding::reassociated) {
        volatile double u = ar + p1, v = ai + p3, w = ar - p1, z = ai - p3;
        sum_re = u - p2;
        sum_im = v + p4;
        dif_re = w + p2;
        dif_im = z - p4;
      }
      const int64_t i0 = q * 2 * ns + k;
      const int64_t i1 = i0 + ns;
      if (i0 < n) {
        dst.re[i0] = sum_re;
        dst.im[i0] = sum_im;
      }
      if (i1 < n) {
        dst.re[i1] = dif_re;
        dst.im[i1] = dif_im;
      }
    }
    std::swap(src, dst);
  }
  return src;
}

// The four passes over one n-by-m complex matrix, row-major in and out:
// rows, columns twice, rows again, every butterfly rounding as `mode`.
inline cvec oracle_four_passes(const cvec &x, int64_t n, int64_t m,
                               rounding mode = rounding::plain) {
  cvec rows{std::vector<double>(n * m), std::vector<double>(n * m)};
  for (int64_t i = 0; i < n; ++i) {
    cvec v{{x.re.begin() + i * m, x.re.begin() + (i + 1) * m},
           {x.im.begin() + i * m, x.im.begin() + (i + 1) * m}};
    cvec r = oracle_fft(v, stages_for(m), mode);
    for (int64_t j = 0; j < m; ++j) {
      rows.re[i * m + j] = r.re[j];
      rows.im[i * m + j] = r.im[j];
    }
  }
  cvec cols = rows;
  for (int64_t j = 0; j < m; ++j) {
    cvec v{std::vector<double>(n), std::vector<double>(n)};
    for (int64_t i = 0; i < n; ++i) {
      v.re[i] = rows.re[i * m + j];
      v.im[i] = rows.im[i * m + j];
    }
    cvec r = oracle_fft(oracle_fft(v, stages_for(n), mode), stages_for(n), mode);
    for (int64_t i = 0; i < n; ++i) {
      cols.re[i * m + j] = r.re[i];
      cols.im[i * m + j] = r.im[i];
    }
  }
  cvec out = cols;
  for (int64_t i = 0; i < n; ++i) {
    cvec v{{cols.re.begin() + i * m, cols.re.begin() + (i + 1) * m},
           {cols.im.begin() + i * m, cols.im.begin() + (i + 1) * m}};
    cvec r = oracle_fft(v, stages_for(m), mode);
    for (int64_t j = 0; j < m; ++j) {
      out.re[i * m + j] = r.re[j];
      out.im[i * m + j] = r.im[j];
    }
  }
  return out;
}

// The allocating lines of a memory log, as (bytes, tag) in order.
inline std::vector<std::pair<long long, std::string>> allocations_in(const std::string &log) {
  std::vector<std::pair<long long, std::string>> out;
  size_t pos = 0;
  while ((pos = log.find("Allocating ", pos)) != std::string::npos) {
    long long bytes = 0;
    char tag[64] = {};
    if (std::sscanf(log.c_str() + pos, "Allocating %lld bytes for %63s in default space", &bytes,
                    tag) == 2)
      out.emplace_back(bytes, tag);
    pos += 1;
  }
  return out;
}

// The memory-block test hook: when n >= 0, the next n allocations go
// through and the one after is refused as out of memory.  -1 is off.
extern int64_t zrt_fail_alloc_after;

// Refuses the allocation after the next n for one scope.
struct refuse_allocation_after {
  explicit refuse_allocation_after(int64_t n) { zrt_fail_alloc_after = n; }
  ~refuse_allocation_after() { zrt_fail_alloc_after = -1; }
};
