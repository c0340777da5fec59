// dft_execute against the plain oracle (plain_dft.cpp) bit for bit on every
// kernel this machine runs, the same bits whatever the batch, layout,
// alignment and thread count, and against a long-double reference for
// accuracy.
#include "dft.h"

#include <gtest/gtest.h>
#include <math.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dft_plan.h"
#include "plain_dft.h"
#include "test_support.h"
#include "zrt.h"

extern const dft_kernel dft_eight_portable_lanes;
extern int64_t zrt_dft_parallel_min;

namespace {

using plain_dft::values;

// The kernels this machine runs, the tests' eight lanes last.
std::vector<std::pair<std::string, const dft_kernel *>> kernels_here() {
  std::vector<std::pair<std::string, const dft_kernel *>> out = {{"portable", &dft_portable}};
  if (dft_avx2 != nullptr && zrt_kernel_runs_here(zrt_kernel_avx2))
    out.push_back({"avx2", dft_avx2});
  if (dft_avx512 != nullptr && zrt_kernel_runs_here(zrt_kernel_avx512))
    out.push_back({"avx512", dft_avx512});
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
const layout split_rows{"split rows", false, false, 0, 0, 1};

// A side of a batch and the memory it points into.
struct placed {
  std::vector<double> mem;
  dft_side side;
  int64_t vectors[2];
};

// Element t of vector v at re + position(v, t) of a side laid out as lo.
placed place(const std::vector<values> &vs, int64_t count, bool complex, const layout &lo) {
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

std::vector<values> extract(const placed &p, int64_t nv, bool complex) {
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

int64_t output_count(int64_t n, int32_t kind) { return kind == dft_r2c ? n / 2 + 1 : n; }

// The engine on a batch of vectors each holding `count` input elements.
std::vector<values> engine(zorvik_context *ctx, int64_t n, int32_t kind, int32_t sign,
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
std::vector<values> random_vectors(int64_t nv, int64_t count, bool complex, uint64_t seed) {
  std::vector<values> vs(nv);
  for (int64_t v = 0; v < nv; ++v) {
    vs[v].re = random_values(count, seed + 2 * v);
    if (complex) vs[v].im = random_values(count, seed + 2 * v + 1);
  }
  return vs;
}

int64_t input_count(int64_t n, int32_t kind) { return kind == dft_c2r ? n / 2 + 1 : n; }

bool same(const values &a, const values &b) {
  return a.re.size() == b.re.size() && a.im.size() == b.im.size() &&
         same_bits(a.re.data(), b.re.data(), a.re.size()) &&
         same_bits(a.im.data(), b.im.data(), a.im.size());
}

// The first vector whose bits differ, or -1.
int64_t first_difference(const std::vector<values> &a, const std::vector<values> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t v = 0; v < a.size(); ++v)
    if (!same(a[v], b[v])) return static_cast<int64_t>(v);
  return -1;
}

const char *const kind_names[] = {"c2c", "r2c", "c2r"};

// Each radix alone and mixed, generic odd primes (11, 13, 17, 61), the chirp
// (67, 97, 1009, 4099) and real transforms of even and odd lengths.
const int64_t table_lengths[] = {1,   2,   3,   4,   5,   6,    7,    8,    9,    10,   11,   12,
                                 13,  14,  15,  16,  17,  24,   32,   49,   61,   67,   96,   97,
                                 100, 125, 128, 343, 384, 1000, 1009, 1024, 1536, 3000, 4096, 4099};

// The correctly rounded roots on a few lengths: they change the tables'
// values, not the way the tables are read.
bool exact_too(int64_t n) { return n == 12 || n == 97 || n == 1000; }

TEST(dft, every_kernel_matches_the_oracle_on_every_length_kind_and_sign) {
  const auto kernels = kernels_here();
  for (int32_t source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
    zorvik_context *ctx = make_context(0, source);
    for (int64_t n : table_lengths) {
      if (source == ZORVIK_TWIDDLES_EXACT && !exact_too(n)) continue;
      for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r})
        for (int32_t sign : {-1, 1}) {
          // 17 vectors: whole batches of four and eight lanes and a single
          // vector left over on both.
          const int64_t count = input_count(n, kind);
          const std::vector<values> vs = random_vectors(17, count, kind != dft_r2c, 7 * n + kind);
          const double scale = sign > 0 ? 1.0 / static_cast<double>(n) : 1.0;
          std::vector<values> expected;
          for (const values &v : vs)
            expected.push_back(plain_dft::transform(source, n, kind, sign, v, scale));
          for (const auto &[name, kernel] : kernels) {
            kernel_override use(kernel);
            const auto got = engine(ctx, n, kind, sign, vs, count, split_rows, scale);
            EXPECT_EQ(first_difference(got, expected), -1)
                << "n " << n << " " << kind_names[kind] << " sign " << sign << " on " << name
                << ", source " << source;
          }
        }
    }
    zorvik_context_free(ctx);
  }
}

// Long lengths once, on the context's own kernel: two vectors (a batch with
// spare lanes) and one (the single-vector path).
TEST(dft, long_lengths_match_the_oracle) {
  zorvik_context *ctx = make_context();
  for (int64_t n : {int64_t{65536}, int64_t{65537}, int64_t{248832}, int64_t{1} << 18})
    for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
      const int32_t sign = kind == dft_c2r ? 1 : -1;
      const int64_t count = input_count(n, kind);
      const auto vs = random_vectors(kind == dft_c2c ? 2 : 1, count, kind != dft_r2c, n + kind);
      std::vector<values> expected;
      for (const values &v : vs)
        expected.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, kind, sign, v, 1.0));
      EXPECT_EQ(first_difference(engine(ctx, n, kind, sign, vs, count, split_rows), expected), -1)
          << "n " << n << " " << kind_names[kind];
    }
  zorvik_context_free(ctx);
}

// Every vector of a batch gets the bits it gets alone, whatever the batch
// size, the layout, the alignment, in place or not, and the thread count.
TEST(dft, bits_do_not_depend_on_batch_layout_alignment_or_threads) {
  const layout layouts[] = {
      split_rows,
      {"interleaved rows", true, false, 0, 0, 1},
      {"interleaved columns", true, true, 0, 0, 1},
      {"split columns with gaps", false, true, 3, 0, 1},
      {"strided 2-D, odd-aligned", true, false, 5, 1, 5},
      {"split rows, odd-aligned", false, false, 1, 1, 1},
  };
  const int64_t saved_min = zrt_dft_parallel_min;
  zrt_dft_parallel_min = 0;  // threads even for small batches
  for (int threads : {1, 3, 8}) {
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
    for (int64_t n : {int64_t{24}, int64_t{97}, int64_t{100}, int64_t{1000}})
      for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
        const int64_t count = input_count(n, kind);
        const auto vs = random_vectors(45, count, kind != dft_r2c, 3 * n + kind);
        std::vector<values> alone;
        for (const values &v : vs)
          alone.push_back(engine(ctx, n, kind, -1, {v}, count, split_rows)[0]);
        for (const auto &[name, kernel] : kernels_here()) {
          kernel_override use(kernel);
          for (const layout &lo : layouts) {
            EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, vs, count, lo), alone), -1)
                << "n " << n << " " << kind_names[kind] << ", " << lo.name << ", " << name << ", "
                << threads << " threads";
            if (kind == dft_c2c) {
              EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, vs, count, lo, 1.0, true), alone),
                        -1)
                  << "in place, n " << n << ", " << lo.name << ", " << name;
            }
          }
          if (threads > 1 || n != 97) continue;
          // Every batch size up to two batches of eight and one over.
          for (size_t size = 1; size <= 17; ++size) {
            const std::vector<values> head(vs.begin(), vs.begin() + size);
            const std::vector<values> want(alone.begin(), alone.begin() + size);
            EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, head, count, split_rows), want), -1)
                << "batch of " << size << ", " << kind_names[kind] << ", " << name;
          }
        }
      }
    zorvik_context_free(ctx);
  }
  zrt_dft_parallel_min = saved_min;
}

// The four steps (16384 = 256 * 64, 20000 = 160 * 125: batches of columns
// with a vector left over on every kernel) give the oracle's bits on every
// kernel, thread count and layout, in place, with sign +1 and a scale, and
// from an input shorter or longer than the length.
TEST(dft, four_steps_match_the_oracle_on_every_kernel_thread_count_and_layout) {
  const int64_t saved_min = zrt_dft_parallel_min;
  zrt_dft_parallel_min = 0;
  const layout layouts[] = {{"interleaved rows", true, false, 0, 0, 1},
                            {"split columns, odd-aligned", false, true, 1, 1, 1}};
  for (int64_t n : {int64_t{16384}, int64_t{20000}}) {
    for (int64_t count : {n, n - 7, n + 3}) {
      const auto vs = random_vectors(3, count, true, n + count);
      std::vector<values> forward, inverse;
      for (const values &v : vs) {
        forward.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, dft_c2c, -1, v, 1.0));
        inverse.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, dft_c2c, 1, v, 0.5));
      }
      for (int threads : {1, 4}) {
        zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
        for (const auto &[name, kernel] : kernels_here()) {
          kernel_override use(kernel);
          for (const layout &lo : layouts) {
            const std::string where = std::to_string(n) + ", " + std::to_string(count) +
                                      " elements, " + lo.name + ", " + name + ", " +
                                      std::to_string(threads) + " threads";
            EXPECT_EQ(first_difference(engine(ctx, n, dft_c2c, -1, vs, count, lo), forward), -1)
                << where;
            EXPECT_EQ(first_difference(engine(ctx, n, dft_c2c, 1, vs, count, lo, 0.5), inverse), -1)
                << "sign +1, " << where;
            if (count == n) {
              EXPECT_EQ(
                  first_difference(engine(ctx, n, dft_c2c, -1, vs, count, lo, 1.0, true), forward),
                  -1)
                  << "in place, " << where;
            }
          }
        }
        EXPECT_EQ(ctx->current_bytes, 0);
        zorvik_context_free(ctx);
      }
    }
  }
  zrt_dft_parallel_min = saved_min;
}

// Fewer input elements than the length are followed by zeros, more are cut
// off: the same bits as the zero-padded or cropped vector.
TEST(dft, input_count_pads_with_zeros_and_crops) {
  zorvik_context *ctx = make_context();
  for (int64_t n : {int64_t{12}, int64_t{15}, int64_t{97}})
    for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
      const int64_t full = input_count(n, kind);
      for (int64_t count : {int64_t{1}, full - 1, full + 5}) {
        const bool complex = kind != dft_r2c;
        const auto vs = random_vectors(5, count, complex, 11 * n + kind);
        std::vector<values> exact(vs.size());
        for (size_t v = 0; v < vs.size(); ++v) {
          exact[v].re.assign(full, 0.0);
          if (complex) exact[v].im.assign(full, 0.0);
          for (int64_t t = 0; t < count && t < full; ++t) {
            exact[v].re[t] = vs[v].re[t];
            if (complex) exact[v].im[t] = vs[v].im[t];
          }
        }
        EXPECT_EQ(first_difference(engine(ctx, n, kind, 1, vs, count, split_rows),
                                   engine(ctx, n, kind, 1, exact, full, split_rows)),
                  -1)
            << "n " << n << " " << kind_names[kind] << ", " << count << " elements";
      }
    }
  zorvik_context_free(ctx);
}

// c2r reads only the real parts of elements 0 and, for even n, n/2.
TEST(dft, c2r_ignores_the_imaginary_parts_numpy_ignores) {
  zorvik_context *ctx = make_context();
  for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{9}, int64_t{16}, int64_t{97}, int64_t{194}}) {
    const int64_t count = n / 2 + 1;
    auto vs = random_vectors(3, count, true, n);
    const auto before = engine(ctx, n, dft_c2r, 1, vs, count, split_rows);
    for (values &v : vs) {
      v.im[0] = 1e300;
      if (n % 2 == 0) v.im[n / 2] = std::numeric_limits<double>::quiet_NaN();
    }
    EXPECT_EQ(first_difference(engine(ctx, n, dft_c2r, 1, vs, count, split_rows), before), -1)
        << "n " << n;
  }
  zorvik_context_free(ctx);
}

// NaN payloads, infinities and signed zeros come through as the oracle's:
// the operand order of every sum is the documented one on every kernel.
TEST(dft, nan_and_infinity_give_the_oracle_bits) {
  zorvik_context *ctx = make_context();
  const double nan_a = std::bit_cast<double>(uint64_t{0x7ff8000000000abc});
  const double nan_b = std::bit_cast<double>(uint64_t{0xfff8000000000123});
  const double inf = std::numeric_limits<double>::infinity();
  for (int64_t n : {int64_t{8}, int64_t{12}, int64_t{35}, int64_t{97}})
    for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
      const int64_t count = input_count(n, kind);
      auto vs = random_vectors(9, count, kind != dft_r2c, 5 * n);
      for (size_t v = 0; v < vs.size(); ++v) {
        vs[v].re[v % count] = v % 3 == 0 ? nan_a : v % 3 == 1 ? inf : -0.0;
        vs[v].re[(3 * v + 1) % count] = v % 2 == 0 ? nan_b : -inf;
        if (!vs[v].im.empty()) vs[v].im[(v + 2) % count] = nan_b;
      }
      std::vector<values> expected;
      for (const values &v : vs)
        expected.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, kind, -1, v, 1.0));
      for (const auto &[name, kernel] : kernels_here()) {
        kernel_override use(kernel);
        EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, vs, count, split_rows), expected), -1)
            << "n " << n << " " << kind_names[kind] << " on " << name;
      }
    }
  zorvik_context_free(ctx);
}

// The forward transform of one complex vector in long double at `bins`
// evenly spread output bins (every bin of a short length), each root
// from the exact residue j*k mod n.
std::vector<std::pair<int64_t, std::pair<long double, long double>>> reference(const values &x,
                                                                               int64_t n,
                                                                               int64_t bins) {
  const long double two_pi = 6.283185307179586476925286766559005768L;
  std::vector<long double> c(n), s(n);
  for (int64_t r = 0; r < n; ++r) {
    const long double a = -two_pi * static_cast<long double>(r) / static_cast<long double>(n);
    c[r] = cosl(a);
    s[r] = sinl(a);
  }
  std::vector<std::pair<int64_t, std::pair<long double, long double>>> out;
  for (int64_t k = 0; k < n; k += n <= bins ? 1 : n / bins) {
    long double re = 0, im = 0;
    int64_t r = 0;  // j*k mod n
    for (int64_t j = 0; j < n; ++j, r = (r + k) % n) {
      re += x.re[j] * c[r] - x.im[j] * s[r];
      im += x.re[j] * s[r] + x.im[j] * c[r];
    }
    out.push_back({k, {re, im}});
  }
  return out;
}

// The relative RMS error stays within (1 + log2(n + 1)) rounding units, for both roots' sources.
TEST(dft, accuracy_against_long_double_grows_like_log_n) {
  std::vector<int64_t> lengths(std::begin(table_lengths), std::end(table_lengths));
  for (int64_t n : {int64_t{65536}, int64_t{65537}, int64_t{248832}, int64_t{1} << 20})
    lengths.push_back(n);
  for (int32_t source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
    zorvik_context *ctx = make_context(0, source);
    for (int64_t n : lengths) {
      const auto vs = random_vectors(1, n, true, 13 * n);
      const auto got = engine(ctx, n, dft_c2c, -1, vs, n, split_rows)[0];
      long double err = 0, norm = 0;
      for (const auto &[k, want] : reference(vs[0], n, 64)) {
        const long double dr = got.re[k] - want.first, di = got.im[k] - want.second;
        err += dr * dr + di * di;
        norm += want.first * want.first + want.second * want.second;
      }
      const double rms = static_cast<double>(sqrtl(err / norm));
      const double bound = (1.0 + std::log2(static_cast<double>(n) + 1.0)) * 0x1p-53;
      EXPECT_LE(rms, bound) << "n " << n << ", source " << source;
    }
    zorvik_context_free(ctx);
  }
}

// The chirp's buffers are a block of the call, in the log and released;
// the plans stay with the context outside the accounting, at most
// dft_plans_kept of them, counted in zrt_scratch_held.
TEST(dft, chirp_buffers_are_blocks_of_the_call_and_plans_stay_bounded) {
  zorvik_context *ctx = make_context();
  const auto vs = random_vectors(3, 97, true, 1);
  engine(ctx, 97, dft_c2c, -1, vs, 97, split_rows);
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_GT(ctx->peak_bytes, 0) << "the chirp's buffers were not in the accounting";
  EXPECT_GT(ctx->dft_plans_bytes, 0);
  EXPECT_GE(zrt_scratch_held(ctx), ctx->dft_plans_bytes);
  const int64_t peak = ctx->peak_bytes;
  engine(ctx, 96, dft_c2c, -1, random_vectors(3, 96, true, 2), 96, split_rows);
  EXPECT_EQ(ctx->peak_bytes, peak) << "a length without the chirp took a block";
  for (int64_t n = 2; n < 2 + 3 * dft_plans_kept; ++n)
    engine(ctx, n, dft_c2c, -1, random_vectors(1, n, true, n), n, split_rows);
  // The header and at most dft_plans_kept plans of lengths below 50.
  const dft_plan *plan = nullptr;
  lock_lock(ctx);
  ASSERT_EQ(dft_plan_for(ctx, 49, dft_c2c, &plan), 0);
  lock_unlock(ctx);
  EXPECT_LT(ctx->dft_plans_bytes, (dft_plans_kept + 1) * (plan->bytes + 50 * 16 * 4));
  zorvik_context_free(ctx);
}

}  // namespace
