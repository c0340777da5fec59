// The context's worker pool on its own: every part of a job is done once,
// by participants numbered from 0 (the calling thread) up, by no more
// threads than asked (at most the context's setting); a worker the system
// refuses leaves the job to the threads there are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zrt.h"

namespace {

struct record {
  std::vector<std::atomic<int>> done;
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::set<int> participants;
  explicit record(int64_t parts) : done(static_cast<size_t>(parts)) {}
};

void note_part(void *arg, int64_t part, int participant) {
  auto *r = static_cast<record *>(arg);
  r->done[static_cast<size_t>(part)].fetch_add(1);
  std::lock_guard<std::mutex> hold(r->lock);
  r->threads.insert(std::this_thread::get_id());
  r->participants.insert(participant);
}

// Runs a job of `parts` parts asking for `asked` participants; checks
// every part ran once and returns the participants the pool reported.
int run_job(zorvik_context *ctx, int asked, int64_t parts, record *r) {
  const int took = zrt_parallel(ctx, asked, parts, note_part, r);
  for (int64_t p = 0; p < parts; ++p)
    EXPECT_EQ(r->done[static_cast<size_t>(p)].load(), 1) << "part " << p;
  EXPECT_LE(r->threads.size(), static_cast<size_t>(took));
  for (int participant : r->participants) {
    EXPECT_GE(participant, 0);
    EXPECT_LT(participant, took);
  }
  return took;
}

TEST(workers, every_part_once_on_at_most_the_threads_asked) {
  struct row {
    int threads, asked;
    int64_t parts;
    int expected;  // participants the pool reports
  };
  const row rows[] = {
      {1, 1, 100, 1},                // a context of one thread starts none
      {4, 4, 100, 4},                // the context's setting
      {4, 2, 100, 2}, {8, 8, 3, 3},  // no more than asked, or than parts
      {4, 4, 1, 1},   {4, 4, 0, 1}, {8, 8, 13, 8}, {3, 3, 100, 3},  // runs of unequal length
  };
  for (const row &w : rows) {
    SCOPED_TRACE(testing::Message()
                 << w.threads << " threads, " << w.asked << " asked, " << w.parts << " parts");
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, w.threads);
    for (int round = 0; round < 3; ++round) {  // the workers are reused
      record r(w.parts);
      EXPECT_EQ(run_job(ctx, w.asked, w.parts, &r), w.expected);
    }
    EXPECT_EQ(zrt_workers_started(ctx), w.expected - 1);
    zorvik_context_free(ctx);
  }
}

TEST(workers, a_refused_start_leaves_the_job_to_the_threads_there_are) {
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
  zrt_fail_thread_start_after = 1;  // the second worker is refused
  record first(200);
  EXPECT_EQ(run_job(ctx, 4, 200, &first), 2);
  EXPECT_EQ(zrt_fail_thread_start_after, -1);
  EXPECT_EQ(zrt_workers_started(ctx), 1);
  EXPECT_EQ(take_error(ctx), "(none)");
  // The next job asks again and gets them all.
  record second(200);
  EXPECT_EQ(run_job(ctx, 4, 200, &second), 4);
  EXPECT_EQ(zrt_workers_started(ctx), 3);
  zorvik_context_free(ctx);
}

// Participant 1 takes 50 ms per part; the others take none.  Each
// participant starts on its own run of the parts, but a thread done with
// its run helps with the rest, so the slow one does a part or two of its
// ten, not all of them.
struct slow_one {
  std::atomic<int> by_slow{0};
  std::vector<std::atomic<int>> done;
  explicit slow_one(int64_t parts) : done(static_cast<size_t>(parts)) {}
};

void slow_part(void *arg, int64_t part, int participant) {
  auto *r = static_cast<slow_one *>(arg);
  if (participant == 1) {
    r->by_slow.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  r->done[static_cast<size_t>(part)].fetch_add(1);
}

TEST(workers, a_thread_held_up_leaves_the_rest_of_its_run_to_the_others) {
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
  slow_one r(40);
  ASSERT_EQ(zrt_parallel(ctx, 4, 40, slow_part, &r), 4);
  for (int64_t p = 0; p < 40; ++p)
    EXPECT_EQ(r.done[static_cast<size_t>(p)].load(), 1) << "part " << p;
  EXPECT_LT(r.by_slow.load(), 10);
  zorvik_context_free(ctx);
}

}  // namespace
