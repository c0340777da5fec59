// A rank-3 f64 value in the binary format, in a file that every rank of a
// communicator reads and writes its own rows of through MPI-IO: the slabs
// of zorvik_mpi.h, rows `first` .. `first + count - 1` of every matrix.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>

// MPI_File_open on every rank of comm.  Returns MPI_SUCCESS, or the
// code of this rank's failure with *error set to "Cannot open NAME:
// REASON", the reason in the system's words where it can tell.
int open_value_file(MPI_Comm comm, const char *name, int amode, MPI_File *file, std::string *error);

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
// alone.  The result is broadcast.  Collective.  Returns true with *header
// set on every rank; false on every rank with the message in *error on
// rank 0 (empty on the others).
bool read_value_header(MPI_Comm comm, MPI_File file, const char *name, value_header *header,
                       std::string *error);

// The rows [first, first + count) of every matrix into `rows` ([d0][count]
// [d2] doubles).  Collective.  False with the MPI text in *error on a rank
// whose read failed.
bool read_value_rows(MPI_File file, const char *name, const value_header &header, int64_t first,
                     int64_t count, double *rows, std::string *error);

// Writes the header (rank 0) and every rank's rows of a value of this
// shape, and cuts the file to the value's length.  Collective.  False with
// the MPI text in *error on a rank whose write failed.
bool write_value(MPI_Comm comm, MPI_File file, const char *name, const int64_t *shape,
                 int64_t first, int64_t count, const double *rows, std::string *error);
