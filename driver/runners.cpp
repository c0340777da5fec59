// The command-line runners of the entry points, and the dispatch on their ids.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "driver.h"
#include "values/binary.h"
#include "values/text_array.h"
#include "values/tokens.h"

namespace {

// Ends the program with the context's pending error text, the message of
// whatever failed inside the library.
[[noreturn]] void panic_with_context_error(zorvik_context *ctx, const char *what) {
  char *text = zorvik_context_get_error(ctx);
  if (text == nullptr) panic(1, "%s failed.\n", what);
  panic(1, "%s", text);
}

// The binary format and the text's empty form let extents be negative;
// such a value goes to the entry point as it always has, which refuses it
// with the message of its first block of negative size.
zorvik_f64_3d *new_input(zorvik_context *ctx, const double *data, const int64_t *shape) {
  zorvik_f64_3d *in = zrt_new_f64_3d_any_sign(ctx, data, shape[0], shape[1], shape[2]);
  if (in == nullptr) panic_with_context_error(ctx, "Creating the input array");
  return in;
}

zorvik_f64_3d *call_fouriertest(zorvik_context *ctx, const zorvik_f64_3d *in) {
  zorvik_f64_3d *result = nullptr;
  if (zorvik_entry_fouriertest(ctx, &result, in) != 0)
    panic_with_context_error(ctx, "The entry point fouriertest");
  return result;
}

// Reads one rank-3 f64 value, text or binary by its first non-blank byte.
void read_input(double **data, int64_t *shape) {
  // Large inputs come in fewer reads through a bigger buffer.
  std::setvbuf(stdin, nullptr, _IOFBF, 1 << 20);
  int c;
  while ((c = std::getc(stdin)) != EOF && is_value_space(c)) {
  }
  if (c != EOF) std::ungetc(c, stdin);
  c = std::getc(stdin);
  std::string error;
  void *elements = nullptr;
  read_status status;
  if (c == 'b') {
    status = read_bin_array(stdin, &f64_info, 3, &elements, shape, &error);
  } else {
    if (c != EOF) std::ungetc(c, stdin);
    status = read_str_array(stdin, &f64_info, 3, &elements, shape, &error);
  }
  if (status != read_ok) panic(1, "%s", error.c_str());
  *data = static_cast<double *>(elements);
}

void run_fouriertest(zorvik_context *ctx, const cli_settings &options) {
  errno = 0;
  double *data = nullptr;
  int64_t shape[3] = {0, 0, 0};
  read_input(&data, shape);

  if (options.perform_warmup) {
    zorvik_f64_3d *in = new_input(ctx, data, shape);
    zorvik_f64_3d *result = call_fouriertest(ctx, in);
    zorvik_free_f64_3d(ctx, in);
    zorvik_free_f64_3d(ctx, result);
  }

  zorvik_f64_3d *result = nullptr;
  for (int32_t run = 0; run < options.num_runs; ++run) {
    zorvik_f64_3d *in = new_input(ctx, data, shape);
    int64_t t0 = get_wall_time();
    result = call_fouriertest(ctx, in);
    int64_t t1 = get_wall_time();
    write_runtime_line(options, t1 - t0);
    zorvik_free_f64_3d(ctx, in);
    if (run < options.num_runs - 1) zorvik_free_f64_3d(ctx, result);
  }
  std::free(data);

  // Printed straight from the result's own memory: the runner is its only
  // user, so a copy would only cost time and a second result-sized buffer.
  const int64_t *out_shape = zorvik_shape_f64_3d(ctx, result);
  const void *values = zorvik_values_raw_f64_3d(ctx, result);
  const int written = options.binary_output
                          ? write_bin_array(stdout, &f64_info, values, out_shape, 3)
                          : write_str_array(stdout, &f64_info, values, out_shape, 3);
  if (written != 0 || std::fputs("\n", stdout) == EOF) panic_cannot_write("standard output");
  flush_standard_output();
  zorvik_free_f64_3d(ctx, result);
}

}  // namespace

void run_entry(const cli_entry &entry, zorvik_context *ctx, const cli_settings &options) {
  switch (entry.id) {
    case cli_entry_id::fouriertest:
      run_fouriertest(ctx, options);
      return;
    case cli_entry_id::fft2D:
      // No value format holds its argument: there is nothing to read or run.
      panic(1, "%s", cli_unreadable_message(entry).c_str());
  }
}
