/* The C host that bench/python_overhead.py measures the Python package
 * against: the calls a C program makes for one fouriertest of an n x n
 * matrix, or one fft2D from and to interleaved pairs (as numpy holds
 * complex128 and the package passes it), each call timed on its own in
 * this process when the script asks, so that the script interleaves them
 * with the package's calls.
 *
 *   python_overhead_host N
 *
 * Standard input: n*n doubles (fouriertest's argument), then n*n pairs
 * (fft2D's), native byte order; then one letter per call, 'f' for
 * fouriertest or 'z' for fft2D, until the end of the input.
 * Standard output: the result of one call of each, n*n doubles then n*n
 * pairs, then for each letter a line with that call's nanoseconds.  Exit
 * status 0, or 1 with a message on standard error. */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zorvik.h>

static int fail(zorvik_context *ctx, const char *what) {
  char *err = ctx ? zorvik_context_get_error(ctx) : NULL;
  fprintf(stderr, "python_overhead_host: %s%s%s", what, err ? ": " : "\n", err ? err : "");
  free(err);
  return 1;
}

/* What a host does per call: make the argument from its own data, run the
 * entry, copy the result into its own memory, release both handles. */
static int fouriertest(zorvik_context *ctx, const double *x, double *y, int64_t n) {
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x, 1, n, n), *out = NULL;
  if (in == NULL || zorvik_entry_fouriertest(ctx, &out, in) != 0) return 1;
  zorvik_free_f64_3d(ctx, in);
  int status = zorvik_values_f64_3d(ctx, out, y);
  zorvik_free_f64_3d(ctx, out);
  return status;
}

static int fft2d(zorvik_context *ctx, const double *z, double *w, int64_t n) {
  zorvik_opaque_arr_c_2d *in = zorvik_new_opaque_arr_c_2d_interleaved(ctx, z, n, n), *out = NULL;
  if (in == NULL || zorvik_entry_fft2D(ctx, &out, in) != 0) return 1;
  zorvik_free_opaque_arr_c_2d(ctx, in);
  int status = zorvik_values_opaque_arr_c_2d_interleaved(ctx, out, w);
  zorvik_free_opaque_arr_c_2d(ctx, out);
  return status;
}

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char **argv) {
  long n = argc == 2 ? strtol(argv[1], NULL, 10) : 0;
  if (n <= 0 || n > 8192) return fail(NULL, "usage: python_overhead_host N (1 to 8192)");
  size_t count = (size_t)n * (size_t)n;
  double *x = malloc(count * sizeof(double)), *y = malloc(count * sizeof(double));
  double *z = malloc(2 * count * sizeof(double)), *w = malloc(2 * count * sizeof(double));
  if (x == NULL || y == NULL || z == NULL || w == NULL) return fail(NULL, "out of memory");
  if (fread(x, sizeof(double), count, stdin) != count ||
      fread(z, sizeof(double), 2 * count, stdin) != 2 * count)
    return fail(NULL, "short input");

  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  if (ctx == NULL) return fail(NULL, "no context");
  if (fouriertest(ctx, x, y, n) != 0) return fail(ctx, "fouriertest failed");
  if (fft2d(ctx, z, w, n) != 0) return fail(ctx, "fft2D failed");
  if (fwrite(y, sizeof(double), count, stdout) != count ||
      fwrite(w, sizeof(double), 2 * count, stdout) != 2 * count || fflush(stdout) != 0)
    return fail(NULL, "cannot write");

  for (int c; (c = getchar()) != EOF;) {
    if (c == '\n') continue;
    int64_t start = now_ns();
    int status = c == 'f' ? fouriertest(ctx, x, y, n) : c == 'z' ? fft2d(ctx, z, w, n) : -1;
    int64_t ns = now_ns() - start;
    if (status < 0) return fail(NULL, "unknown request");
    if (status > 0) return fail(ctx, "call failed");
    printf("%lld\n", (long long)ns);
    fflush(stdout);
  }
  zorvik_context_free(ctx);
  free(x);
  free(y);
  free(z);
  free(w);
  return 0;
}
