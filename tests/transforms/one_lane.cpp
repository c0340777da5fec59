// radix2_fft over radix2_lanes<one_lane>: the kernel's stage code with one
// vector per register.
#include "one_lane.h"

#include "add_in_order.h"
#include "radix2_kernel.h"

namespace {

// Floor quotient by 2: the truncated quotient, one less for a negative odd x.
int64_t floor_half(int64_t x) { return x / 2 - (x % 2 == -1 ? 1 : 0); }

// Lanes of plain doubles, one vector.  Only radix2_lanes::run runs on it,
// never the code of fixed lengths, so it names no fixed_log_max.
struct one_lane {
  static constexpr int lanes = 1;
  // Every length through the fused stages, which the kernels take only
  // for batches beyond the L1 cache.
  static constexpr int64_t chain_bytes = 0;
  using type = double;
  static type load(const double *p) { return *p; }
  static void store(double *p, type v) { *p = v; }
  static type bcast(const double *p) { return *p; }
  static type add(type a, type b) { return add_in_order(a, b); }
  static type sub(type a, type b) { return a - b; }
  static type mul(type a, type b) { return a * b; }
};

}  // namespace

int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b) {
  if (stages <= 0) return 0;
  ZRT_ASSERT(stages <= twiddle_max_stages);
  const int64_t h = floor_half(n);
  if (h > 0) {
    // Two interleaved (re, im) copies of the vector.
    const int64_t bytes = 32 * int64_t{n};
    auto *scratch = static_cast<double *>(zrt_scratch(ctx, 0, bytes));
    if (scratch == nullptr) {
      zrt_set_error(ctx, "Cannot allocate %lld bytes for the transform scratch: out of memory.\n",
                    static_cast<long long>(bytes));
      return 1;
    }
    twiddle_table table;
    if (radix2_twiddles(ctx, stages, &table) != 0) return 1;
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
