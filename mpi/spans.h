// MPI datatypes for runs of doubles at any 64-bit offset and of any length:
// MPI counts, block lengths and displacement arguments are int, so a slab
// past 2^31 elements must be described by a type, never by a count.
#pragma once

#include <mpi.h>

#include <cstdint>

// A run of `length` doubles starting `offset` doubles into a buffer.
struct double_span {
  int64_t offset;
  int64_t length;
};

// A committed datatype of the non-empty spans, in order, with
// displacements from the buffer's start, so that one element of it
// (count 1, displacement 0) moves them all.  Returns MPI_SUCCESS, or an
// MPI error code (MPI_ERR_NO_MEM when the description cannot be
// allocated) with *type left as MPI_DATATYPE_NULL.  Free it with
// MPI_Type_free.
int make_spans_type(const double_span *spans, int64_t count, MPI_Datatype *type);

// The text of an MPI error code, for messages.
const char *mpi_error_text(int code, char (&text)[MPI_MAX_ERROR_STRING]);
