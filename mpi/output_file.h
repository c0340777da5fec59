// The names zorvik-mpi writes to.  The result goes to a temporary file
// beside the output, which rank 0 renames over the output once every rank
// has written its part and closed it: a file under the output's name is
// always a whole result, the old one (untouched by a run that failed) or
// the new one.  All of it is rank 0's, but for the writing.
#pragma once

#include <cstdint>
#include <string>

struct output_plan {
  std::string target;     // the output, its symbolic links followed
  std::string temporary;  // what the ranks write, in the target's folder
};

// Checks the output's name and creates the temporary file beside it, with
// the output's permissions when it replaces one, and with room for all
// `bytes` bytes where the file system can reserve them (so that a full
// disk shows here, before anything is written).  False with *error set:
// "Cannot open NAME: REASON\n", or "Cannot write NAME: wrote 0 of BYTES
// bytes (REASON).\n" when there is no room.
bool prepare_output(const char *name, int64_t bytes, output_plan *plan, std::string *error);

// Renames the temporary file over the target.  False with *error set (the
// temporary file is then removed).
bool finish_output(const output_plan &plan, const char *name, std::string *error);

// Removes the temporary file of a run that failed.
void discard_output(const output_plan &plan);

// Whether two names reach the same file: the same device and inode when
// both exist, else the same path once resolved (for files yet to be made).
bool same_file(const char *a, const char *b);
