// Correctly rounded twiddle tables, kept per context, and the exported
// query of single twiddle factors.
#include <math.h>  // sincos

#include <cstdlib>
#include <cstring>

#include "exact_sincos.h"
#include "radix2.h"

namespace {

// The context's table: every entry of the stages below `stages` for up to
// h butterflies.  Entry (s, k) does not depend on the length it serves,
// so this one table serves every request with no more stages and no more
// butterflies.  The pairs follow the record in the same allocation.
struct exact_twiddle_cache {
  int32_t stages;
  int64_t h;
  twiddle_table table;
};
constexpr size_t cache_header_bytes = (sizeof(exact_twiddle_cache) + 63) & ~size_t{63};

int64_t entries_of_stage(int32_t s, int64_t h) {
  const int64_t all = int64_t{1} << s;
  return all < h ? all : h;
}

// Multiply before dividing, each rounded on its own: the same angle as
// the C library's table and the plain butterflies use.
double twiddle_angle(int32_t s, int64_t k) {
  return (static_cast<double>(k) * -6.283185307179586) / static_cast<double>(int64_t{2} << s);
}

}  // namespace

int radix2_exact_twiddles(zorvik_context *ctx, int32_t stages, int64_t h, twiddle_table *table) {
  auto *old = static_cast<exact_twiddle_cache *>(ctx->twiddle_cache);
  if (old != nullptr && stages <= old->stages && h <= old->h) {
    *table = old->table;
    return 0;
  }
  // Grown to cover both the old table and this request, so that the
  // entries computed over a context's life are those of its largest table.
  const int32_t new_stages = old != nullptr && old->stages > stages ? old->stages : stages;
  const int64_t new_h = old != nullptr && old->h > h ? old->h : h;
  const int64_t bytes =
      static_cast<int64_t>(cache_header_bytes) + 16 * twiddle_entries(new_stages, new_h);
  auto *fresh = static_cast<exact_twiddle_cache *>(zrt_malloc(static_cast<size_t>(bytes)));
  if (fresh == nullptr) {
    zrt_set_error(ctx, "Cannot allocate %lld bytes for the twiddle table: out of memory.\n",
                  static_cast<long long>(bytes));
    return 1;
  }
  fresh->stages = new_stages;
  fresh->h = new_h;
  auto *pairs =
      reinterpret_cast<double *>(reinterpret_cast<unsigned char *>(fresh) + cache_header_bytes);
  int64_t next = 0;
  for (int32_t s = 0; s < new_stages; ++s) {
    fresh->table.first[s] = next;
    double *stage = pairs + 2 * next;
    const int64_t count = entries_of_stage(s, new_h);
    int64_t k = 0;
    if (old != nullptr && s < old->stages) {
      k = entries_of_stage(s, old->h);
      std::memcpy(stage, old->table.stage(s), 16 * static_cast<size_t>(k));
    }
    const double *before = s > 0 ? pairs + 2 * fresh->table.first[s - 1] : nullptr;
    for (; k < count; ++k) {
      if (before != nullptr && k % 2 == 0) {
        // k * c rounds to twice what (k/2) * c rounds to, and the
        // divisor doubles: the angle of (s - 1, k/2), bit for bit.
        stage[2 * k] = before[k];
        stage[2 * k + 1] = before[k + 1];
      } else {
        exact_sincos(twiddle_angle(s, k), &stage[2 * k + 1], &stage[2 * k]);
      }
    }
    next += count;
  }
  fresh->table.pairs = pairs;
  std::free(old);
  ctx->twiddle_cache = fresh;
  *table = fresh->table;
  return 0;
}

extern "C" ZORVIK_API int zorvik_twiddle_factor(int source, int32_t s, int64_t k, double *cosine,
                                                double *sine) noexcept {
  if (cosine == nullptr || sine == nullptr) return 1;
  if (s < 0 || s >= twiddle_max_stages || k < 0 || k >= (int64_t{1} << s)) return 1;
  double sn = 0;
  double c = 0;
  if (source == ZORVIK_TWIDDLES_LIBM)
    sincos(twiddle_angle(s, k), &sn, &c);
  else if (source == ZORVIK_TWIDDLES_EXACT)
    exact_sincos(twiddle_angle(s, k), &sn, &c);
  else
    return 1;
  *cosine = c;
  *sine = sn;
  return 0;
}
