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
  zorvik_context_free(ctx);
  puts(ok ? "consumer ok" : "consumer: wrong results");
  return ok ? 0 : 1;
}
