// The binary value format: "b", version 2, rank, type name, dimensions,
// raw little-endian elements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "values/primtypes.h"
#include "values/read_status.h"

// Reads the rest of a binary value (the "b" marker already consumed).
// Returns read_ok with *data (free() it) and shape filled in.  Otherwise
// the message names the first field that fails (it starts
// "binary-input: "), and the status is read_no_memory when the heap
// refused the element buffer, read_malformed for everything else.
read_status read_bin_array(FILE *in, const primtype_info *type, int8_t rank, void **data,
                           int64_t *shape, std::string *error);

// Writes one value.  Returns 0, or -1 with errno set when an output call
// failed; nothing more is written after the failure.  Bytes still in the
// stream's buffer are the caller's to flush (and to check).
int write_bin_array(FILE *out, const primtype_info *type, const void *data, const int64_t *shape,
                    int8_t rank);
