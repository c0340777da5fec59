// The command line: settings filled by the options, and the runners.
#pragma once

#include <zorvik.h>

#include <cstdint>
#include <cstdio>

#include "cli/clock.h"  // CLI_ASSERT, get_wall_time
#include "cli/entries.h"
#include "cli/options.h"
#include "cli/output.h"

// Applies every option of zorvik (the table of cli/options.h) to cfg and
// to the settings it returns; stores in *first_operand the index of the
// first word that is neither an option nor an option's argument (argc
// when there is none).  Ends the program on a bad option.  --help,
// --version and --selftest end the scan where they stand: the words after
// them are not looked at.
cli_settings parse_options(zorvik_context_config *cfg, int argc, char **argv, int *first_operand);

// Prints the help text (--help), the version line (--version) or the
// self-test's report (--selftest) on standard output; returns the exit
// status: 0, or the self-test's.
int print_info(cli_info info, const char *progname);

// The name panic prints ahead of its messages (argv[0], set first by
// main; "zorvik" until then).  Not copied.
void set_progname(const char *name);
// Writes "PROGRAM: " and the printf-formatted message (which ends with its
// own newline) to standard error and exits with `status` (-1 reaches the
// parent as 255).
[[noreturn]] __attribute__((format(printf, 2, 3))) void panic(int status, const char *fmt, ...);

// Output that fails ends the program (status 1) with a message naming the
// stream and the system's error text: a result or a runtime line that did
// not arrive is a failure, never a success.
[[noreturn]] void panic_cannot_write(const char *stream_name);
// One runtime line, "%lld\n", flushed at once: the lines of the runs done
// so far are in the file if the program is stopped.
void write_runtime_line(const cli_settings &options, int64_t microseconds);
// Closes the runtime file, if one is open.
void close_runtime_file(cli_settings &options);
// Flushes standard output after the result; closes it as the program's
// last output.
void flush_standard_output();
void close_standard_output();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, in
// the mode opposite to the stream's (see output.cpp).  Runs first, before
// anything opens a file.
void keep_standard_descriptors_taken();

// Runs the entry point on the input (runners.cpp): reads it, makes the
// warm-up and timed runs, prints the result.  Ends the program on a
// failure.
void run_entry(const cli_entry &entry, zorvik_context *ctx, const cli_settings &options);
