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

// The header part of read_bin_array, for readers that take the elements
// another way (each process of a parallel program its own part of a
// file): reads version, rank, type and dimensions with the same checks
// and messages, including the overflow and negative-size refusals of the
// element count.  Returns read_ok with shape, *count (elements) and *bytes
// (their bytes, >= 0) filled in, read_malformed otherwise.
read_status read_bin_header(FILE *in, const primtype_info *type, int8_t rank, int64_t *shape,
                            int64_t *count, int64_t *bytes, std::string *error);
// The reader's messages for the element part: an element buffer of
// `bytes` bytes that the heap refused, and `got` whole elements where the
// header promised `count`.
std::string bin_no_memory_message(int64_t bytes);
std::string bin_short_elements_message(int64_t count, int64_t got);

// The header part of write_bin_array: "b", version, rank, type,
// dimensions.  Returns 0, or -1 with errno set when an output call failed.
int write_bin_header(FILE *out, const primtype_info *type, const int64_t *shape, int8_t rank);

// Writes one value.  Returns 0, or -1 with errno set when an output call
// failed; nothing more is written after the failure.  Bytes still in the
// stream's buffer are the caller's to flush (and to check).
int write_bin_array(FILE *out, const primtype_info *type, const void *data, const int64_t *shape,
                    int8_t rank);
