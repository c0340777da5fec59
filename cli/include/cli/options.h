// The options of both command lines as one table: each row its long and
// short name, its argument, the programs that take it, its help lines and
// its reader, which checks the argument and applies it to the settings or
// to the configuration.  Both programs scan their arguments with
// cli_scan_options and print their --help options and usage line from the
// table.  A refusal is the message the program prints behind its name; the
// program decides how to end (zorvik at once, zorvik-mpi once the ranks
// agree).
#pragma once

#include <zorvik.h>

#include <cstdint>
#include <span>
#include <string>

#include "cli/output.h"

// The programs, as bits of a row's `programs`.
enum cli_program : unsigned { cli_zorvik = 1, cli_zorvik_mpi = 2 };

// What a run does instead of running an entry point.
enum class cli_info { none, help, version, selftest };

// What the options ask for beyond the configuration.
struct cli_settings {
  const char *entry_point = "main";  // no entry point has this name
  int32_t num_runs = 1;
  bool perform_warmup = false;  // set by -r
  // -t: the last path given.  With opens_runtime_file (zorvik) each file is
  // opened as its option is read, and an earlier one stays created and
  // receives nothing; zorvik-mpi opens the last once its checks pass.
  const char *runtime_path = nullptr;
  bool opens_runtime_file = false;
  cli_runtime_file runtime;
  bool binary_output = false;      // -b
  cli_info info = cli_info::none;  // --help, --version, --selftest
  const char *input = nullptr;     // -i
  const char *output = nullptr;    // -o
  bool share_memory = false;       // --share-memory
};

struct cli_option {
  const char *long_name;
  char short_name;       // 0: none
  const char *argument;  // as --help names it; null: the option takes none
  unsigned programs;     // the cli_program bits of those that take it
  // The help lines, each ending in "\n", as they follow the option's name.
  const char *help;
  // Applies the option (argument: null for one without) to *s and to the
  // configuration, which may be null: then only the argument is checked.
  // False with *refusal set.
  bool (*read)(const char *argument, cli_settings *s, zorvik_context_config *cfg,
               std::string *refusal);
  const char *usage_argument;  // in the usage line, when not `argument`
};
// In the order of each program's --help.
extern const std::span<const cli_option> cli_options;

// What a scan found wrong: the exit status and the text to print, behind
// the program's name unless `bare`.  Status 0: nothing.
struct cli_complaint {
  int status = 0;
  std::string text;
  bool bare = false;
};

// Scans argv with getopt_long over the program's options, applying each
// to *s and cfg (null: checked only) in turn.  Stops at the first
// complaint ("Missing argument for option X\n", status 255; the usage
// line and "PROGRAM: Unknown option: X\n", bare, status 1; a reader's
// refusal, status 1), and after --help, --version or --selftest: the
// words after them are not looked at.  *first_operand: the index of the
// first word that is neither an option nor an option's argument.
cli_complaint cli_scan_options(cli_program program, int argc, char **argv, cli_settings *s,
                               zorvik_context_config *cfg, int *first_operand);

// The options part of the program's --help: a line per option, its names
// and argument, then its help lines, in table order.
std::string cli_help_options(cli_program program);
// The usage line of an unknown option, behind "Usage: PROGRAM: ".
std::string cli_usage(cli_program program);

// -r N: the run count as strtol reads it in base 10 (leading blanks and a
// sign allowed, trailing characters ignored, no digits read as 0), from 1
// to INT32_MAX; a count past 32 bits is refused, not wrapped.  False with
// *refusal set ("Need a positive number of runs, not TEXT\n", "Need at
// most 2147483647 runs, not TEXT\n").
bool cli_read_runs(const char *text, int32_t *runs, std::string *refusal);

// --threads N: decimal digits only, 0 for every available core.  False
// with *refusal set.
bool cli_read_threads(const char *text, int *threads, std::string *refusal);

// The twiddle sources by name, the one list of them: "exact" for
// ZORVIK_TWIDDLES_EXACT, "libm" for ZORVIK_TWIDDLES_LIBM.
struct cli_twiddle_source {
  const char *name;
  int source;
};
extern const std::span<const cli_twiddle_source> cli_twiddle_sources;
// The source a name stands for, -1 for a name of none.
int cli_twiddle_source_named(const char *name);
// --twiddles NAME: false with *refusal set for a name of no source.
bool cli_read_twiddles(const char *text, int *source, std::string *refusal);
