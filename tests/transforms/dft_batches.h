// Batches of vectors for the tests of dft_execute: layouts, the engine
// on a batch, random vectors and bitwise comparison; the kernels this
// machine runs.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dft.h"
#include "dft_plan.h"
#include "kernels.h"
#include "plain_dft.h"
#include "test_support.h"
#include "zrt.h"

extern const dft_kernel dft_eight_portable_lanes;
extern int64_t zrt_dft_parallel_min;

using plain_dft::values;

// The kernels this machine runs, the tests' eight lanes last.
inline std::vector<std::pair<std::string, const dft_kernel *>> kernels_here() {
  std::vector<std::pair<std::string, const dft_kernel *>> out = {{"portable", &dft_portable}};
  for (int32_t k = 1; k < zrt_kernel_count; ++k)
    if (zrt_kernel_runs_here(k)) out.push_back({zrt_kernels[k].name, zrt_kernels[k].dft});
  out.push_back({"eight_lanes", &dft_eight_portable_lanes});
  return out;
}

// Runs every kernel in turn while it is alive, and none after.
struct kernel_override {
  explicit kernel_override(const dft_kernel *k) { zrt_dft_override = k; }
  ~kernel_override() { zrt_dft_override = nullptr; }
};

// How a batch lies in memory.
struct layout {
  const char *name;
  bool interleaved;  // im = re + 1, else the imaginary parts in a block of their own
  bool columns;      // element t of every vector together (a transform along the first axis)
  int64_t gap;       // doubles between vectors (rows) or elements (columns) beyond the packed ones
  int64_t offset;    // doubles before the first element: 1 leaves the data 8-byte aligned
  int64_t inner;     // vectors[1]: the batch as [vectors / inner][inner]
};
inline const layout split_rows{"split rows", false, false, 0, 0, 1};

// A side of a batch and the memory it points into.
struct placed {
  std::vector<double> mem;
  dft_side side;
  int64_t vectors[2];
};

// Element t of vector v at re + position(v, t) of a side laid out as lo.
inline placed place(const std::vector<values> &vs, int64_t count, bool complex, const layout &lo) {
  const int64_t nv = static_cast<int64_t>(vs.size());
  const int64_t ep = complex && lo.interleaved ? 2 : 1;
  placed p{};
  p.vectors[1] = nv % lo.inner == 0 ? lo.inner : 1;
  p.vectors[0] = nv / p.vectors[1];
  int64_t vs_step = 0, span = 0;
  if (lo.columns) {
    p.side.stride = nv * ep + lo.gap;
    vs_step = ep;
    span = count * p.side.stride;
  } else {
    p.side.stride = ep;
    vs_step = count * ep + lo.gap;
    span = nv * vs_step;
  }
  p.side.vstride[0] = p.vectors[1] * vs_step;
  p.side.vstride[1] = vs_step;
  p.side.count = count;
  const int64_t parts = complex && !lo.interleaved ? 2 : 1;
  p.mem.assign(lo.offset + parts * span + 2, std::numeric_limits<double>::quiet_NaN());
  p.side.re = p.mem.data() + lo.offset;
  p.side.im = !complex ? nullptr : lo.interleaved ? p.side.re + 1 : p.side.re + span;
  for (int64_t v = 0; v < nv; ++v)
    for (int64_t t = 0; t < count && t < static_cast<int64_t>(vs[v].re.size()); ++t) {
      const int64_t at = v * vs_step + t * p.side.stride;
      p.side.re[at] = vs[v].re[t];
      if (complex) p.side.im[at] = vs[v].im[t];
    }
  return p;
}

inline std::vector<values> extract(const placed &p, int64_t nv, bool complex) {
  std::vector<values> out(nv);
  const int64_t vs_step = p.side.vstride[1];
  for (int64_t v = 0; v < nv; ++v)
    for (int64_t t = 0; t < p.side.count; ++t) {
      const int64_t at = v * vs_step + t * p.side.stride;
      out[v].re.push_back(p.side.re[at]);
      if (complex) out[v].im.push_back(p.side.im[at]);
    }
  return out;
}

inline int64_t output_count(int64_t n, int32_t kind) { return kind == dft_r2c ? n / 2 + 1 : n; }

// The engine on a batch of vectors each holding `count` input elements.
inline std::vector<values> engine(zorvik_context *ctx, int64_t n, int32_t kind, int32_t sign,
                                  const std::vector<values> &vs, int64_t count, const layout &lo,
                                  double scale = 1.0, bool in_place = false) {
  const int64_t nv = static_cast<int64_t>(vs.size());
  placed in = place(vs, count, kind != dft_r2c, lo);
  std::vector<values> empty(nv);
  placed out = in_place ? placed{} : place(empty, output_count(n, kind), kind != dft_c2r, lo);
  dft_batch batch{in.side, in_place ? in.side : out.side, {in.vectors[0], in.vectors[1]}};
  lock_lock(ctx);
  const int status = dft_execute(ctx, {n, kind, sign}, batch, scale);
  lock_unlock(ctx);
  EXPECT_EQ(status, 0) << take_error(ctx);
  return extract(in_place ? in : out, nv, kind != dft_c2r);
}

// Random vectors of `count` elements (complex unless real).
inline std::vector<values> random_vectors(int64_t nv, int64_t count, bool complex, uint64_t seed) {
  std::vector<values> vs(nv);
  for (int64_t v = 0; v < nv; ++v) {
    vs[v].re = random_values(count, seed + 2 * v);
    if (complex) vs[v].im = random_values(count, seed + 2 * v + 1);
  }
  return vs;
}

inline int64_t input_count(int64_t n, int32_t kind) { return kind == dft_c2r ? n / 2 + 1 : n; }

inline bool same(const values &a, const values &b) {
  return a.re.size() == b.re.size() && a.im.size() == b.im.size() &&
         same_bits(a.re.data(), b.re.data(), a.re.size()) &&
         same_bits(a.im.data(), b.im.data(), a.im.size());
}

// The first vector whose bits differ, or -1.
inline int64_t first_difference(const std::vector<values> &a, const std::vector<values> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t v = 0; v < a.size(); ++v)
    if (!same(a[v], b[v])) return static_cast<int64_t>(v);
  return -1;
}

inline const char *const kind_names[] = {"c2c", "r2c", "c2r"};
