// The radix-2 Stockham pass: every stage reads one buffer pair and writes
// the other, so the result comes out in natural order with no bit
// reversal.  This file holds the stage counts, the twiddle table, the
// exchange of roles, the single-vector radix2_fft and the portable batch
// kernel; radix2_avx2.cpp holds the AVX2 one.
#include "radix2.h"

#include <math.h>  // sincos

#include <cstring>
#include <utility>

#include "add_in_order.h"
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

// Lanes of plain doubles: one vector (radix2_fft), or four vectors of a
// batch on CPUs without AVX2.  The compiler may pair products and
// differences into SSE2 registers, which round exactly as scalars do.
struct one_lane {
  static constexpr int lanes = 1;
  using type = double;
  static type load(const double *p) { return *p; }
  static void store(double *p, type v) { *p = v; }
  static type bcast(const double *p) { return *p; }
  static type add(type a, type b) { return add_in_order(a, b); }
  static type sub(type a, type b) { return a - b; }
  static type mul(type a, type b) { return a * b; }
};

struct four_lanes {
  static constexpr int lanes = 4;
  struct type {
    double x[4];
  };
  static type load(const double *p) { return {{p[0], p[1], p[2], p[3]}}; }
  static type loadu(const double *p) { return load(p); }
  static void store(double *p, type v) { std::memcpy(p, v.x, sizeof v.x); }
  static void storeu(double *p, type v) { store(p, v); }
  static type bcast(const double *p) { return {{*p, *p, *p, *p}}; }
  static type zero() { return {{0.0, 0.0, 0.0, 0.0}}; }
  static type add(type a, type b) {
    return {{add_in_order(a.x[0], b.x[0]), add_in_order(a.x[1], b.x[1]),
             add_in_order(a.x[2], b.x[2]), add_in_order(a.x[3], b.x[3])}};
  }
  static type sub(type a, type b) {
    return {{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2], a.x[3] - b.x[3]}};
  }
  static type mul(type a, type b) {
    return {{a.x[0] * b.x[0], a.x[1] * b.x[1], a.x[2] * b.x[2], a.x[3] * b.x[3]}};
  }
  // Rows a, b, c, d become columns: afterwards a = (a0, b0, c0, d0) and so on.
  static void transpose4(type &a, type &b, type &c, type &d) {
    const type r[4] = {a, b, c, d};
    type *out[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i)
      for (int l = 0; l < 4; ++l) out[i]->x[l] = r[l].x[i];
  }
};

void portable_rows(const radix2_pass &pass) { radix2_passes<four_lanes>::rows(pass); }
void portable_columns(const radix2_pass &pass) { radix2_passes<four_lanes>::columns(pass); }

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

int zrt_radix2_force_portable = 0;

const radix2_kernel radix2_portable = {portable_rows, portable_columns};

const radix2_kernel &radix2_select() {
  static const bool avx2 = radix2_avx2 != nullptr && cpu_has_avx2();
  return avx2 && zrt_radix2_force_portable == 0 ? *radix2_avx2 : radix2_portable;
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

int64_t twiddle_entries(int32_t stages, int64_t h) {
  int64_t total = 0;
  for (int32_t s = 0; s < stages; ++s) total += min64(int64_t{1} << s, h);
  return total;
}

void twiddle_fill(twiddle_table *table, double *pairs, int32_t stages, int64_t h) {
  int64_t next = 0;
  for (int32_t s = 0; s < stages; ++s) {
    table->first[s] = next;
    const double divisor = static_cast<double>(int64_t{2} << s);
    const int64_t count = min64(int64_t{1} << s, h);
    for (int64_t k = 0; k < count; ++k) {
      // Multiply before dividing, each rounded on its own: the butterflies
      // are exact to the bit only with this angle.
      const double angle = (static_cast<double>(k) * -6.283185307179586) / divisor;
      sincos(angle, &pairs[2 * (next + k) + 1], &pairs[2 * (next + k)]);
    }
    next += count;
  }
  table->pairs = pairs;
}

int64_t radix2_room_entries(const zorvik_context *ctx, int32_t stages, int64_t h) {
  return ctx->twiddles == ZORVIK_TWIDDLES_EXACT ? 0 : twiddle_entries(stages, h);
}

int radix2_twiddles(zorvik_context *ctx, int32_t stages, int64_t h, double *room,
                    twiddle_table *table) {
  if (ctx->twiddles == ZORVIK_TWIDDLES_EXACT) return radix2_exact_twiddles(ctx, stages, h, table);
  twiddle_fill(table, room, stages, h);
  return 0;
}

int radix2_take_workspace(zorvik_context *ctx, int32_t stages, int64_t longest,
                          radix2_workspace *ws) {
  const int64_t batch = radix2_scratch_doubles(longest);
  const int64_t entries = radix2_room_entries(ctx, stages, longest / 2);
  auto *scratch = static_cast<double *>(zrt_scratch(ctx, 8 * (batch + 2 * entries)));
  if (scratch == nullptr) {
    zrt_set_error(ctx, "Cannot allocate %lld bytes for the transform scratch: out of memory.\n",
                  static_cast<long long>(8 * (batch + 2 * entries)));
    return 1;
  }
  if (radix2_twiddles(ctx, stages, longest / 2, scratch + batch, &ws->twiddles) != 0) return 1;
  ws->kernel = &radix2_select();
  ws->scratch = scratch;
  return 0;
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

int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b) {
  if (stages <= 0) return 0;
  ZRT_ASSERT(stages <= twiddle_max_stages);
  const int64_t h = floor_half(n);
  if (h > 0) {
    // Two interleaved (re, im) copies of the vector, then the table.
    const int64_t entries = radix2_room_entries(ctx, stages, h);
    const int64_t bytes = 8 * (4 * int64_t{n} + 2 * entries);
    auto *scratch = static_cast<double *>(zrt_scratch(ctx, bytes));
    if (scratch == nullptr) {
      zrt_set_error(ctx, "Cannot allocate %lld bytes for the transform scratch: out of memory.\n",
                    static_cast<long long>(bytes));
      return 1;
    }
    twiddle_table table;
    if (radix2_twiddles(ctx, stages, h, scratch + 4 * int64_t{n}, &table) != 0) return 1;
    double *const buf[2] = {scratch, scratch + 2 * int64_t{n}};
    const double *const re[2] = {doubles(a->re), doubles(b->re)};
    const double *const im[2] = {doubles(a->im), doubles(b->im)};
    for (int64_t t = 0; t < n; ++t)
      for (int p = 0; p < 2; ++p) {
        buf[p][2 * t] = re[p][t];
        buf[p][2 * t + 1] = im[p][t];
      }
    const double *res = buf[radix2_lanes<one_lane>::run(n, stages, table, buf)];
    // The result belongs in the memory the plain alternation ends on,
    // which *a refers to after the exchanges.
    double *out_re = doubles(stages % 2 == 0 ? a->re : b->re);
    double *out_im = doubles(stages % 2 == 0 ? a->im : b->im);
    for (int64_t t = 0; t < n; ++t) {
      out_re[t] = res[2 * t];
      out_im[t] = res[2 * t + 1];
    }
  }
  return radix2_exchanges(ctx, a, b, 1, stages);
}
