// Internal runtime of libzorvik: context layout, lock, memory blocks and
// array handle records.  Used by runtime/ and transforms/ only; hosts and
// the command line see runtime/zorvik.h.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/zorvik.h"
#include "runtime/zrt_assert.h"


struct zorvik_context_config {
  int32_t debug_switch;
};

struct zorvik_context {
  int32_t log_allocations;
  int32_t debug_switch;  // second copy of the switch; nothing reads it
  int32_t profiling_on;
  pthread_mutex_t mutex;
  char *pending_error;  // malloc'd; handed out by zorvik_context_get_error
  int64_t peak_bytes;
  int64_t current_bytes;
};

// A block variable.  Copied by value; every copy that refers to one memory
// shares its count cell.  Empty when count_cell is null.
struct memblock {
  int32_t *count_cell;
  unsigned char *data;
  int64_t size;
  const char *tag;  // static text, never copied or released
};

struct zorvik_f64_2d {
  memblock mem;
  int64_t shape[2];
};

struct zorvik_f64_3d {
  memblock mem;
  int64_t shape[3];
};

struct zorvik_opaque_arr_c_2d {
  zorvik_f64_2d *v0;  // real parts
  zorvik_f64_2d *v1;  // imaginary parts, same shape
};

void create_lock(zorvik_context *ctx);
void lock_lock(zorvik_context *ctx);
void lock_unlock(zorvik_context *ctx);

// The memory-block operations are called with the context lock held and
// take no lock themselves.  Each returns 0 on success.  memblock_alloc
// returns non-zero when the heap cannot supply the memory, leaving the
// variable and the accounting as they were and a message in
// ctx->pending_error; a negative size ends the program.
int memblock_alloc(zorvik_context *ctx, memblock *block, int64_t size, const char *tag);
int memblock_unref(zorvik_context *ctx, memblock *block, const char *tag);
int memblock_share(zorvik_context *ctx, memblock *dst, const memblock *src, const char *tag);

// Replaces ctx->pending_error with the printf-formatted text.  The caller
// holds the lock (or owns the context exclusively).
__attribute__((format(printf, 2, 3))) void zrt_set_error(zorvik_context *ctx, const char *fmt, ...);
