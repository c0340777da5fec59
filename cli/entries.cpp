// Lookups in the entry table and their messages.
#include "cli/entries.h"

#include <cstring>

#include "cli/format.h"

// The returned pointer leads into the constexpr table, so it stays valid for the whole run and the
// caller frees nothing.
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

std::string cli_unreadable_message(const cli_entry &entry) {
  // unreadable_type goes to %s, so this needs an entry whose type is not null.
  return cli_format("Cannot read input #%d of type %s\n", 0, entry.unreadable_type);
}
