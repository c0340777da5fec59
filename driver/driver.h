// The command line: settings filled by the options, and the runners.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/zorvik.h"
#include "runtime/zrt_assert.h"

extern const char *progname;
extern const char *entry_point;
extern int32_t num_runs;
extern int32_t perform_warmup;
extern FILE *runtime_file;
extern int32_t binary_output;

// Applies every option; returns the index of the first word that is not an
// option.  Ends the program on a bad option.
int parse_options(zorvik_context_config *cfg, int argc, char **argv);

struct entry_row {
  const char *name;
  void (*runner)(zorvik_context *ctx);
};
extern const entry_row entry_table[2];

void zrt_cli_entry_fouriertest(zorvik_context *ctx);
void zrt_cli_entry_fft2D(zorvik_context *ctx);

// Wall-clock time in microseconds.
int64_t get_wall_time();
