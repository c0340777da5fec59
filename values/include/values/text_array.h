// The text form of arrays: nested brackets or empty([d1]...[dr-1]type).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "values/primtypes.h"

enum read_status : int {
  read_ok = 0,
  read_malformed = 1,  // the input is not a value of this type and rank
  read_no_memory = 2,  // the element buffer could not grow; *error says so
};

// Reads one array of the given rank (>= 1) from in, stopping right after
// its last token.  On success *data holds shape[0]*...*shape[rank-1]
// elements (null for the empty form) that the caller frees with free().
// On failure nothing is kept; *error is set only for read_no_memory.
int read_str_array(FILE *in, const primtype_info *type, int rank, void **data, int64_t *shape,
                   std::string *error);

// Writes the text form of an array of any rank (0 prints a bare literal).
// Returns 0.
int write_str_array(FILE *out, const primtype_info *type, const void *data, const int64_t *shape,
                    int8_t rank);
