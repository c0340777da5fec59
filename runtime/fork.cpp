// fork() in a process that uses contexts.  The child has only the thread
// that forked: a context lock or error-text lock held by another thread
// would stay held there for ever, and the context's workers are not
// there to be woken or joined.  So every live context is on one list, and
// the fork handlers take each context's locks before the fork (waiting
// for the calls in progress to end), release them on both sides after it,
// and in the child forget the workers, whose records are only memory
// there: the next call that wants them starts new ones.
//
// Order of the locks: the list's, then each context's mutex, then its
// error texts' lock.  Nothing else takes the list's lock with a context
// lock held: only zorvik_context_new and zorvik_context_free take it, and
// neither runs inside a call.
#include <pthread.h>

#include "zrt.h"

namespace {

pthread_mutex_t live_lock = PTHREAD_MUTEX_INITIALIZER;
zorvik_context *live_first = nullptr;  // guarded by live_lock
// Not live_lock: the C library holds its own lock of the handlers while
// it runs them before a fork, and pthread_atfork waits for that lock.
pthread_mutex_t register_lock = PTHREAD_MUTEX_INITIALIZER;
bool handlers_registered = false;  // guarded by register_lock

void list_lock() {
  int r = pthread_mutex_lock(&live_lock);
  ZRT_ASSERT(r == 0);
}

void list_unlock() {
  int r = pthread_mutex_unlock(&live_lock);
  ZRT_ASSERT(r == 0);
}

void before_fork() {
  list_lock();
  for (zorvik_context *ctx = live_first; ctx != nullptr; ctx = ctx->live_next) {
    lock_lock(ctx);
    zrt_errors_lock(&ctx->errors);
  }
}

void after_fork_in_parent() {
  for (zorvik_context *ctx = live_first; ctx != nullptr; ctx = ctx->live_next) {
    zrt_errors_unlock(&ctx->errors);
    lock_unlock(ctx);
  }
  list_unlock();
}

// The forking thread holds every lock taken above, and in the child it is
// the thread that releases them.
void after_fork_in_child() {
  for (zorvik_context *ctx = live_first; ctx != nullptr; ctx = ctx->live_next) {
    zrt_workers_forget(ctx);
    zrt_errors_keep_own(&ctx->errors);
    zrt_errors_unlock(&ctx->errors);
    lock_unlock(ctx);
  }
  list_unlock();
}

}  // namespace

bool zrt_live_add(zorvik_context *ctx) {
  // Registered with the first context rather than at load time, so that a
  // refusal fails zorvik_context_new instead of passing unseen.
  int r = pthread_mutex_lock(&register_lock);
  ZRT_ASSERT(r == 0);
  if (!handlers_registered)
    handlers_registered =
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  const bool registered = handlers_registered;
  r = pthread_mutex_unlock(&register_lock);
  ZRT_ASSERT(r == 0);
  if (!registered) return false;

  list_lock();
  ctx->live_prev = nullptr;
  ctx->live_next = live_first;
  if (live_first != nullptr) live_first->live_prev = ctx;
  live_first = ctx;
  list_unlock();
  return true;
}

void zrt_live_remove(zorvik_context *ctx) {
  list_lock();
  if (ctx->live_prev != nullptr)
    ctx->live_prev->live_next = ctx->live_next;
  else
    live_first = ctx->live_next;
  if (ctx->live_next != nullptr) ctx->live_next->live_prev = ctx->live_prev;
  list_unlock();
}
