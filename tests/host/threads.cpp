// Several threads creating, reading and releasing handles on one context.
// The counters and count cells are plain integers guarded by the context
// lock alone, so a missing lock shows as wrong figures, torn log lines or
// (under ThreadSanitizer) a race report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zrt.h"

namespace {

constexpr int thread_count = 8;
constexpr int live_per_thread = 3;

// Each thread keeps up to live_per_thread handles alive in a ring, checks
// every handle's values against what it put in, and releases all at the end.
// Thread t's arrays have t + 1 rows and 1 to 7 columns; every fourth one is
// 3-D.  Returns the number of handles it made.
int worker(zorvik_context *ctx, int t, int rounds, int *failures) {
  struct live {
    zorvik_f64_2d *a2 = nullptr;
    zorvik_f64_3d *a3 = nullptr;
    double first = 0;
    int64_t count = 0;
  };
  std::array<live, live_per_thread> ring{};
  std::vector<double> in(8 * 7), out(8 * 7);
  int made = 0;

  auto release = [&](live &l) {
    if (l.a2 == nullptr && l.a3 == nullptr) return;
    if (l.a2 != nullptr) zorvik_values_f64_2d(ctx, l.a2, out.data());
    if (l.a3 != nullptr) zorvik_values_f64_3d(ctx, l.a3, out.data());
    for (int64_t k = 0; k < l.count; ++k)
      if (out[k] != l.first + k) ++*failures;
    if (l.a2 != nullptr) zorvik_free_f64_2d(ctx, l.a2);
    if (l.a3 != nullptr) zorvik_free_f64_3d(ctx, l.a3);
    l = live{};
  };

  for (int i = 0; i < rounds; ++i) {
    live &slot = ring[i % live_per_thread];
    release(slot);
    int64_t rows = t + 1, cols = i % 7 + 1;
    slot.count = rows * cols;
    slot.first = 1000.0 * t + i;
    for (int64_t k = 0; k < slot.count; ++k) in[k] = slot.first + k;
    if (i % 4 == 3)
      slot.a3 = zorvik_new_f64_3d(ctx, in.data(), rows, 1, cols);
    else
      slot.a2 = zorvik_new_f64_2d(ctx, in.data(), rows, cols);
    if (slot.a2 == nullptr && slot.a3 == nullptr) {
      ++*failures;
      slot = live{};
      continue;
    }
    ++made;
  }
  for (live &l : ring) release(l);
  return made;
}

// The largest total that the threads can hold at once.
int64_t peak_bound() {
  int64_t bound = 0;
  for (int t = 0; t < thread_count; ++t) bound += live_per_thread * (t + 1) * 7 * 8;
  return bound;
}

int run_threads(zorvik_context *ctx, int rounds, int *failures) {
  std::vector<std::thread> threads;
  std::vector<int> made(thread_count), bad(thread_count);
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back([&, t] { made[t] = worker(ctx, t, rounds, &bad[t]); });
  for (std::thread &th : threads) th.join();
  int total = 0;
  for (int t = 0; t < thread_count; ++t) {
    total += made[t];
    *failures += bad[t];
  }
  return total;
}

TEST(threads, accounting_stays_exact) {
  zorvik_context *ctx = make_context(0);
  int failures = 0;
  const int rounds = 20000;
  EXPECT_EQ(run_threads(ctx, rounds, &failures), thread_count * rounds);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ctx->current_bytes, 0);
  // At least the largest single array; at most all rings full at once.
  EXPECT_GE(ctx->peak_bytes, thread_count * 7 * 8);
  EXPECT_LE(ctx->peak_bytes, peak_bound());
  zorvik_context_free(ctx);
}

// A log line is whole when printing its numbers back gives it exactly.
bool is_alloc_line(const std::string &line) {
  long long size = 0, now = 0;
  if (std::sscanf(line.c_str(),
                  "Allocating %lld bytes for arr->mem in default space (then allocated: %lld",
                  &size, &now) != 2)
    return false;
  for (const char *end : {").\n", ") (new peak).\n"}) {
    char want[160];
    std::snprintf(
        want, sizeof want,
        "Allocating %lld bytes for arr->mem in default space (then allocated: %lld bytes%s", size,
        now, end);
    if (line == want) return true;
  }
  return false;
}

bool is_freed_line(const std::string &line) {
  long long size = 0, now = 0;
  if (std::sscanf(line.c_str(), "%lld bytes freed (now allocated: %lld", &size, &now) != 2)
    return false;
  char want[120];
  std::snprintf(want, sizeof want, "%lld bytes freed (now allocated: %lld bytes)\n", size, now);
  return line == want;
}

constexpr const char *unref_line =
    "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 references "
    "remaining.\n";

TEST(threads, log_lines_stay_whole) {
  zorvik_context *ctx = make_context(1);
  int failures = 0;
  const int rounds = 500;
  testing::internal::CaptureStderr();
  int made = run_threads(ctx, rounds, &failures);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ctx->current_bytes, 0);

  std::istringstream lines(log);
  std::string line;
  int allocs = 0, unrefs = 0, freed = 0, torn = 0;
  bool expect_freed = false;
  while (std::getline(lines, line)) {
    line += '\n';
    if (expect_freed) {
      // A release's two lines come as a pair.
      expect_freed = false;
      if (is_freed_line(line)) {
        ++freed;
        continue;
      }
      ++torn;
    }
    if (is_alloc_line(line)) {
      ++allocs;
    } else if (line == unref_line) {
      ++unrefs;
      expect_freed = true;
    } else if (++torn <= 3) {
      ADD_FAILURE() << "torn line: " << line;
    }
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(allocs, made);
  EXPECT_EQ(unrefs, made);
  EXPECT_EQ(freed, made);
  EXPECT_EQ(made, thread_count * rounds);
  zorvik_context_free(ctx);
}

}  // namespace
