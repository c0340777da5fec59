/* Uses the installed header and library: one array there and back. */
#include <stdio.h>
#include <string.h>
#include <zorvik.h>

int main(void) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  if (ctx == NULL) return 1;

  const double in[6] = {1, 2, 3, 4, 5, 6};
  double out[6] = {0};
  zorvik_f64_2d *arr = zorvik_new_f64_2d(ctx, in, 2, 3);
  if (arr == NULL) return 1;
  const int64_t *shape = zorvik_shape_f64_2d(ctx, arr);
  int ok = shape[0] == 2 && shape[1] == 3 && zorvik_values_f64_2d(ctx, arr, out) == 0 &&
           memcmp(in, out, sizeof in) == 0 && zrt_popc32(7) == 3;
  zorvik_free_f64_2d(ctx, arr);

  /* The installed version header agrees with the installed library, and a
   * complex matrix goes through fft2D: 1 x 3 gives [2, 4, 3] exactly. */
  char version[64];
  snprintf(version, sizeof version, "%d.%d.%d", ZORVIK_VERSION_MAJOR, ZORVIK_VERSION_MINOR,
           ZORVIK_VERSION_PATCH);
  ok = ok && strcmp(version, zorvik_version()) == 0;
  const double re[3] = {1, 2, 3}, im[3] = {0, 0, 0};
  zorvik_opaque_arr_c_2d *z = zorvik_new_opaque_arr_c_2d(ctx, re, im, 1, 3), *w = NULL;
  ok = ok && z != NULL && zorvik_entry_fft2D(ctx, &w, z) == 0 &&
       zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, w), out) == 0 && out[0] == 2 &&
       out[1] == 4 && out[2] == 3;
  /* The same result as (re, im) pairs. */
  ok = ok && zorvik_values_opaque_arr_c_2d_interleaved(ctx, w, out) == 0 && out[0] == 2 &&
       out[1] == 0 && out[2] == 4 && out[3] == 0 && out[4] == 3 && out[5] == 0;
  if (z != NULL) zorvik_free_opaque_arr_c_2d(ctx, z);
  if (w != NULL) zorvik_free_opaque_arr_c_2d(ctx, w);
  zorvik_context_free(ctx);
  puts(ok ? "consumer ok" : "consumer: wrong results");
  return ok ? 0 : 1;
}
