// Pending error texts, one per thread of each context.
//
// A failing call leaves its text for the thread that made it, so that
// threads sharing a context each take their own message and a thread
// that did not fail takes none.  A context keeps a list of slots, one for
// each thread with a text waiting, guarded by a mutex of its own (a leaf:
// taken inside the context's lock or alone, never the other way round),
// so that taking a text never waits for another thread's computation.
//
// A thread is known by a token, allocated at its first failure and kept
// in a thread-specific key.  The token counts its references (the
// thread's own and one per slot naming it); when the thread ends, the
// key's destructor marks it ended, and each context drops the slots of
// ended threads the next time it stores or hands out a text.  A context
// therefore holds at most one text per living thread, plus those of
// threads that ended since its last error call, and gives back all of
// them when it is freed; a thread that ends gives back its token once no
// context names it.  Key and token need no thread_local storage, whose
// first use in a thread of a host that loaded the library later takes
// memory that the C library cannot refuse without aborting.
//
// Reporting must not fail for want of memory: the text is formatted on
// the stack first, and when the heap refuses its copy or its slot, the
// context's spare text and spare slot, taken when the context was made,
// hold it instead (a text longer than the spare is cut).  A thread that
// cannot get a token is known by its thread id alone.  The spares are
// taken again when a text is handed out.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "zrt.h"

namespace {

struct thread_token {
  std::atomic<int32_t> refs;
  std::atomic<bool> ended;
};

void drop_token(thread_token *t) {
  if (t != nullptr && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(t);
}

void thread_ended(void *p) {
  auto *t = static_cast<thread_token *>(p);
  t->ended.store(true, std::memory_order_release);
  drop_token(t);
}

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t token_key;
bool key_made = false;

// The library is linked -z nodelete, so the destructor stays mapped for
// as long as a thread may run it.
void make_key() { key_made = pthread_key_create(&token_key, thread_ended) == 0; }

// The calling thread's token, made when `create` is set and there is none
// yet; null when there is none or it cannot be made.
thread_token *own_token(bool create) {
  pthread_once(&key_once, make_key);
  if (!key_made) return nullptr;
  auto *t = static_cast<thread_token *>(pthread_getspecific(token_key));
  if (t != nullptr || !create) return t;
  t = static_cast<thread_token *>(zrt_malloc(sizeof(thread_token)));
  if (t == nullptr) return nullptr;
  t->refs.store(1, std::memory_order_relaxed);
  t->ended.store(false, std::memory_order_relaxed);
  if (pthread_setspecific(token_key, t) != 0) {
    std::free(t);
    return nullptr;
  }
  return t;
}

}  // namespace

struct zrt_error_slot {
  zrt_error_slot *next;
  thread_token *owner;  // holds a reference; null: the thread had no token
  pthread_t thread;
  char *text;
};

namespace {

bool is_own(const zrt_error_slot *s, const thread_token *me, pthread_t self) {
  if (s->owner != nullptr) return s->owner == me;
  return pthread_equal(s->thread, self) != 0;
}

void free_slot(zrt_error_slot *s) {
  std::free(s->text);
  drop_token(s->owner);
  std::free(s);
}

// Drops the slots of threads that have ended.  Their texts can no longer
// be taken by anyone.
void drop_ended(zrt_error_texts *e) {
  for (zrt_error_slot **p = &e->slots; *p != nullptr;) {
    zrt_error_slot *s = *p;
    if (s->owner != nullptr && s->owner->ended.load(std::memory_order_acquire)) {
      *p = s->next;
      free_slot(s);
    } else {
      p = &s->next;
    }
  }
}

zrt_error_slot **find_own(zrt_error_texts *e, const thread_token *me, pthread_t self) {
  zrt_error_slot **p = &e->slots;
  while (*p != nullptr && !is_own(*p, me, self)) p = &(*p)->next;
  return p;
}

}  // namespace

void zrt_errors_lock(zrt_error_texts *e) {
  int r = pthread_mutex_lock(&e->lock);
  ZRT_ASSERT(r == 0);
}

void zrt_errors_unlock(zrt_error_texts *e) {
  int r = pthread_mutex_unlock(&e->lock);
  ZRT_ASSERT(r == 0);
}

// Called with the lock held.  The other threads' tokens are never marked
// ended in the child, and a new thread may get the id of one of them.
void zrt_errors_keep_own(zrt_error_texts *e) {
  const thread_token *me = own_token(false);
  const pthread_t self = pthread_self();
  for (zrt_error_slot **p = &e->slots; *p != nullptr;) {
    zrt_error_slot *s = *p;
    if (!is_own(s, me, self)) {
      *p = s->next;
      free_slot(s);
    } else {
      p = &s->next;
    }
  }
}

bool zrt_errors_init(zrt_error_texts *e) {
  e->slots = nullptr;
  e->spare_slot = static_cast<zrt_error_slot *>(zrt_malloc(sizeof(zrt_error_slot)));
  e->spare_text = static_cast<char *>(zrt_malloc(zrt_spare_text_bytes));
  if (e->spare_slot == nullptr || e->spare_text == nullptr) {
    std::free(e->spare_slot);
    std::free(e->spare_text);
    return false;
  }
  int r = pthread_mutex_init(&e->lock, nullptr);
  ZRT_ASSERT(r == 0);
  return true;
}

void zrt_errors_release(zrt_error_texts *e) {
  while (e->slots != nullptr) {
    zrt_error_slot *s = e->slots;
    e->slots = s->next;
    free_slot(s);
  }
  std::free(e->spare_slot);
  std::free(e->spare_text);
  pthread_mutex_destroy(&e->lock);
}

void zrt_set_error(zorvik_context *ctx, const char *fmt, ...) {
  // On the stack first: nothing below may be lost to a refused request.
  char local[zrt_spare_text_bytes];
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(local, sizeof local, fmt, args);
  va_end(args);
  char *text = nullptr;
  if (length >= 0) {
    text = static_cast<char *>(zrt_malloc(static_cast<size_t>(length) + 1));
    if (text != nullptr) std::vsnprintf(text, static_cast<size_t>(length) + 1, fmt, again);
  }
  va_end(again);
  if (length < 0) return;  // no conversion of ours fails; nothing to report then

  thread_token *me = own_token(true);
  const pthread_t self = pthread_self();
  zrt_error_texts *e = &ctx->errors;
  zrt_errors_lock(e);
  drop_ended(e);
  const bool spare = text == nullptr && e->spare_text != nullptr;
  if (spare) {
    std::swap(text, e->spare_text);
    std::memcpy(text, local, sizeof local);  // vsnprintf ended it within the spare
    if (static_cast<size_t>(length) >= sizeof local) text[sizeof local - 2] = '\n';
  }
  zrt_error_slot **place = find_own(e, me, self);
  zrt_error_slot *slot = *place;
  if (text != nullptr && slot == nullptr) {
    slot = static_cast<zrt_error_slot *>(zrt_malloc(sizeof(zrt_error_slot)));
    if (slot == nullptr) std::swap(slot, e->spare_slot);
    if (slot != nullptr) {
      slot->next = nullptr;
      slot->owner = me;
      if (me != nullptr) me->refs.fetch_add(1, std::memory_order_relaxed);
      slot->thread = self;
      slot->text = nullptr;
      *place = slot;
    }
  }
  if (slot != nullptr && text != nullptr) {
    // The last failure's text replaces an earlier one not taken.
    std::free(slot->text);
    slot->text = text;
  } else if (spare) {
    e->spare_text = text;
  } else {
    // Without a text, an earlier one not taken stays; without a slot,
    // nothing can hold this one.
    std::free(text);
  }
  zrt_errors_unlock(e);
}

void zrt_null_argument(zorvik_context *ctx, const char *function, const char *argument) {
  if (ctx != nullptr) zrt_set_error(ctx, "%s: %s is null.\n", function, argument);
}

void zrt_record_refused(zorvik_context *ctx, size_t bytes, const char *record) {
  zrt_set_error(ctx, "Cannot allocate %zu bytes for a %s record: out of memory.\n", bytes, record);
}

int32_t zrt_error_slots(zorvik_context *ctx) {
  zrt_error_texts *e = &ctx->errors;
  zrt_errors_lock(e);
  int32_t n = 0;
  for (const zrt_error_slot *s = e->slots; s != nullptr; s = s->next) ++n;
  zrt_errors_unlock(e);
  return n;
}

extern "C" ZORVIK_API char *zorvik_context_get_error(zorvik_context *ctx) noexcept {
  if (ctx == nullptr) return nullptr;
  // A thread without a token may still have a slot under its thread id.
  thread_token *me = own_token(false);
  zrt_error_texts *e = &ctx->errors;
  zrt_errors_lock(e);
  drop_ended(e);
  zrt_error_slot **place = find_own(e, me, pthread_self());
  zrt_error_slot *slot = *place;
  char *text = nullptr;
  if (slot != nullptr) {
    *place = slot->next;
    text = slot->text;
    slot->text = nullptr;
    drop_token(slot->owner);
    slot->owner = nullptr;
    if (e->spare_slot == nullptr)
      e->spare_slot = slot;
    else
      std::free(slot);
    // A spare spent on an earlier failure is taken again now; the heap
    // may still refuse, and the next failure then does without it.
    if (e->spare_text == nullptr)
      e->spare_text = static_cast<char *>(zrt_malloc(zrt_spare_text_bytes));
  }
  zrt_errors_unlock(e);
  return text;
}
