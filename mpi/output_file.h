// The names zorvik-mpi writes to.  The result goes to a temporary file
// beside the output, which rank 0 renames over the output once every rank
// has written its part and closed it: a file under the output's name is
// always a whole result, the old one (untouched by a run that failed) or
// the new one.  The names are taken as the shell's > takes them: symbolic
// links are written through (a dangling one makes its target), and a
// replaced file keeps its mode bits, and its owner and group where the
// runner may set them.  All of it is rank 0's, but for the writing.
#pragma once

#include <cstdint>
#include <string>

struct output_plan {
  std::string target;     // the output, its symbolic links followed
  std::string temporary;  // what the ranks write: beside the target, or the target
  // The target itself is written: a file the runner may write in a folder
  // where he may not create one.  A failure then leaves it partly written.
  bool in_place = false;
  int fd = -1;  // rank 0's hold on what the ranks write, until finished
  unsigned mode = 0;
};

// Checks the output's name and creates the temporary file beside it, with
// the owner and group of the output it replaces where the runner may set
// them, and with room for all `bytes` bytes where the file system can
// reserve them (so that a full disk shows here, before anything is
// written).  Until finish_output or discard_output, SIGINT and SIGTERM
// remove the temporary file before they end the process.  False with
// *error set: "Cannot open NAME: REASON\n", or "Cannot write NAME: wrote 0
// of BYTES bytes (REASON).\n" when there is no room.
bool prepare_output(const char *name, int64_t bytes, output_plan *plan, std::string *error);

// Gives the temporary file the mode of the output it replaces (after the
// writes, which would clear its set-ID bits) and renames it over the
// target; an output written in place is cut to `bytes`.  False with
// *error set (the temporary file is then removed).
bool finish_output(output_plan &plan, const char *name, int64_t bytes, std::string *error);

// Removes the temporary file of a run that failed.
void discard_output(output_plan &plan);

// Whether two names reach the same file: the same device and inode when
// both exist, else the same path once resolved (for files yet to be
// made).  Symbolic links are followed first, dangling ones included.
bool same_file(const char *a, const char *b);
