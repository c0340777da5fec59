/* The C side of bench/fft_python_bench.py: a host calling zorvik_dft_c2c,
 * _r2c or _c2r in a loop on arrays it already holds, timed in C, so that
 * the Python package's time per call can be set against the library's own.
 * Loaded by ctypes; built as a module beside the benchmarks. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <stdint.h>
#include <time.h>
#include <zorvik.h>

typedef int (*dft_function)(zorvik_context *, int32_t, const double *, const int64_t *,
                            const int64_t *, double *, const int64_t *, const int64_t *, int32_t,
                            const int32_t *, const int64_t *, int, int);

/* Seconds for `calls` calls of the function `kind` names (0 c2c, 1 r2c,
 * 2 c2r) over C-order arrays, or -1 when one fails. */
__attribute__((visibility("default"))) double fft_c_host_seconds(
    zorvik_context *ctx, int kind, int64_t calls, int32_t rank, const double *in,
    const int64_t *in_shape, double *out, const int64_t *out_shape, int32_t naxes,
    const int32_t *axes, const int64_t *lengths, int sign) {
  static const dft_function functions[] = {zorvik_dft_c2c, zorvik_dft_r2c, zorvik_dft_c2r};
  if (kind < 0 || kind > 2) return -1;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int64_t i = 0; i < calls; i++) {
    if (functions[kind](ctx, rank, in, in_shape, NULL, out, out_shape, NULL, naxes, axes, lengths,
                        sign, ZORVIK_NORM_BACKWARD) != 0) {
      return -1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  return (double)(end.tv_sec - start.tv_sec) + 1e-9 * (double)(end.tv_nsec - start.tv_nsec);
}
