// The radix-2 Stockham pass: every stage reads one buffer pair and writes
// the other, so the result comes out in natural order with no bit
// reversal.  This file holds the stage counts, the exchanges of roles, the
// kernel of a context, the scratch budget and the pass one vector at a
// time.  The others: radix2_kernel.h, the stages and passes over a lane
// type; radix2_portable.cpp, radix2_avx2.cpp and radix2_avx512.cpp, the
// kernels on it (kernels.cpp, their registry); radix2_schedule.cpp, the
// threads a pass runs on; twiddles.cpp, the twiddle table.  (Work pair,
// exchange of roles, batch: the glossary in CONTRIBUTING.md.)
#include "radix2.h"

#include <utility>

#include "add_in_order.h"
#include "kernels.h"
#include "radix2_kernel.h"

namespace {

// Floor quotient by 2: the truncated quotient, one less for a negative odd x.
int64_t floor_half(int64_t x) { return x / 2 - (x % 2 == -1 ? 1 : 0); }

// Exchanges the references of two variables through a third, so that the
// memory log shows the exchange and no data moves.
int swap_refs(zorvik_context *ctx, memblock *a, memblock *b, const char *a_tag, const char *b_tag,
              const char *tmp_tag) {
  memblock tmp{};
  int status = memblock_share(ctx, &tmp, a, tmp_tag);
  if (status == 0) status = memblock_share(ctx, a, b, a_tag);
  if (status == 0) status = memblock_share(ctx, b, &tmp, b_tag);
  // tmp is dropped even after a failure, so no reference is left behind.
  int drop = memblock_unref(ctx, &tmp, tmp_tag);
  return status != 0 ? status : drop;
}

}  // namespace

const radix2_kernel *zrt_radix2_override = nullptr;

const radix2_kernel &radix2_kernel_of(const zorvik_context *ctx) {
  if (zrt_radix2_override != nullptr) return *zrt_radix2_override;
  // A context gets only a kernel this build holds (zrt_kernel_for).
  const radix2_kernel &kernel = *zrt_kernels[ctx->kernel].radix2;
  ZRT_ASSERT(kernel.rows != nullptr);
  return kernel;
}

int32_t stage_count_by_shift(int32_t x) {
  if (x <= 1) return 0;
  int32_t count = 0;
  int32_t t = x;
  do {
    t >>= 1;
    ++count;
  } while (t != 1);
  return count;
}

int32_t stage_count_by_halving(int32_t x) {
  int32_t count = 0;
  for (int64_t t = x; t > 1; t = floor_half(t)) ++count;
  return count;
}

int64_t radix2_scratch_budget(const zorvik_context *ctx, int64_t call_bytes) {
  int64_t peak = 0;
  if (__builtin_add_overflow(ctx->current_bytes, call_bytes, &peak)) peak = INT64_MAX;
  if (peak < ctx->peak_bytes) peak = ctx->peak_bytes;
  return peak / 4 > radix2_scratch_floor ? peak / 4 : radix2_scratch_floor;
}

int radix2_take_workspace(zorvik_context *ctx, int32_t stages, int64_t call_bytes,
                          radix2_workspace *ws) {
  ws->ctx = ctx;
  ws->scratch_budget = radix2_scratch_budget(ctx, call_bytes);
  return radix2_twiddles(ctx, stages, &ws->twiddles);
}

int radix2_exchanges(zorvik_context *ctx, fft_pair *a, fft_pair *b, int64_t calls, int32_t stages) {
  if (calls <= 0 || stages <= 0) return 0;
  if (!ctx->log_allocations) {
    // Each exchange leaves every count at 1 and moves the four fields of
    // each variable to the other: an even number of them changes nothing.
    if ((calls & 1) != 0 && (stages & 1) != 0) std::swap(*a, *b);
    return 0;
  }
  for (int64_t c = 0; c < calls; ++c)
    for (int32_t s = 0; s < stages; ++s) {
      int status = swap_refs(ctx, &a->re, &b->re, "pair_a.re", "pair_b.re", "swap.re");
      if (status == 0) status = swap_refs(ctx, &a->im, &b->im, "pair_a.im", "pair_b.im", "swap.im");
      if (status != 0) return status;
    }
  return 0;
}

namespace {

// One stage s of the plain butterflies over a vector in split arrays:
// reads (sr, si), writes (dr, di), the second write skipped at or past n,
// unwritten positions kept.
void split_stage(int64_t n, int32_t s, const twiddle_table &tw, const double *sr, const double *si,
                 double *dr, double *di) {
  const int64_t h = n / 2;
  const int64_t ns = int64_t{1} << s;
  for (int64_t j = 0; j < h; ++j) {
    const int64_t k = j & (ns - 1);
    const double *w = twiddle_at(tw, s, k);
    const double c = w[0], sn = w[1];
    const double br = sr[j + h], bi = si[j + h];
    // The plain butterfly's operations in its order, each rounded alone.
    const double tr = br * c - bi * sn;
    const double ti = add_in_order(bi * c, br * sn);
    const int64_t i0 = k + 2 * ((j >> s) << s);
    const int64_t i1 = i0 + ns;
    dr[i0] = add_in_order(sr[j], tr);
    di[i0] = add_in_order(si[j], ti);
    if (i1 < n) {
      dr[i1] = sr[j] - tr;
      di[i1] = si[j] - ti;
    }
  }
}

// Element t of vector v of a pass's source or destination: row v of a
// [count][len] matrix or column v of a [len][count] one, plain or tiled.
int64_t element_index(radix2_direction which, bool tiled, int64_t len, int64_t count, int64_t v,
                      int64_t t) {
  const int64_t rows = which == radix2_rows ? count : len;
  const int64_t cols = which == radix2_rows ? len : count;
  const int64_t r = which == radix2_rows ? v : t;
  const int64_t c = which == radix2_rows ? t : v;
  if (!tiled) return r * cols + c;
  const int64_t g = c / 8;
  const int64_t w = min64(8, cols - 8 * g);
  return 8 * g * rows + r * w + c % 8;
}

}  // namespace

// The pass one vector at a time in its work pairs, with no memory beyond
// them: for vectors too long for the batches to fit the budget.  Both
// pairs start from the vector, as the plain sweep's do; stage 0 writes
// every position of the other pair below 2h, so of it only the last
// element of an odd length must be set.
void radix2_one_at_a_time(radix2_direction which, const radix2_pass &p) {
  const int64_t len = p.len;
  // Column passes in blocks of rows come from zrt_pass alone, which gives
  // no work pairs: they never get here.
  ZRT_ASSERT(which == radix2_rows || p.segments == 0);
  double *const re[2] = {p.work[0], p.work[2]};
  double *const im[2] = {p.work[1], p.work[3]};
  for (int64_t v = 0; v < p.count; ++v) {
    for (int64_t t = 0; t < len; ++t) {
      const int64_t at = element_index(which, p.src_tiled, len, p.count, v, t);
      re[0][t] = p.src_re[at];
      im[0][t] = p.src_im != nullptr ? p.src_im[at] : 0.0;
    }
    int cur = 0;
    for (int32_t x = 0; x < p.transforms; ++x) {
      if (p.stages[x] == 0) continue;
      if (len % 2 == 1) {
        re[1 - cur][len - 1] = re[cur][len - 1];
        im[1 - cur][len - 1] = im[cur][len - 1];
      }
      for (int32_t s = 0; s < p.stages[x]; ++s, cur = 1 - cur)
        split_stage(len, s, *p.twiddles, re[cur], im[cur], re[1 - cur], im[1 - cur]);
    }
    for (int64_t t = 0; t < len; ++t) {
      const int64_t at = element_index(which, p.dst_tiled, len, p.count, v, t);
      p.dst_re[at] = re[cur][t];
      if (p.dst_im != nullptr) p.dst_im[at] = im[cur][t];
    }
  }
}
