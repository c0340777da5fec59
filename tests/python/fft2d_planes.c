/* fft2D through the public header alone, for comparing bits with the Python
 * package.  Standard input: rows and cols as two native int64 values, then
 * rows*cols real parts and as many imaginary parts, native doubles.
 * Standard output: the result's real parts, then its imaginary parts.
 * Exit status 0, or 1 with a message on standard error. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <zorvik.h>

static int fail(const char *what) {
  fprintf(stderr, "fft2d_planes: %s\n", what);
  return 1;
}

int main(void) {
  int64_t dims[2];
  if (fread(dims, sizeof dims[0], 2, stdin) != 2 || dims[0] < 0 || dims[1] < 0 ||
      (dims[1] != 0 && dims[0] > INT64_MAX / 16 / dims[1]))
    return fail("bad dimensions");
  size_t n = (size_t)(dims[0] * dims[1]);
  double *planes = malloc(2 * n * sizeof(double) + 1);
  if (planes == NULL) return fail("out of memory");
  if (fread(planes, sizeof(double), 2 * n, stdin) != 2 * n) return fail("short input");

  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  zorvik_opaque_arr_c_2d *in =
      zorvik_new_opaque_arr_c_2d(ctx, planes, planes + n, dims[0], dims[1]);
  zorvik_opaque_arr_c_2d *out = NULL;
  if (in == NULL || zorvik_entry_fft2D(ctx, &out, in) != 0) {
    char *err = zorvik_context_get_error(ctx);
    fputs(err ? err : "fft2D failed\n", stderr);
    free(err);
    return 1;
  }
  zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, out), planes);
  zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_imag(ctx, out), planes + n);
  if (fwrite(planes, sizeof(double), 2 * n, stdout) != 2 * n) return fail("cannot write");
  zorvik_free_opaque_arr_c_2d(ctx, in);
  zorvik_free_opaque_arr_c_2d(ctx, out);
  zorvik_context_free(ctx);
  free(planes);
  return 0;
}
