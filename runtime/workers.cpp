// The context's worker threads: started when a computation first asks for
// more than the calling thread, reused by every later one, joined by
// zorvik_context_free.  A job is a count of parts, split into one run of
// consecutive parts per participant; each takes its own run in order, one
// part at a time, and then helps with what is left of the others'.  The
// caller returns when every part is done.  Jobs run under the context
// lock, so one context has at most one job at a time.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <new>

#include "zrt.h"

namespace {

// How long a thread spins on a flag before it sleeps on it: the passes of
// one call follow each other within microseconds, and a sleeping thread
// takes tens of them to wake.  (A round is a pause instruction, some 30 ns
// on the machines measured, so this is about 0.6 ms.)
constexpr int spin_rounds = 20000;
// Rounds after which a spinning thread also yields its core now and then:
// one that waits this long (some 80 us) waits for a thread of the job that
// the system has descheduled, on a machine with more threads than cores,
// and that thread may be queued behind the spinning one on the same core.
constexpr int yield_after = spin_rounds / 8;
constexpr int yield_every = 256;  // rounds, a power of two

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeping and waking on a 32-bit flag, with the kernel's futex (not
// std::atomic::wait, whose shared state would be exported from the
// library).  The flag's value is the truth; the futex only parks.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
void futex_wait(const std::atomic<uint32_t> &flag, uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<const uint32_t *>(&flag), FUTEX_WAIT_PRIVATE, seen, nullptr,
          nullptr, 0);
}
void futex_wake_all(std::atomic<uint32_t> &flag) {
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(&flag), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

// Waits until `flag` no longer holds `seen`: a short spin, then a sleep.
uint32_t wait_for_change(const std::atomic<uint32_t> &flag, uint32_t seen) {
  for (int i = 0; i < spin_rounds; ++i) {
    const uint32_t now = flag.load(std::memory_order_acquire);
    if (now != seen) return now;
    relax();
    if (i >= yield_after && (i & (yield_every - 1)) == yield_every - 1) sched_yield();
  }
  for (;;) {
    futex_wait(flag, seen);
    const uint32_t now = flag.load(std::memory_order_acquire);
    if (now != seen) return now;
  }
}

}  // namespace

// A job is announced by one store to `signal`: a count bumped per job in
// the high bits, the job's number of participants (the caller's thread
// included) in the low ones, so that a worker that takes no part learns
// it from that one load.
constexpr uint32_t participant_bits = 9;  // zrt_most_threads fits
constexpr uint32_t participant_mask = (1u << participant_bits) - 1;
constexpr uint32_t stop_signal = participant_mask;  // in place of a count: end the thread
static_assert(zrt_most_threads < static_cast<int>(participant_mask));

struct zrt_workers {
  pthread_t threads[zrt_most_threads - 1];
  int started = 0;
  std::atomic<uint32_t> signal{0};
  // The job.  A worker reads these only between entering (`inside` up,
  // the signal still its job's) and leaving, and the caller writes them
  // only while no worker is inside, so a worker that wakes late, after
  // its job is done, finds no part left instead of half of the next job.
  int64_t parts = 0;
  zrt_task task = nullptr;
  void *arg = nullptr;
  // Participant k's run of parts, [next, end) of what is left of it.  Two
  // passes over the same matrix split alike give a thread the same rows
  // or tiles each time, so that they are still in its own cache; a
  // thread that is done with its run takes parts from the others', so one
  // held up elsewhere delays the job by a part, not by its whole run.
  struct alignas(64) share {
    std::atomic<int64_t> next{0};
    int64_t end = 0;
  };
  share shares[zrt_most_threads];
  uint32_t participants = 0;
  std::atomic<uint32_t> inside{0};
  // Parts finished; the caller returns when all are, without waiting for
  // workers that never woke in time (descheduled on a busy machine).
  std::atomic<uint32_t> done{0};
};

std::atomic<int> zrt_fail_thread_start_after{-1};

namespace {

// Takes parts of the current job until none is left: participant p's own
// run first, then the others' in turn.  The count of parts done goes up
// once per thread, not once per part, so the threads do not contend for
// it while they work.
void take_parts(zrt_workers *w, int participant) {
  const auto parts = static_cast<uint32_t>(w->parts);
  const uint32_t participants = w->participants;
  uint32_t took = 0;
  for (uint32_t i = 0; i < participants; ++i) {
    zrt_workers::share &s = w->shares[(static_cast<uint32_t>(participant) + i) % participants];
    for (int64_t part = s.next.fetch_add(1, std::memory_order_relaxed); part < s.end;
         part = s.next.fetch_add(1, std::memory_order_relaxed)) {
      w->task(w->arg, part, participant);
      ++took;
    }
  }
  if (took != 0 && w->done.fetch_add(took, std::memory_order_acq_rel) + took == parts)
    futex_wake_all(w->done);
}

struct worker_start {
  zrt_workers *w;
  int participant;
};

void *worker_main(void *arg) {
  zrt_workers *const w = static_cast<worker_start *>(arg)->w;
  const int participant = static_cast<worker_start *>(arg)->participant;
  delete static_cast<worker_start *>(arg);
  uint32_t seen = 0;
  for (;;) {
    const uint32_t now = wait_for_change(w->signal, seen);
    const uint32_t participants = now & participant_mask;
    if (participants == stop_signal) return nullptr;
    if (static_cast<uint32_t>(participant) >= participants) {
      seen = now;
      continue;
    }
    w->inside.fetch_add(1, std::memory_order_seq_cst);
    // Still this job: its fields stay as they are until this worker
    // leaves.  Otherwise a newer job came in the meantime; it is taken on
    // the next turn.
    if (w->signal.load(std::memory_order_seq_cst) == now) {
      seen = now;
      take_parts(w, participant);
    }
    w->inside.fetch_sub(1, std::memory_order_release);
  }
}

// The test hook: true when this start is to be refused.
bool thread_start_refused() {
  int n = zrt_fail_thread_start_after.load(std::memory_order_relaxed);
  while (n >= 0)
    if (zrt_fail_thread_start_after.compare_exchange_weak(n, n == 0 ? -1 : n - 1,
                                                          std::memory_order_relaxed))
      return n == 0;
  return false;
}

// Starts workers until `wanted` exist, or as many as the system grants.
// Worker threads block every signal, so that a host's handlers run on the
// host's own threads.
void start_workers(zrt_workers *w, int wanted) {
  if (w->started >= wanted) return;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (; w->started < wanted; ++w->started) {
    auto *start = new (std::nothrow) worker_start{w, w->started + 1};
    // A thread the system refuses is no error: the job runs on the
    // threads that exist, and a later job asks again.
    if (start == nullptr) break;
    if (thread_start_refused() ||
        pthread_create(&w->threads[w->started], nullptr, worker_main, start) != 0) {
      delete start;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A new signal: `participants` 0 closes the job that ran, so that no
// worker enters it any more.
void store_signal(zrt_workers *w, uint32_t participants) {
  const uint32_t count = (w->signal.load(std::memory_order_relaxed) >> participant_bits) + 1;
  w->signal.store((count << participant_bits) | participants, std::memory_order_seq_cst);
}

// Every started worker wakes; those past `participants` go back to sleep.
void announce(zrt_workers *w, uint32_t participants) {
  store_signal(w, participants);
  futex_wake_all(w->signal);
}

// Closes the job that ran and waits until no worker is inside it: one that
// entered late finds no part and leaves at once.  With the job closed
// before `inside` is read, a worker that enters afterwards sees the new
// signal and touches nothing (the two sides write one flag each and then
// read the other's, all sequentially consistent).
void close_job(zrt_workers *w) {
  store_signal(w, 0);
  while (w->inside.load(std::memory_order_seq_cst) != 0) relax();
}

}  // namespace

int zrt_parallel(zorvik_context *ctx, int participants, int64_t parts, zrt_task task, void *arg) {
  // How many take part is the caller's decision, within the setting.
  ZRT_ASSERT(participants <= ctx->threads);
  if (parts < participants) participants = static_cast<int>(parts);
  if (participants > 1 && ctx->workers == nullptr) ctx->workers = new (std::nothrow) zrt_workers;
  zrt_workers *w = ctx->workers;
  if (participants > 1 && w != nullptr) {
    start_workers(w, participants - 1);
    if (participants > w->started + 1) participants = w->started + 1;
  }
  if (participants <= 1 || w == nullptr || parts > UINT32_MAX) {
    for (int64_t part = 0; part < parts; ++part) task(arg, part, 0);
    return 1;
  }
  w->parts = parts;
  w->task = task;
  w->arg = arg;
  w->participants = static_cast<uint32_t>(participants);
  for (int k = 0; k < participants; ++k) {
    w->shares[k].next.store(parts * k / participants, std::memory_order_relaxed);
    w->shares[k].end = parts * (k + 1) / participants;
  }
  w->done.store(0, std::memory_order_relaxed);
  announce(w, static_cast<uint32_t>(participants));
  take_parts(w, 0);
  const auto all = static_cast<uint32_t>(parts);
  for (uint32_t finished = w->done.load(std::memory_order_acquire); finished != all;)
    finished = wait_for_change(w->done, finished);
  close_job(w);
  return participants;
}

int zrt_workers_started(const zorvik_context *ctx) {
  return ctx->workers != nullptr ? ctx->workers->started : 0;
}

void zrt_workers_stop(zorvik_context *ctx) {
  zrt_workers *w = ctx->workers;
  if (w == nullptr) return;
  announce(w, stop_signal);
  for (int i = 0; i < w->started; ++i) pthread_join(w->threads[i], nullptr);
  delete w;
  ctx->workers = nullptr;
}

// The record holds the parent's thread ids and a job state no thread will
// move on; the memory is all there is of it in the child.
void zrt_workers_forget(zorvik_context *ctx) {
  delete ctx->workers;
  ctx->workers = nullptr;
}

int zrt_available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}
