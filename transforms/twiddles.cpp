// The context's twiddle table, for either source, and the exported query
// of single twiddle factors.
#include <math.h>  // sincos

#include <cstdlib>
#include <cstring>

#include "exact_sincos.h"
#include "radix2.h"

namespace {

// The context's table: the 2^top entries of stage `top`, which serve every
// stage up to it (see twiddle_table).  The pairs follow the record in the
// same allocation.
struct twiddle_cache {
  int32_t top;
};
constexpr size_t cache_header_bytes = (sizeof(twiddle_cache) + 63) & ~size_t{63};

double *pairs_of(twiddle_cache *cache) {
  return reinterpret_cast<double *>(reinterpret_cast<unsigned char *>(cache) + cache_header_bytes);
}

// Multiply before dividing, each rounded on its own: the butterflies are
// exact to the bit only with this angle.
double twiddle_angle(int32_t s, int64_t k) {
  return (static_cast<double>(k) * -6.283185307179586) / static_cast<double>(int64_t{2} << s);
}

void twiddle_of(int source, int32_t s, int64_t k, double *cosine, double *sine) {
  if (source == ZORVIK_TWIDDLES_EXACT)
    exact_sincos(twiddle_angle(s, k), sine, cosine);
  else
    sincos(twiddle_angle(s, k), sine, cosine);
}

}  // namespace

int radix2_twiddles(zorvik_context *ctx, int32_t stages, twiddle_table *table) {
  ZRT_ASSERT(stages <= twiddle_max_stages);
  auto *old = static_cast<twiddle_cache *>(ctx->twiddle_cache);
  if (stages <= 0 || (old != nullptr && old->top >= stages - 1)) {
    *table = old != nullptr ? twiddle_table{pairs_of(old), old->top} : twiddle_table{nullptr, 0};
    return 0;
  }
  const int32_t top = stages - 1;
  const int64_t entries = int64_t{1} << top;
  const int64_t bytes = static_cast<int64_t>(cache_header_bytes) + 16 * entries;
  auto *fresh = static_cast<twiddle_cache *>(zrt_malloc(static_cast<size_t>(bytes)));
  if (fresh == nullptr) {
    zrt_set_error(ctx, "Cannot allocate %lld bytes for the twiddle table: out of memory.\n",
                  static_cast<long long>(bytes));
    return 1;
  }
  fresh->top = top;
  double *pairs = pairs_of(fresh);
  // The old table's entries are every 2^(top - old top)-th entry of the
  // new one, the same bits: only the others are computed.
  const int32_t step_shift = old != nullptr ? top - old->top : 0;
  const double *kept = old != nullptr ? pairs_of(old) : nullptr;
  for (int64_t k = 0; k < entries; ++k) {
    if (kept != nullptr && (k & ((int64_t{1} << step_shift) - 1)) == 0) {
      std::memcpy(pairs + 2 * k, kept + 2 * (k >> step_shift), 16);
      continue;
    }
    twiddle_of(ctx->twiddles, top, k, &pairs[2 * k], &pairs[2 * k + 1]);
  }
  std::free(old);
  ctx->twiddle_cache = fresh;
  ctx->twiddle_cache_bytes = bytes;
  *table = {pairs, top};
  return 0;
}

extern "C" ZORVIK_API int zorvik_twiddle_factor(int source, int32_t s, int64_t k, double *cosine,
                                                double *sine) noexcept {
  if (cosine == nullptr || sine == nullptr) return 1;
  if (s < 0 || s >= 62 || k < 0 || k >= (int64_t{1} << s)) return 1;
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
