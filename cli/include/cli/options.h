// The readers of the options both command lines take (--runs, --threads,
// --twiddles), with the one text of each refusal, and the table of entry
// points.  A reader refuses with the message the program prints behind its
// name; the program decides how to end (zorvik at once, zorvik-mpi once
// the ranks agree).
#pragma once

#include <cstdint>
#include <span>
#include <string>

// -r N: the run count as strtol reads it in base 10 (leading blanks and a
// sign allowed, trailing characters ignored, no digits read as 0), from 1
// to INT32_MAX; a count past 32 bits is refused, not wrapped.  False with
// *refusal set ("Need a positive number of runs, not TEXT\n", "Need at
// most 2147483647 runs, not TEXT\n").
bool cli_read_runs(const char *text, int32_t *runs, std::string *refusal);

// --threads N: decimal digits only, 0 for every available core.  False
// with *refusal set.
bool cli_read_threads(const char *text, int *threads, std::string *refusal);

// The twiddle source a name stands for: ZORVIK_TWIDDLES_EXACT for "exact",
// ZORVIK_TWIDDLES_LIBM for "libm", -1 for anything else.
int cli_twiddle_source_named(const char *name);
// --twiddles NAME: false with *refusal set for a name of no source.
bool cli_read_twiddles(const char *text, int *source, std::string *refusal);

// The entry points, in the order the list of the unknown-name message
// gives them.  A program dispatches on `id` in a switch without a default,
// so that a new row does not build until each program runs it.
enum class cli_entry_id { fouriertest, fft2D };
struct cli_entry {
  const char *name;
  cli_entry_id id;
  // The type of the argument when no value format holds it (fft2D's
  // complex matrix): the entry cannot run from a command line.  Null when
  // the argument can be read.
  const char *unreadable_type;
};
extern const std::span<const cli_entry> cli_entries;

// The row of that name, or null.
const cli_entry *cli_entry_named(const char *name);
// The text for a name of no row, printed bare (without the program's
// name): "No entry point 'NAME'.  Select another with --entry-point.
// Options are:\n" and each row's name on a line of its own.
std::string cli_no_entry_message(const char *name);
// The refusal of an entry whose argument no value format holds: "Cannot
// read input #0 of type TYPE\n".
std::string cli_unreadable_message(const cli_entry &entry);
