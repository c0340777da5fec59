// Many host threads at once: several share one context, each making input
// handles, calling both entry points (fft2D also on its own result) and
// releasing everything, and failing calls with messages of their own in
// between, while others do the same on contexts of their own; the
// contexts have worker threads of their own or none.  Every result must
// have the bits of a single-threaded run, every thread must take exactly
// its own messages, and every context must end with nothing allocated and
// no error, its workers joined when it is freed.  Under ThreadSanitizer
// this is also the race check of the lock discipline, of the error texts
// and of the worker pool.  The lifetime of the texts (threads that end,
// contexts freed before their threads) has tests of its own below.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

// transforms/radix2_schedule.cpp: the size of a pass from which the workers take
// part; 0 sends them the small passes of these tests too.
extern int64_t zrt_radix2_parallel_min;

namespace {

// Odd, even, empty and single-element extents, so that every path of the
// passes runs (lengths that are not powers of two included).
const std::vector<stack_case> &stacks() {
  // 32 by 32: enough groups of rows and tiles of columns for four
  // threads on every kernel, eight rows a group included.
  static const std::vector<stack_case> cases = {make_stack(2, 8, 8, 1), make_stack(1, 6, 5, 2),
                                                make_stack(3, 4, 7, 3), make_stack(1, 16, 16, 4),
                                                make_stack(4, 1, 9, 5), make_stack(0, 3, 3, 6),
                                                make_stack(1, 1, 1, 7), make_stack(1, 32, 32, 8)};
  return cases;
}

const std::vector<complex_case> &complexes() {
  static const std::vector<complex_case> cases = {make_complex(8, 8, 11), make_complex(5, 6, 12),
                                                  make_complex(1, 3, 13), make_complex(16, 4, 14),
                                                  make_complex(0, 4, 15)};
  return cases;
}

// Results computed on one thread: fouriertest of each stack, fft2D of each
// complex matrix and fft2D of that result again.
struct references {
  std::vector<std::vector<double>> stack, once, twice;
};

references compute_references() {
  references ref;
  zorvik_context *ctx = make_context();
  for (const stack_case &s : stacks()) {
    zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
    zorvik_f64_3d *out = nullptr;
    EXPECT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0);
    ref.stack.push_back(values_of(ctx, out));
    zorvik_free_f64_3d(ctx, in);
    zorvik_free_f64_3d(ctx, out);
  }
  for (const complex_case &c : complexes()) {
    zorvik_opaque_arr_c_2d *in = new_complex(ctx, c);
    zorvik_opaque_arr_c_2d *once = nullptr;
    zorvik_opaque_arr_c_2d *twice = nullptr;
    EXPECT_EQ(zorvik_entry_fft2D(ctx, &once, in), 0);
    EXPECT_EQ(zorvik_entry_fft2D(ctx, &twice, once), 0);
    ref.once.push_back(values_of(ctx, once));
    ref.twice.push_back(values_of(ctx, twice));
    zorvik_free_opaque_arr_c_2d(ctx, in);
    zorvik_free_opaque_arr_c_2d(ctx, once);
    zorvik_free_opaque_arr_c_2d(ctx, twice);
  }
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
  return ref;
}

struct tally {
  int failed = 0;    // a creation returned null or an entry returned non-zero
  int differed = 0;  // a result whose bits are not the single-threaded ones
  int misled = 0;    // a text that was not the thread's own last message (or none)
};

// Failing calls whose messages name the thread and the round.
std::string fail_to_create(zorvik_context *ctx, int64_t id) {
  if (zorvik_new_f64_2d(ctx, nullptr, INT64_MAX, id) != nullptr) return "(made)";
  return "Cannot allocate a 9223372036854775807 x " + std::to_string(id) +
         " array of f64 for arr->mem in default space: the byte count overflows int64.\n";
}

std::string fail_to_run(zorvik_context *ctx, int64_t id) {
  const int64_t wide = (int64_t{1} << 32) + id;
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, nullptr, 0, wide, 1);
  zorvik_f64_3d *out = nullptr;
  const bool ran = in != nullptr && zorvik_entry_fouriertest(ctx, &out, in) == 0;
  zorvik_free_f64_3d(ctx, in);
  zorvik_free_f64_3d(ctx, out);
  if (ran) return "(ran)";
  return "Entry point fouriertest: dimension 1 of the argument is " + std::to_string(wide) +
         ", which does not fit in 32 bits.\n";
}

void work(zorvik_context *ctx, int thread, int rounds, const references &ref, tally *t) {
  const auto expect_text = [&](const std::string &want) {
    if (take_error(ctx) != want) ++t->misled;
  };
  for (int r = 0; r < rounds; ++r) {
    const int64_t id = 1000 * thread + r + 1;
    // Every other round the text waits while this thread computes and
    // the others fail and take theirs.
    const std::string created = fail_to_create(ctx, id);
    if (r % 2 == 0) expect_text(created);

    const size_t si = static_cast<size_t>(thread + r) % stacks().size();
    const stack_case &s = stacks()[si];
    zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
    zorvik_f64_3d *out = nullptr;
    if (in == nullptr || zorvik_entry_fouriertest(ctx, &out, in) != 0) {
      ++t->failed;
    } else if (!same_bits(values_of(ctx, out), ref.stack[si])) {
      ++t->differed;
    }
    if (in != nullptr) zorvik_free_f64_3d(ctx, in);
    if (out != nullptr) zorvik_free_f64_3d(ctx, out);
    // Successes leave an earlier text as it was, and add none.
    expect_text(r % 2 == 0 ? "(none)" : created);
    expect_text("(none)");

    const size_t ci = static_cast<size_t>(thread + 2 * r) % complexes().size();
    zorvik_opaque_arr_c_2d *cin = new_complex(ctx, complexes()[ci]);
    zorvik_opaque_arr_c_2d *once = nullptr;
    zorvik_opaque_arr_c_2d *twice = nullptr;
    if (cin == nullptr || zorvik_entry_fft2D(ctx, &once, cin) != 0 ||
        zorvik_entry_fft2D(ctx, &twice, once) != 0) {
      ++t->failed;
    } else if (!same_bits(values_of(ctx, once), ref.once[ci]) ||
               !same_bits(values_of(ctx, twice), ref.twice[ci])) {
      ++t->differed;
    }
    for (zorvik_opaque_arr_c_2d *arr : {cin, once, twice})
      if (arr != nullptr) zorvik_free_opaque_arr_c_2d(ctx, arr);

    // A second failure replaces a text not taken: the last one is handed out.
    fail_to_create(ctx, -id);
    expect_text(fail_to_run(ctx, id));
    expect_text("(none)");
  }
}

// Threads of this process now (the entries of /proc/self/task).
int threads_running() {
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent *e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// A thread that has been joined may stay in the list for a moment while
// the system finishes its exit.  The count once it has stayed the same
// for 50 ms, and the count once it has come down to `target` (or after
// ten seconds, when something keeps running).
int steady_thread_count() {
  int count = threads_running();
  for (int same = 0; same < 50; ++same) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int now = threads_running();
    if (now != count) same = 0;
    count = now;
  }
  return count;
}

int thread_count_down_to(int target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = threads_running();
  while (count > target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threads_running();
  }
  return count;
}

class threads : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    saved_ = zrt_radix2_parallel_min;
    zrt_radix2_parallel_min = 0;
  }
  void TearDown() override { zrt_radix2_parallel_min = saved_; }

 private:
  int64_t saved_ = 0;
};

// The parameter: worker threads per context (1: none).
INSTANTIATE_TEST_SUITE_P(workers, threads, testing::Values(1, 4));

TEST_P(threads, shared_and_separate_contexts_match_single_threaded_results) {
  const references ref = compute_references();
  // The threads of the process without ours: a first thread started and
  // joined has the runtime (a sanitizer's, say) start whatever threads of
  // its own it starts with the first one.
  std::thread([] {}).join();
  const int alone = steady_thread_count();
  constexpr int shared_threads = 6;
  constexpr int separate_threads = 3;
  constexpr int rounds = 25;

  zorvik_context *shared = make_context(0, ZORVIK_TWIDDLES_LIBM, GetParam());
  std::vector<zorvik_context *> own;
  for (int i = 0; i < separate_threads; ++i)
    own.push_back(make_context(0, ZORVIK_TWIDDLES_LIBM, GetParam()));

  std::vector<tally> tallies(shared_threads + separate_threads);
  std::latch start(shared_threads + separate_threads);
  std::vector<std::thread> threads;
  for (int i = 0; i < shared_threads + separate_threads; ++i) {
    zorvik_context *ctx =
        i < shared_threads ? shared : own[static_cast<size_t>(i - shared_threads)];
    threads.emplace_back([&, ctx, i] {
      start.arrive_and_wait();  // all threads begin together
      work(ctx, i, rounds, ref, &tallies[static_cast<size_t>(i)]);
    });
  }
  for (std::thread &th : threads) th.join();

  for (size_t i = 0; i < tallies.size(); ++i) {
    SCOPED_TRACE(i < shared_threads ? "thread on the shared context" : "thread on its own context");
    EXPECT_EQ(tallies[i].failed, 0);
    EXPECT_EQ(tallies[i].differed, 0);
    EXPECT_EQ(tallies[i].misled, 0);
  }
  own.push_back(shared);
  int workers = 0;
  for (zorvik_context *ctx : own) {
    EXPECT_EQ(ctx->current_bytes, 0);
    EXPECT_EQ(zorvik_context_get_error(ctx), nullptr);
    // The threads have ended: the context holds no text of theirs.
    EXPECT_EQ(zrt_error_slots(ctx), 0);
    EXPECT_EQ(zrt_workers_started(ctx), GetParam() - 1);
    workers += zrt_workers_started(ctx);
    zorvik_context_free(ctx);
  }
  EXPECT_EQ(workers, (GetParam() - 1) * (separate_threads + 1));
  // Every worker has been joined: the process is back to the threads it
  // had before.  A thread that has been joined may still be listed for a
  // moment while the system finishes its exit, so the count is given time
  // to settle; a worker left running would never leave.
  EXPECT_LE(thread_count_down_to(alone), alone);
}

// Threads that fail and end without taking their texts: the context drops
// each at its next error call, so it never holds more than the living
// threads' texts and the last ended one's; nobody else is handed them.
TEST(threads, texts_of_ended_threads_are_dropped) {
  zorvik_context *ctx = make_context();
  for (int i = 0; i < 200; ++i) {
    std::thread([&] { fail_to_create(ctx, i + 1); }).join();
    EXPECT_EQ(zrt_error_slots(ctx), 1) << "after thread " << i;
  }
  EXPECT_EQ(zorvik_context_get_error(ctx), nullptr);
  EXPECT_EQ(zrt_error_slots(ctx), 0);
  zorvik_context_free(ctx);
}

// One thread, texts on several contexts: each context hands out its own;
// a context freed with a text pending takes it along, and a new context
// (perhaps at the same address) has none.  Another thread gets nothing.
TEST(threads, a_thread_has_a_text_per_context_and_outlives_its_contexts) {
  zorvik_context *shared = make_context();
  std::latch failed(1), looked(1), freed(1);
  std::thread worker([&] {
    zorvik_context *a = make_context();
    zorvik_context *b = make_context();
    const std::string on_a = fail_to_create(a, 1);
    const std::string on_b = fail_to_run(b, 2);
    const std::string on_shared = fail_to_create(shared, 3);
    EXPECT_EQ(take_error(b), on_b);
    zorvik_context_free(a);  // with its text still pending
    zorvik_context *c = make_context();
    EXPECT_EQ(take_error(c), "(none)");
    const std::string on_c = fail_to_create(c, 4);
    failed.count_down();
    looked.wait();
    EXPECT_EQ(take_error(c), on_c);
    EXPECT_EQ(take_error(shared), on_shared);
    fail_to_run(shared, 5);
    freed.count_down();
    zorvik_context_free(b);
    zorvik_context_free(c);
  });
  failed.wait();
  // The worker's texts are not this thread's.
  EXPECT_EQ(take_error(shared), "(none)");
  looked.count_down();
  freed.wait();
  // Freed while its thread still runs, with the thread's text pending.
  EXPECT_EQ(zrt_error_slots(shared), 1);
  zorvik_context_free(shared);
  worker.join();
}

}  // namespace
