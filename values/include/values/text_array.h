// The text form of arrays: nested brackets or empty([d1]...[dr-1]type).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "values/primtypes.h"
#include "values/read_status.h"

// Reads one array of the given rank (>= 1) from in, stopping right after
// its last token.  On success *data holds shape[0]*...*shape[rank-1]
// elements (null for the empty form) that the caller frees with free().
// A value that is not acceptable gives read_malformed and the message
// "Cannot read input #0 of type [][][]f64 (errno: ...).\n" (one "[]" per
// dimension, the type's name, and the text of errno as the reading left
// it: an element out of range shows as ERANGE); the value is named input
// #0, the one argument of an entry point.  A buffer that cannot grow gives
// read_no_memory with its own message.
read_status read_str_array(FILE *in, const primtype_info *type, int8_t rank, void **data,
                           int64_t *shape, std::string *error);

// Writes the text form of an array of any rank (0 prints a bare literal).
// Returns 0, or -1 with errno set when an output call failed; nothing more
// is written after the failure.  Text still in the stream's buffer is the
// caller's to flush (and to check).
int write_str_array(FILE *out, const primtype_info *type, const void *data, const int64_t *shape,
                    int8_t rank);
