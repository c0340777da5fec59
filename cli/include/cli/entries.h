// The entry points both command lines know: one row each, in the order the
// list of the unknown-name message gives them.  Every program dispatches
// on `id` in a switch without a default (zorvik's runners, zorvik-mpi's
// runs, the self-test's digests), which -Werror=switch (cli/CMakeLists.txt)
// turns into a build error for a row a program does not handle yet.
#pragma once

#include <cstddef>
#include <span>
#include <string>

enum class cli_entry_id { fouriertest, fft2D };

struct cli_entry {
  const char *name;
  cli_entry_id id;
  // The type of the argument when no value format holds it (fft2D's
  // complex matrix): the entry cannot run from a command line.  Null when
  // the argument can be read.
  const char *unreadable_type;
};

inline constexpr cli_entry cli_entry_table[] = {
    {"fouriertest", cli_entry_id::fouriertest, nullptr},
    // No value format holds a complex matrix.
    {"fft2D", cli_entry_id::fft2D, "arr_c_2d"},
};
inline constexpr std::span<const cli_entry> cli_entries = cli_entry_table;
static_assert(
    [] {
      for (size_t k = 0; k < cli_entries.size(); ++k)
        if (static_cast<size_t>(cli_entries[k].id) != k) return false;
      return true;
    }(),
    "an entry's id is its row");

// The row of that name (whole names, byte for byte), or null.
const cli_entry *cli_entry_named(const char *name);
// The row of an id.
constexpr const cli_entry &cli_entry_of(cli_entry_id id) {
  return cli_entries[static_cast<size_t>(id)];
}
// The text for a name of no row, printed bare (without the program's
// name): "No entry point 'NAME'.  Select another with --entry-point.
// Options are:\n" and each row's name on a line of its own.
std::string cli_no_entry_message(const char *name);
// The refusal of an entry whose argument no value format holds: "Cannot
// read input #0 of type TYPE\n".
std::string cli_unreadable_message(const cli_entry &entry);
