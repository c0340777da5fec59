// The plain radix-2 pass: one sincos call per butterfly (the C library's
// or the correctly rounded one, as the context says), and an exchange of
// roles through memblock_share after every stage.
#include <math.h>  // sincos

#include "tests/transforms/plain.h"
#include "transforms/add_in_order.h"
#include "transforms/exact_sincos.h"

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

namespace plain {

void radix2_stage(int32_t n, int32_t s, const double *sr, const double *si, double *dr, double *di,
                  int32_t twiddles) {
  const int64_t h = floor_half(n);
  const int64_t ns = int64_t{1} << s;
  const double divisor = static_cast<double>(int64_t{2} << s);
  for (int64_t j = 0; j < h; ++j) {
    const int64_t k = j % ns;
    const int64_t q = j / ns;
    // Multiply before dividing, each rounded on its own: results are exact
    // to the bit only in this order.
    const double angle = (static_cast<double>(k) * -6.283185307179586) / divisor;
    double sn;
    double c;
    if (twiddles == ZORVIK_TWIDDLES_EXACT)
      exact_sincos(angle, &sn, &c);
    else
      sincos(angle, &sn, &c);
    const double ar = sr[j];
    const double ai = si[j];
    const double br = sr[j + h];
    const double bi = si[j + h];
    const double tr = br * c - bi * sn;
    // Sums keep their operand order, which decides the NaN that comes
    // through when both operands are NaN.
    const double ti = add_in_order(bi * c, br * sn);
    // 64-bit indices: near 2^31 elements i1 would overflow 32 bits.
    const int64_t i0 = k + 2 * (q << s);
    const int64_t i1 = i0 + ns;
    // Each write is tested on its own; an out-of-range one is skipped and
    // the position keeps what the destination held.
    if (0 <= i0 && i0 < n) {
      dr[i0] = add_in_order(ar, tr);
      di[i0] = add_in_order(ai, ti);
    }
    if (0 <= i1 && i1 < n) {
      dr[i1] = ar - tr;
      di[i1] = ai - ti;
    }
  }
}

int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b) {
  for (int32_t s = 0; s < stages; ++s) {
    radix2_stage(n, s, doubles(a->re), doubles(a->im), doubles(b->re), doubles(b->im),
                 ctx->twiddles);
    // The pair just written becomes the source of the next stage.
    int status = swap_refs(ctx, &a->re, &b->re, "pair_a.re", "pair_b.re", "swap.re");
    if (status == 0) status = swap_refs(ctx, &a->im, &b->im, "pair_a.im", "pair_b.im", "swap.im");
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace plain
