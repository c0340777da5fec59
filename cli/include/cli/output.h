// The runtime file of -t and the version lines, written the same way by
// both command lines: every write is checked, and a write that fails
// comes back as the message to end with ("Cannot write to NAME: REASON\n",
// REASON the system's text for errno).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The message for output to `name` that failed, errno telling why.
std::string cli_cannot_write_message(const char *name);

// The file of -t: one line "%lld\n" per timed run, its duration in
// microseconds, flushed as it is written, so that the lines of the runs
// made so far are in the file even if the program is stopped afterwards.
struct cli_runtime_file {
  FILE *stream = nullptr;  // null: no -t
  const char *path = nullptr;
};

// Opens `path` for writing (created or emptied).  A file open before is
// closed first; it stays as it is.  False with *error set ("Cannot open
// PATH: REASON\n", or the failed close's message).
bool cli_open_runtime_file(cli_runtime_file *file, const char *path, std::string *error);
// One line, flushed at once; nothing without a file.  False with *error set.
bool cli_write_runtime_line(const cli_runtime_file &file, int64_t microseconds, std::string *error);
// Closes the file, if one is open.  False with *error set when lines were
// lost on the way.
bool cli_close_runtime_file(cli_runtime_file *file, std::string *error);

// The lines of --version, the same for both programs: the library's
// version, then the kernel the transforms run on (zorvik_kernel).
// Returns 0, EOF when a write failed (errno set), or cli_no_kernel, with
// nothing written, when ZORVIK_KERNEL names a kernel this CPU cannot run
// (zorvik_kernel_error says why).
constexpr int cli_no_kernel = 1;
int cli_print_version(FILE *out);
