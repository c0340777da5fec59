// The plain radix-2 pass: one sine and cosine per butterfly (the C
// library's or the correctly rounded one, as the context says), stage
// after stage between two pairs.
#include <math.h>  // sincos

#include "add_in_order.h"
#include "exact_sincos.h"
#include "plain.h"

namespace {

// Floor quotient by 2: the truncated quotient, one less for a negative odd x.
int64_t floor_half(int64_t x) { return x / 2 - (x % 2 == -1 ? 1 : 0); }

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

vec radix2_run(int32_t n, int32_t stages, vec a, vec b, int32_t twiddles) {
  const vec pair[2] = {a, b};
  // Stage s reads the pair stage s - 1 wrote.
  for (int32_t s = 0; s < stages; ++s)
    radix2_stage(n, s, pair[s % 2].re, pair[s % 2].im, pair[1 - s % 2].re, pair[1 - s % 2].im,
                 twiddles);
  return pair[stages % 2];
}

vec transform(int32_t n, int32_t stages, const fft_pair &a, const fft_pair &b, const double *re,
              const double *im, int64_t stride, int32_t twiddles) {
  const vec pair[2] = {{doubles(a.re), doubles(a.im)}, {doubles(b.re), doubles(b.im)}};
  for (int64_t t = 0; t < n; ++t)
    for (const vec &p : pair) {
      p.re[t] = re[t * stride];
      p.im[t] = im != nullptr ? im[t * stride] : 0.0;
    }
  return radix2_run(n, stages, pair[0], pair[1], twiddles);
}

void store(vec v, int64_t len, double *re, double *im) {
  for (int64_t t = 0; t < len; ++t) {
    re[t] = v.re[t];
    if (im != nullptr) im[t] = v.im[t];
  }
}

int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b) {
  radix2_run(n, stages, {doubles(a->re), doubles(a->im)}, {doubles(b->re), doubles(b->im)},
             ctx->twiddles);
  // *a then refers to the memory written last.
  return radix2_exchanges(ctx, a, b, 1, stages);
}

}  // namespace plain
