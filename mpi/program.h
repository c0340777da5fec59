// zorvik-mpi's parts, one file each: the options (program_options.cpp),
// the agreements of the ranks (agreement.cpp), the input and output files
// (program_files.cpp) and main (program.cpp).  Every failure is
// collective: one rank prints one message behind the program name and
// every rank exits with the same status.  Every step that can fail on
// some ranks only (opening a file, reading, writing, taking memory) is
// local to each rank and followed by an agreement of all ranks before the
// next collective call, so that no rank waits for one that has left.
#pragma once

#include <mpi.h>
#include <zorvik.h>

#include <cstdint>
#include <string>

#include "cli/entries.h"
#include "cli/options.h"
#include "value_file.h"

inline const MPI_Comm world = MPI_COMM_WORLD;
extern const char *progname;  // argv[0], or "zorvik-mpi"
extern int my_rank;

// Version, rank and type bytes and three dimensions, behind the "b".
constexpr int64_t header_bytes = 1 + 1 + 1 + 4 + 8 * 3;

// ---- Options (program_options.cpp) ----

// The options (the table of cli/options.h) as every rank reads them, cfg
// taking those of the configuration (null: only checked), and the checks
// that follow: operands, the entry point, the files; only rank 0
// (`opens`) checks and opens the runtime file.  Stops at the first
// complaint, as the command line does.
cli_complaint parse_options(int argc, char **argv, bool opens, cli_settings *s,
                            zorvik_context_config *cfg);
// --help or --version: rank 0 prints, every rank ends with the status.
[[noreturn]] void print_info(cli_info info);

// One collective run of an entry point on the rows of this rank.
using entry_run = int (*)(zorvik_context *ctx, const int64_t *shape, const double *in, double *out);
// The run of an entry, or null for one the program cannot run.
entry_run run_of(cli_entry_id id);

// ---- Agreements (agreement.cpp) ----

// Ends this rank in order (MPI finalized), with the status every rank uses.
[[noreturn]] void leave(int status);
// The text behind the program's name on standard error.
void say(const std::string &text);
// Collectively: whether some rank failed.  If so the lowest failing rank
// prints its message, preferring a rank that knows the cause to one that
// only learned of another's failure (`knows_cause` false).
bool any_failed(bool failed, const std::string &message, bool knows_cause = true);
// The same, and then every rank ends with status 1.
void stop_if_any_failed(bool failed, const std::string &message);
// Collectively, after every rank's part of reading or writing `name`:
// whether some rank's part fell short or failed.  If so the lowest such
// rank tells what the ranks moved together against the whole ("Cannot
// write NAME: wrote N of M bytes (REASON).\n"), with its own reason.
bool transfer_failed(const transfer &t, bool writing, const char *name);

// ---- Files (program_files.cpp) ----

// This rank's rows of the input and room for as many of the result: the
// value in s.input read (its extents checked as the entry `entry` takes
// them), this rank's first row and row count of each matrix, and the
// memory, released with free().  Ends every rank on a failure of any.
struct rows_read {
  int64_t shape[3];
  int64_t first, count;
  double *in, *out;
};
rows_read read_input(const cli_settings &s, const cli_entry &entry);
// The result, written under a temporary name that rank 0 renames over the
// output once every rank has written its part and closed the file.  Frees
// the rows.
void write_result(const cli_settings &s, const int64_t *shape, int64_t first, int64_t count,
                  double *rows);
