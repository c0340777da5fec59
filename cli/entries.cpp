// The entry points both command lines know.
#include <cstring>

#include "cli/options.h"
#include "format.h"

namespace {

// Keeps the rows that an entry-point name is matched against, with the lookup and the two refusal
// texts; the lookup and the printed list both walk the rows in this order.
const cli_entry table[] = {
    {"fouriertest", cli_entry_id::fouriertest, nullptr},
    // No value format holds a complex matrix.
    {"fft2D", cli_entry_id::fft2D, "arr_c_2d"},
};

}  // namespace

const std::span<const cli_entry> cli_entries = table;

const cli_entry *cli_entry_named(const char *name) {
  for (const cli_entry &entry : cli_entries)
    if (std::strcmp(name, entry.name) == 0) return &entry;
  return nullptr;
}

std::string cli_no_entry_message(const char *name) {
  std::string text =
      cli_format("No entry point '%s'.  Select another with --entry-point.  Options are:\n", name);
  for (const cli_entry &entry : cli_entries) text += std::string(entry.name) + "\n";
  return text;
}

// Needs a row whose unreadable_type is set, since the text goes to %s; the fouriertest row has
// null there.
std::string cli_unreadable_message(const cli_entry &entry) {
  return cli_format("Cannot read input #%d of type %s\n", 0, entry.unreadable_type);
}
