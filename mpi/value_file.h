// A rank-3 f64 value in the binary format, in a file that every rank reads
// and writes its own rows of through MPI-IO: the slabs of zorvik_mpi.h,
// rows `first` .. `first + count - 1` of every matrix.
//
// Every call here is local to its rank: each rank opens the file on
// MPI_COMM_SELF and reads or writes with independent calls at explicit
// offsets.  A collective read or write of this MPI does not return on the
// other ranks when one rank's part fails, so a failure must stay on the
// rank that had it until the program's next agreement (zorvik-mpi agrees
// after every step that can fail on some ranks only).
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>

// MPI_File_open of this rank alone.  Returns MPI_SUCCESS, or the code of
// the failure with *file MPI_FILE_NULL and *error set to "Cannot open
// SHOWN: REASON\n", the reason in the system's words where it can tell.
int open_value_file(const char *name, const char *shown, int amode, MPI_File *file,
                    std::string *error);

// Where a value's elements are and what its header says.
struct value_header {
  int64_t shape[3] = {0, 0, 0};
  int64_t elements = 0;
  MPI_Offset data_at = 0;  // file offset of the first element
};

// Rank 0 reads the header as the command line's binary reader does: blanks
// before the marker are skipped, the fields are checked with the reader's
// rules and messages, and a file shorter than its header promises is the
// reader's short-elements failure; bytes after the last element are left
// alone.  The result is broadcast.  Collective over comm (every rank has
// its file open).  Returns true with *header set on every rank; false on
// every rank with the message in *error on rank 0 (empty on the others).
bool read_value_header(MPI_Comm comm, MPI_File file, const char *name, value_header *header,
                       std::string *error);

// One rank's part of a read or a write: the bytes it moved and the bytes
// it had to, and why it stopped short when it did.
struct transfer {
  int64_t done = 0;
  int64_t wanted = 0;
  int code = MPI_SUCCESS;  // a failed MPI call's code
  int error = 0;           // the system's errno for the failure, 0 when not known
  bool failed() const { return done != wanted || code != MPI_SUCCESS || error != 0; }
  // Why, in words: the system's text, else MPI's; empty for a plain short
  // count.
  std::string reason() const;
};

// The rows [first, first + count) of every matrix of a value of this
// shape, whose elements start at `data_at`, from the file into `rows`
// ([d0][count][d2] doubles) or from `rows` to the file.  Local; adds to *t.
void read_value_rows(MPI_File file, MPI_Offset data_at, const int64_t *shape, int64_t first,
                     int64_t count, double *rows, transfer *t);
void write_value_rows(MPI_File file, MPI_Offset data_at, const int64_t *shape, int64_t first,
                      int64_t count, const double *rows, transfer *t);

// The header of a value of this shape in the binary format, as the command
// line's writer makes it; empty when it cannot be made (no memory).
std::string value_header_bytes(const int64_t *shape);

// The bytes at `at` (the header) through the file's own view.  Local; adds
// to *t.
void write_bytes(MPI_File file, MPI_Offset at, const std::string &bytes, transfer *t);
