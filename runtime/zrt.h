// Internal runtime of libzorvik: context layout, lock, memory blocks and
// array handle records.  Used by runtime/ and transforms/ only; hosts and
// the command line see runtime/include/zorvik.h.
#pragma once

#include <pthread.h>
#include <zorvik.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "zrt_assert.h"

struct zorvik_context_config {
  int32_t debug_switch;
  int32_t twiddles;     // ZORVIK_TWIDDLES_LIBM or ZORVIK_TWIDDLES_EXACT
  int32_t num_threads;  // >= 1, or 0: every CPU the process may run on
  int32_t kernel;       // a kernel of transforms/kernels.h, or -1: as zorvik_context_new decides
};

// Every heap request of the library: malloc and posix_memalign behind the
// test hook.  Null when the heap (or the hook) refuses; a request for 0
// bytes takes 1.  What they return goes back with free().
void *zrt_malloc(size_t bytes);
void *zrt_memalign(size_t alignment, size_t bytes);

// Test hooks, hidden like every internal name.  zrt_fail_heap_after:
// when n >= 0, the next n heap requests go through and the one after is
// refused; the hook then switches itself off (-1), or, with
// zrt_fail_heap_stays set, refuses every later request too until a test
// sets it to -1: a heap exhausted from that request on.
// zrt_fail_alloc_after: the same for memory blocks (memblock_alloc), by
// block rather than by request, whether the memory would come from the
// heap or from the cache; it always switches itself off.  -1, the
// default, is off.
extern std::atomic<int64_t> zrt_fail_heap_after;
extern std::atomic<bool> zrt_fail_heap_stays;
extern int64_t zrt_fail_alloc_after;

// The pending error texts of a context, one per thread (runtime/errors.cpp).
struct zrt_error_slot;
struct zrt_error_texts {
  pthread_mutex_t lock;  // a leaf: taken inside the context's mutex or alone
  zrt_error_slot *slots;
  // Kept for a failure whose own text or slot the heap refuses.
  zrt_error_slot *spare_slot;
  char *spare_text;  // zrt_spare_text_bytes
};
constexpr size_t zrt_spare_text_bytes = 256;

// Threads a computation may use, the calling thread included; a larger
// setting counts as this many.
constexpr int zrt_most_threads = 256;

// Working memory of one participant of a pass, outside the accounting.
struct zrt_scratch_slot {
  void *data;
  int64_t bytes;
};

// The context's worker threads (runtime/workers.cpp).
struct zrt_workers;

// Memory of a released block, kept for the next allocation of that size;
// `tag` is the tag the block was allocated under.  Its count cell comes
// with it (null if it had none), so that a block made from the cache
// takes no heap request.
struct memblock_cached {
  unsigned char *data;
  int64_t size;
  const char *tag;
  int32_t *count_cell;
};
constexpr int memblock_cache_slots = 64;

struct zorvik_context {
  int32_t log_allocations;
  int32_t debug_switch;  // second copy of the switch; nothing reads it
  int32_t profiling_on;  // nothing sets it; zorvik_debugging_report reads it
  pthread_mutex_t mutex;
  zrt_error_texts errors;
  int64_t peak_bytes;
  int64_t current_bytes;
  // Released memory kept for reuse, oldest first, in slots 0 ..
  // cache_end - 1; never in the figures above.  cache_bytes +
  // current_bytes never exceeds peak_bytes.  Memory taken from the cache
  // leaves a hole (null data, size -1) instead of moving the newer
  // entries down, and the holes go when the slots run out: a call takes
  // its blocks in the order it released them, oldest first, and moving
  // the rest down each time cost 1-3% of a 64x64 fouriertest.
  memblock_cached cache[memblock_cache_slots];
  int32_t cache_count;  // entries, holes not counted
  int32_t cache_end;
  int64_t cache_bytes;
  // Working memory of the transforms beyond their blocks, one piece per
  // participant of a pass (0: the calling thread), kept from call to
  // call; see zrt_scratch.
  zrt_scratch_slot scratch[zrt_most_threads];
  // The bytes of all of them, kept as they change: every pass asks, and
  // summing the slots each time cost 2-3% of a 64x64 fouriertest.
  int64_t scratch_bytes;
  int32_t twiddles;  // the configuration's source, copied at creation
  // The twiddle table kept from call to call: one malloc'd record of
  // twiddle_cache_bytes bytes whose layout transforms/twiddles.cpp owns;
  // null until needed.
  void *twiddle_cache;
  int64_t twiddle_cache_bytes;
  // The plans of the discrete Fourier transforms kept from call to call,
  // whose layout transforms/dft_plan.cpp owns; null until needed.  The
  // runtime cannot call into the transforms, so the cache brings the
  // function that releases it.
  void *dft_plans;
  void (*dft_plans_free)(void *plans);
  int64_t dft_plans_bytes;
  int32_t threads;       // threads a computation may use, the caller's included, >= 1
  zrt_workers *workers;  // null until a computation first asks for more than one
  int32_t kernel;        // the kernel its passes run on (transforms/kernels.h), chosen at creation
  // The list of live contexts that fork() goes through (runtime/fork.cpp).
  zorvik_context *live_prev;
  zorvik_context *live_next;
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

// Bytes of a row-major f64 array of the given extents: 8 times their
// product, exact in int64.  False when the exact value does not fit; a
// zero extent gives 0 whatever the others are.
inline bool byte_count(std::span<const int64_t> dims, int64_t *bytes) {
  for (int64_t d : dims)
    if (d == 0) {
      *bytes = 0;
      return true;
    }
  int64_t n = 8;
  for (int64_t d : dims)
    if (__builtin_mul_overflow(n, d, &n)) return false;
  *bytes = n;
  return true;
}
inline bool byte_count(std::initializer_list<int64_t> dims, int64_t *bytes) {
  return byte_count(std::span(dims.begin(), dims.size()), bytes);
}

// A new context made from cfg (not null) whose passes run on `kernel`:
// zorvik_context_new, which chooses the kernel (transforms/kernels.cpp),
// without the choice.  Null when the memory, the error texts or the fork
// handlers cannot be had.
zorvik_context *zrt_context_new(const zorvik_context_config *cfg, int32_t kernel);

void create_lock(zorvik_context *ctx);
void lock_lock(zorvik_context *ctx);
void lock_unlock(zorvik_context *ctx);

// The memory-block operations are called with the context lock held and
// take no lock themselves.  Each returns 0 on success.  memblock_alloc
// returns non-zero for a negative size or when the heap cannot supply the
// memory or its count cell, leaving the variable and the accounting as
// they were and a message for the calling thread.
int memblock_alloc(zorvik_context *ctx, memblock *block, int64_t size, const char *tag);
int memblock_unref(zorvik_context *ctx, memblock *block, const char *tag);
int memblock_share(zorvik_context *ctx, memblock *dst, const memblock *src, const char *tag);

// The context's cache of released memory, its scratch, its twiddle cache
// and its DFT plans start empty
// (zrt_memory_init, in zorvik_context_new) and go back to the heap in
// zorvik_context_free (zrt_memory_release).
void zrt_memory_init(zorvik_context *ctx);
void zrt_memory_release(zorvik_context *ctx);

// At least `bytes` bytes of 64-byte aligned working memory outside the
// accounting for participant p (0 <= p < zrt_most_threads) of a pass,
// valid until the next request for p; its contents are not kept.  It
// grows to the largest request and stays with the context.  Null when the
// heap refuses (the old memory is still held then).
void *zrt_scratch(zorvik_context *ctx, int participant, int64_t bytes);
// Bytes of participant p's scratch now, and of all the working memory the
// context keeps outside the accounting for the transforms: every
// participant's scratch, the twiddle table and the DFT plans.
int64_t zrt_scratch_bytes(const zorvik_context *ctx, int participant);
int64_t zrt_scratch_held(const zorvik_context *ctx);

// A part of a job run by zrt_parallel: `participant` is 0 on the calling
// thread and distinct for every thread of the job (its scratch slot).
using zrt_task = void (*)(void *arg, int64_t part, int participant);

// Runs task(arg, part, ...) for every part in [0, parts) on up to
// `participants` threads (at most ctx->threads; the transforms decide how
// many, transforms/radix2_schedule.cpp): the caller's and the context's
// workers, started at the first job that needs them.
// Participant k takes the k-th of `participants` equal runs of consecutive
// parts, one part at a time in increasing order, and then helps with the
// parts left of the other runs; returns when all are done, with the number of threads that took
// part.  A worker that cannot be started is no error: the job runs on the
// threads that exist.  Called with the context lock held.
int zrt_parallel(zorvik_context *ctx, int participants, int64_t parts, zrt_task task, void *arg);
// Test hook: when n >= 0, the next n worker starts go through and the one
// after is refused as if the system had refused the thread; the hook then
// switches itself off (-1, the default).
extern std::atomic<int> zrt_fail_thread_start_after;
// Worker threads running now (0 before the first threaded job).
int zrt_workers_started(const zorvik_context *ctx);
// Ends and joins the workers (zorvik_context_free).
void zrt_workers_stop(zorvik_context *ctx);
// In the child of a fork(), where the workers' threads do not exist:
// drops their record without waking or joining them, so that the next job
// that wants workers starts new ones.
void zrt_workers_forget(zorvik_context *ctx);
// CPUs this process may run on (sched_getaffinity), at least 1.
int zrt_available_cpus();

// The error texts of a new context: its spares taken (false, holding
// nothing, when the heap refuses them) and its lock made.  Released with
// the context.
bool zrt_errors_init(zrt_error_texts *e);
void zrt_errors_release(zrt_error_texts *e);

// Leaves the printf-formatted text for the calling thread, replacing one
// it has not taken; zorvik_context_get_error hands it out on that thread
// alone.  Call it on the thread that made the failing library call (not
// on a helper thread working for it).  Takes the texts' own lock, so the
// context lock may be held or not.
__attribute__((format(printf, 2, 3))) void zrt_set_error(zorvik_context *ctx, const char *fmt, ...);

// The messages of a null argument ("FUNCTION: ARGUMENT is null.", none
// without a context) and of a record the heap refused.
void zrt_null_argument(zorvik_context *ctx, const char *function, const char *argument);
void zrt_record_refused(zorvik_context *ctx, size_t bytes, const char *record);

// Texts the context holds for threads, taken or not yet dropped (tests).
int32_t zrt_error_slots(zorvik_context *ctx);

// The error texts' own lock, for the fork handlers; and, in the child of
// a fork, dropping the texts of every thread but the calling one, which
// no thread of the child can take.
void zrt_errors_lock(zrt_error_texts *e);
void zrt_errors_unlock(zrt_error_texts *e);
void zrt_errors_keep_own(zrt_error_texts *e);

// fork(): a live context is on a list whose fork handlers take its locks
// before the fork and release them after it (runtime/fork.cpp).  Added
// last in zorvik_context_new, once the context is complete; false, adding
// nothing, when the handlers cannot be registered.  Removed first in
// zorvik_context_free.
bool zrt_live_add(zorvik_context *ctx);
void zrt_live_remove(zorvik_context *ctx);
