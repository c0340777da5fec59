// The binary value format: "b", version 2, rank, type name, dimensions,
// raw little-endian elements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "values/primtypes.h"

// Reads the rest of a binary value (the "b" marker already consumed).
// Returns 0 with *data (free() it) and shape filled in, or 1 with the
// complete message for the first field that fails in *error (starting
// "binary-input: " and ending in "\n"); nothing is kept then.
int read_bin_array(FILE *in, const primtype_info *type, int rank, void **data, int64_t *shape,
                   std::string *error);

// Writes one value; output errors are not looked at.
void write_bin_array(FILE *out, const primtype_info *type, const void *data, const int64_t *shape,
                     int8_t rank);
