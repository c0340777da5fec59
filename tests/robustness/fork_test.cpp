// fork() of a process whose contexts have worker threads, pending error
// texts and calls in progress on other threads: the child computes on
// every context it inherited, with workers of its own, and frees them
// without touching the parent's threads; a fork waits for the calls in
// progress, so the child finds each context as a finished call left it.
// The child reports through its exit status (0, or the number of the
// first check that failed); alarms end a child or a parent that hangs,
// so every wait here is bounded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

// transforms/radix2_schedule.cpp: the size of a pass from which the workers take
// part; 0 sends them the small passes of these tests too.
extern int64_t zrt_radix2_parallel_min;

// ThreadSanitizer cannot follow a thread started in the child of a process
// with threads (it still counts the parent's and ends the child): there
// the children compute on the calling thread alone, and the parent's side
// of each fork is what it checks.
#if defined(__SANITIZE_THREAD__)
constexpr bool child_may_start_threads = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool child_may_start_threads = false;
#else
constexpr bool child_may_start_threads = true;
#endif
#else
constexpr bool child_may_start_threads = true;
#endif

namespace {

constexpr unsigned child_seconds = 60;
constexpr unsigned test_seconds = 240;

// Runs body in a child of fork(); the child's exit status, or 128 + the
// signal that ended it (SIGALRM: it hung).
int in_child(const std::function<int()> &body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(child_seconds);
    _exit(body());
  }
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends the test process when a fork or a wait in the parent hangs.
struct bounded_test {
  bounded_test() { alarm(test_seconds); }
  ~bounded_test() { alarm(0); }
};

struct workers_for_small_passes {
  int64_t saved = zrt_radix2_parallel_min;
  workers_for_small_passes() { zrt_radix2_parallel_min = 0; }
  ~workers_for_small_passes() { zrt_radix2_parallel_min = saved; }
};

// fouriertest of s on ctx; empty when any step fails.
std::vector<double> fouriertest_of(zorvik_context *ctx, const stack_case &s) {
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
  zorvik_f64_3d *out = nullptr;
  std::vector<double> v;
  if (in != nullptr && zorvik_entry_fouriertest(ctx, &out, in) == 0) v = values_of(ctx, out);
  zorvik_free_f64_3d(ctx, out);
  zorvik_free_f64_3d(ctx, in);
  return v;
}

std::vector<double> reference_of(const stack_case &s) {
  zorvik_context *ctx = make_context();
  std::vector<double> v = fouriertest_of(ctx, s);
  zorvik_context_free(ctx);
  return v;
}

bool same(const std::vector<double> &a, const std::vector<double> &b) {
  return !a.empty() && a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

// Inherited contexts: one whose workers the parent started, one without
// threads, one configured for threads that never ran; and one freed
// before the fork, which the fork must not touch.  Each child frees them
// all (the parent's worker ids are never joined there) and exits 0.
TEST(fork, a_child_computes_on_inherited_contexts_and_frees_them) {
  bounded_test bound;
  workers_for_small_passes small;
  const stack_case s = make_stack(4, 32, 16, 1);
  const std::vector<double> want = reference_of(s);
  zorvik_context *threaded = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
  zorvik_context *freed = make_context(0, ZORVIK_TWIDDLES_LIBM, 2);
  zorvik_context *single = make_context();
  zorvik_context *idle = make_context(0, ZORVIK_TWIDDLES_LIBM, 3);
  ASSERT_TRUE(threaded != nullptr && freed != nullptr && single != nullptr && idle != nullptr);
  ASSERT_TRUE(same(fouriertest_of(freed, s), want));
  zorvik_context_free(freed);
  ASSERT_TRUE(same(fouriertest_of(threaded, s), want));
  const int started = zrt_workers_started(threaded);
  ASSERT_EQ(started, 3);

  const auto free_all = [&] {
    zorvik_context_free(threaded);
    zorvik_context_free(single);
    zorvik_context_free(idle);
  };
  // Computes on every context, with workers started in this process.
  const std::function<int()> compute = [&] {
    if (zrt_workers_started(threaded) != 0) return 1;
    if (!child_may_start_threads) return same(fouriertest_of(single, s), want) ? 0 : 4;
    if (!same(fouriertest_of(threaded, s), want)) return 2;
    if (zrt_workers_started(threaded) != 3) return 3;
    if (!same(fouriertest_of(single, s), want)) return 4;
    if (!same(fouriertest_of(idle, s), want)) return 5;
    if (zrt_workers_started(idle) != 2) return 6;
    return 0;
  };
  const struct {
    const char *child;
    std::function<int()> body;
  } children[] = {
      {"frees without computing",
       [&] {
         free_all();
         return 0;
       }},
      {"computes, then frees",
       [&] {
         const int found = compute();
         free_all();
         return found;
       }},
      // The child's workers are its own: its child in turn forgets them.
      {"computes, forks a child that computes, then frees",
       [&] {
         int found = compute();
         if (found == 0) found = in_child(compute) == 0 ? 0 : 7;
         free_all();
         return found;
       }},
  };
  for (const auto &c : children) {
    SCOPED_TRACE(c.child);
    EXPECT_EQ(in_child(c.body), 0);
  }

  // The parent's workers are untouched.
  EXPECT_EQ(zrt_workers_started(threaded), started);
  EXPECT_TRUE(same(fouriertest_of(threaded, s), want));
  EXPECT_EQ(zrt_workers_started(threaded), started);
  free_all();
}

// Another thread is inside a long entry call when the fork starts.  The
// fork waits for it: the child finds the call's result stored and only
// the input and the result counted (none of the call's scratch blocks),
// frees both, computes, and frees the context.
TEST(fork, a_fork_during_a_call_waits_for_it) {
  bounded_test bound;
  const stack_case s = make_stack(16, 256, 256, 2);
  const std::vector<double> want = reference_of(s);
  const int64_t bytes = s.d0 * s.d1 * s.d2 * 8;
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 2);
  ASSERT_NE(ctx, nullptr);

  // A call may end before the fork has seen it start; it is tried again.
  bool forked_inside = false;
  for (int attempt = 0; attempt < 20 && !forked_inside; ++attempt) {
    zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
    ASSERT_NE(in, nullptr);
    zorvik_f64_3d *out = nullptr;
    int status = -1;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      status = zorvik_entry_fouriertest(ctx, &out, in);
      returned = true;
    });
    // The lock is taken only by the call: busy means the call is inside.
    int child = -1;
    while (!returned) {
      if (pthread_mutex_trylock(&ctx->mutex) == 0) {
        pthread_mutex_unlock(&ctx->mutex);
        continue;
      }
      forked_inside = true;
      child = in_child([&] {
        if (out == nullptr) return 1;
        if (ctx->current_bytes != 2 * bytes) return 2;
        if (!same(values_of(ctx, out), want)) return 3;
        zorvik_free_f64_3d(ctx, out);
        zorvik_free_f64_3d(ctx, in);
        if (ctx->current_bytes != 0) return 4;
        if (!child_may_start_threads) ctx->threads = 1;
        if (!same(fouriertest_of(ctx, s), want)) return 5;
        zorvik_context_free(ctx);
        return 0;
      });
      break;
    }
    caller.join();
    if (forked_inside) {
      EXPECT_EQ(child, 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(same(values_of(ctx, out), want));
    zorvik_free_f64_3d(ctx, out);
    zorvik_free_f64_3d(ctx, in);
  }
  EXPECT_TRUE(forked_inside) << "no call was seen in progress";
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
}

// The pending texts of the parent's other threads can be taken by no
// thread of the child: they are dropped there, and the forking thread
// keeps its own.
TEST(fork, the_child_keeps_only_the_forking_threads_error_text) {
  bounded_test bound;
  zorvik_context *ctx = make_context();
  ASSERT_NE(ctx, nullptr);
  double dst[1];
  std::latch failed(1), may_end(1);
  std::thread other([&] {
    zorvik_values_f64_3d(ctx, nullptr, dst);
    failed.count_down();
    may_end.wait();
    EXPECT_EQ(take_error(ctx), "zorvik_values_f64_3d: arr is null.\n");
  });
  failed.wait();
  zorvik_values_f64_2d(ctx, nullptr, dst);
  ASSERT_EQ(zrt_error_slots(ctx), 2);

  EXPECT_EQ(in_child([&] {
              if (zrt_error_slots(ctx) != 1) return 1;
              if (take_error(ctx) != "zorvik_values_f64_2d: arr is null.\n") return 2;
              if (child_may_start_threads) {
                std::string seen;
                std::thread fresh([&] { seen = take_error(ctx); });
                fresh.join();
                if (seen != "(none)") return 3;
              }
              zorvik_context_free(ctx);
              return 0;
            }),
            0);

  may_end.count_down();
  other.join();
  EXPECT_EQ(take_error(ctx), "zorvik_values_f64_2d: arr is null.\n");
  zorvik_context_free(ctx);
}

}  // namespace
