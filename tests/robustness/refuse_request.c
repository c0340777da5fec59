/* A heap that refuses one request, preloaded into the real executable
 * (LD_PRELOAD) so that every heap request of the process counts: the
 * program's own, the library's, and those the C and C++ libraries make
 * for them (stdio buffers, formatted output, exceptions).
 *
 * REFUSE_REQUEST=n refuses request n (counted from 0) as an exhausted
 * heap would, and only that one; unset, nothing is refused.
 * REFUSE_REPORT=FILE receives one line "refused N BYTES OBJECT" for the
 * refusal, naming the object (executable or shared library) that made
 * the request, and at exit a line "requests COUNT".
 *
 * Every allocating entry of the C library is replaced; the memory itself
 * comes from the C library's own allocator (__libc_*), so frees need no
 * replacement. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static long requests = 0;
static long refused_request = -1;
static int report = -1;
static int started = 0;

static void start(void) {
  started = 1;
  /* getenv and open take no heap memory. */
  const char *n = getenv("REFUSE_REQUEST");
  if (n != NULL) refused_request = strtol(n, NULL, 10);
  const char *file = getenv("REFUSE_REPORT");
  if (file != NULL) report = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
}

static void say(const char *line, int length) {
  if (report >= 0 && length > 0 && write(report, line, (size_t)length) < 0) {
    /* Nothing to be done: the test then misses the line and fails. */
  }
}

/* Non-zero when this request is the one to refuse; caller is the return
 * address of the allocating call. */
static int refuse(size_t size, const void *caller) {
  if (!started) start();
  if (requests++ != refused_request) return 0;
  Dl_info info;
  const char *object = dladdr(caller, &info) != 0 && info.dli_fname != NULL ? info.dli_fname : "?";
  char line[600];
  say(line, snprintf(line, sizeof line, "refused %ld %zu %s\n", requests - 1, size, object));
  errno = ENOMEM;
  return 1;
}

#define CALLER __builtin_return_address(0)

void *malloc(size_t size) { return refuse(size, CALLER) ? NULL : __libc_malloc(size); }

void *calloc(size_t count, size_t size) {
  return refuse(count * size, CALLER) ? NULL : __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) {
  return refuse(size, CALLER) ? NULL : __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size) {
  return refuse(size, CALLER) ? NULL : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
  return refuse(size, CALLER) ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
  if (refuse(size, CALLER)) return ENOMEM;
  void *p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

__attribute__((destructor)) static void finish(void) {
  char line[64];
  say(line, snprintf(line, sizeof line, "requests %ld\n", requests));
}
