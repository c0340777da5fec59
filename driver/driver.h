// The command line: settings filled by the options, and the runners.
#pragma once

#include <zorvik.h>

#include <cstdint>
#include <cstdio>

// Always-on assertion with the C library's standard report (program, file,
// line, function, condition), then abort, whatever NDEBUG says: it guards
// conditions ordinary use cannot reach (a clock that cannot be read).  The library keeps its own;
// the command line sees only the public header.  The GNU attribute, not
// [[noreturn]]: <assert.h> may have declared the function first, and clang
// rejects [[noreturn]] on a redeclaration.
extern "C" __attribute__((__noreturn__)) void __assert_fail(const char *assertion, const char *file,
                                                            unsigned int line,
                                                            const char *function) noexcept;
#define CLI_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : __assert_fail(#expr, __FILE__, __LINE__, __func__))

// What the options ask for; filled once by parse_options, read by main and
// the runners.  The program name lives in the library (zrt_set_progname),
// where zrt_panic prints it.
struct settings {
  const char *entry_point = "main";  // no entry point has this name
  int32_t num_runs = 1;
  int32_t perform_warmup = 0;    // set by -r
  FILE *runtime_file = nullptr;  // -t; main closes it
  int32_t binary_output = 0;     // -b
};

// Applies every option to cfg and to the settings it returns; stores in
// *first_operand the index of the first word that is neither an option nor
// an option's argument (argc when there is none).  Ends the program on a
// bad option.
settings parse_options(zorvik_context_config *cfg, int argc, char **argv, int *first_operand);

struct entry_row {
  const char *name;
  void (*runner)(zorvik_context *ctx, const settings &options);
};
extern const entry_row entry_table[2];

void zrt_cli_entry_fouriertest(zorvik_context *ctx, const settings &options);
void zrt_cli_entry_fft2D(zorvik_context *ctx, const settings &options);

// Wall-clock time in microseconds.
int64_t get_wall_time();
