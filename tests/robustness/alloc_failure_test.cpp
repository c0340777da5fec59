// Out of memory at every heap request of a call.  The hidden hook behind
// every heap request of the library refuses request k (counted from the
// call's start) for k = 0, 1, 2, ...: once, as a passing shortage, and
// from k on, as an exhausted heap.  Each attempt runs on a fresh context
// and a fresh thread, so that the context's first requests (scratch,
// tables) and the thread's error token are among those refused.  A
// refused call must fail cleanly: no signal, its failure value, *out0
// untouched, the accounting as before the call, and a message about the
// memory waiting for the thread; or, for a single refusal that the block
// cache gets around by trying again, succeed with the usual bits.
// Leaks show in the sanitizer and valgrind runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "radix2.h"
#include "support.h"

extern int64_t zrt_dft_parallel_min;

namespace {

// The call under test: made on ctx after `prepare`; true when it
// succeeded (having checked and released its results).  `release` undoes
// `prepare`.
struct scenario {
  const char *name;
  int twiddles = ZORVIK_TWIDDLES_LIBM;
  std::function<void(zorvik_context *)> prepare = [](zorvik_context *) {};
  std::function<bool(zorvik_context *)> call = [](zorvik_context *) { return true; };
  std::function<void(zorvik_context *)> release = [](zorvik_context *) {};
  // A call that fails whatever the heap does; its message.
  const char *failure = nullptr;
  // Some of its requests are for memory it can do without, with the same
  // bits (the DFT plans' tables of roots): then even an exhausted heap can
  // leave it to succeed.
  bool optional_requests = false;
};

// "Cannot allocate N bytes for WHAT: out of memory.\n", WHAT being a block
// ("TAG in default space"), a record ("a zorvik_... record"), the
// transform scratch, the twiddle table or the DFT's plans; or the DFT's
// "Cannot allocate the plan of a transform of length N: out of memory.".
bool is_out_of_memory(const std::string &text) {
  const std::string head = "Cannot allocate ", tail = ": out of memory.\n";
  // The DFT's plan of one length names the length, not its bytes.
  const std::string plan = "Cannot allocate the plan of a transform of length ";
  if (text.rfind(plan, 0) == 0 && text.size() > plan.size() + tail.size() &&
      text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
    return text.find_first_not_of("0123456789", plan.size()) == text.size() - tail.size();
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  size_t at = head.size();
  const size_t digits = text.find_first_not_of("0123456789", at);
  if (digits == at || text.compare(digits, 11, " bytes for ") != 0) return false;
  const std::string what = text.substr(digits + 11, text.size() - tail.size() - digits - 11);
  const auto ends_with = [&](const std::string &end) {
    return what.size() > end.size() && what.compare(what.size() - end.size(), end.size(), end) == 0;
  };
  return (ends_with(" in default space") && what.find(' ') == what.size() - 17) ||
         (what.rfind("a zorvik_", 0) == 0 && ends_with(" record")) ||
         what == "the transform scratch" || what == "the twiddle table" ||
         what == "the transform plans";
}

constexpr int64_t plenty = int64_t{1} << 40;

// Runs f on a thread of its own and waits for it.
void on_new_thread(const std::function<void()> &f) { std::thread(f).join(); }

// Heap requests of the call on a fresh context, when nothing is refused.
int64_t requests_of(const scenario &s) {
  int64_t used = -1;
  on_new_thread([&] {
    zorvik_context *ctx = make_context(0, s.twiddles);
    ASSERT_NE(ctx, nullptr);
    s.prepare(ctx);
    zrt_fail_heap_after = plenty;
    const bool ok = s.call(ctx);
    used = plenty - zrt_fail_heap_after;
    zrt_fail_heap_after = -1;
    EXPECT_EQ(ok, s.failure == nullptr);
    if (s.failure != nullptr) {
      EXPECT_EQ(take_error(ctx), s.failure);
    }
    s.release(ctx);
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  });
  return used;
}

struct tally {
  int failed = 0;
  int absorbed = 0;
};

// One attempt: request k refused once or, with `stays`, from k on.
void attempt(const scenario &s, int64_t k, bool stays, tally *t) {
  on_new_thread([&] {
    zorvik_context *ctx = make_context(0, s.twiddles);
    ASSERT_NE(ctx, nullptr);
    s.prepare(ctx);
    const int64_t before = ctx->current_bytes;
    zrt_fail_heap_stays = stays;
    zrt_fail_heap_after = k;
    const bool ok = s.call(ctx);
    const int64_t left = zrt_fail_heap_after;
    zrt_fail_heap_after = -1;
    zrt_fail_heap_stays = false;
    EXPECT_EQ(left, stays ? 0 : -1) << "the refusal did not happen";
    EXPECT_EQ(ctx->current_bytes, before);
    const std::string text = take_error(ctx);
    if (ok) {
      // Only a passing shortage can be got around, or requests it can do
      // without.
      EXPECT_TRUE(!stays || s.optional_requests) << "succeeded on an exhausted heap";
      EXPECT_EQ(text, "(none)");
      ++t->absorbed;
    } else if (s.failure != nullptr) {
      // The call's own message, whatever became of its memory.
      EXPECT_EQ(text, s.failure);
      ++t->failed;
    } else {
      EXPECT_TRUE(is_out_of_memory(text)) << text;
      ++t->failed;
    }
    // Nothing pending after the text was taken, and the context works.
    EXPECT_EQ(take_error(ctx), "(none)");
    s.release(ctx);
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  });
}

void refuse_each_request(const scenario &s) {
  SCOPED_TRACE(s.name);
  const int64_t used = requests_of(s);
  ASSERT_GE(used, 1);
  for (bool stays : {false, true}) {
    tally t;
    for (int64_t k = 0; k < used; ++k) {
      SCOPED_TRACE(testing::Message() << "request " << k << " of " << used
                                      << (stays ? " and every later one" : "") << " refused");
      attempt(s, k, stays, &t);
    }
    EXPECT_EQ(t.failed + t.absorbed, used);
    EXPECT_GT(t.failed, 0);
    if ((stays && !s.optional_requests) || s.failure != nullptr) {
      EXPECT_EQ(t.absorbed, 0);
    }
  }
  // Letting them all through shows there are no more.
  on_new_thread([&] {
    zorvik_context *ctx = make_context(0, s.twiddles);
    s.prepare(ctx);
    zrt_fail_heap_after = used;
    EXPECT_EQ(s.call(ctx), s.failure == nullptr);
    EXPECT_EQ(zrt_fail_heap_after, 0);
    zrt_fail_heap_after = -1;
    take_error(ctx);
    s.release(ctx);
    zorvik_context_free(ctx);
  });
}

const stack_case &stack() {
  static const stack_case s = make_stack(2, 6, 5, 21);
  return s;
}

const complex_case &complex_matrix() {
  static const complex_case c = make_complex(6, 5, 22);
  return c;
}

// An entry call on an input that `make` builds, on a context of the
// given twiddle source; the expected bits come from a run without
// refusals.
template <class Handle>
scenario entry_scenario(const char *name, int twiddles, Handle *(*make)(zorvik_context *),
                        int (*entry)(zorvik_context *, Handle **, const Handle *),
                        int (*release)(zorvik_context *, Handle *)) {
  auto want = std::make_shared<std::vector<double>>();
  {
    zorvik_context *ctx = make_context(0, twiddles);
    Handle *in = make(ctx);
    Handle *out = nullptr;
    EXPECT_EQ(entry(ctx, &out, in), 0);
    *want = values_of(ctx, out);
    release(ctx, out);
    release(ctx, in);
    zorvik_context_free(ctx);
  }
  auto in = std::make_shared<Handle *>(nullptr);
  scenario sc{.name = name, .twiddles = twiddles};
  sc.prepare = [in, make](zorvik_context *ctx) {
    *in = make(ctx);
    ASSERT_NE(*in, nullptr);
  };
  sc.call = [in, want, entry, release](zorvik_context *ctx) {
    Handle sentinel{};
    Handle *out = &sentinel;
    if (entry(ctx, &out, *in) != 0) {
      EXPECT_EQ(out, &sentinel);
      return false;
    }
    EXPECT_TRUE(same_bits(values_of(ctx, out), *want));
    release(ctx, out);
    return true;
  };
  sc.release = [in, release](zorvik_context *ctx) { release(ctx, *in); };
  return sc;
}

zorvik_f64_3d *make_stack_input(zorvik_context *ctx) {
  const stack_case &s = stack();
  return zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
}

zorvik_opaque_arr_c_2d *make_complex_input(zorvik_context *ctx) {
  return new_complex(ctx, complex_matrix());
}

TEST(alloc_failure, fouriertest_fails_cleanly_at_every_heap_request) {
  for (auto [name, twiddles] : {std::pair{"fouriertest, libm twiddles", ZORVIK_TWIDDLES_LIBM},
                                std::pair{"fouriertest, exact twiddles", ZORVIK_TWIDDLES_EXACT}})
    refuse_each_request(entry_scenario<zorvik_f64_3d>(
        name, twiddles, make_stack_input, zorvik_entry_fouriertest, zorvik_free_f64_3d));
}

TEST(alloc_failure, fft2D_fails_cleanly_at_every_heap_request) {
  refuse_each_request(entry_scenario<zorvik_opaque_arr_c_2d>("fft2D", ZORVIK_TWIDDLES_LIBM,
                                                             make_complex_input, zorvik_entry_fft2D,
                                                             zorvik_free_opaque_arr_c_2d));
}

// A call of the n-dimensional transforms: its output is the caller's, so
// a refusal leaves only the message and the figures as they were; when
// it succeeds, the bits of a run without refusals.
using dft_call = int (*)(zorvik_context *, const std::vector<double> &, std::vector<double> *);

scenario dft_scenario(const char *name, int twiddles, size_t in_count, size_t out_count,
                      dft_call call) {
  auto in = std::make_shared<std::vector<double>>(random_values(in_count, 31, value_bound));
  auto want = std::make_shared<std::vector<double>>(out_count);
  {
    zorvik_context *ctx = make_context(0, twiddles);
    EXPECT_EQ(call(ctx, *in, want.get()), 0) << take_error(ctx);
    zorvik_context_free(ctx);
  }
  scenario sc{.name = name, .twiddles = twiddles, .optional_requests = true};
  sc.call = [in, want, out_count, call](zorvik_context *ctx) {
    std::vector<double> out(out_count);
    if (call(ctx, *in, &out) != 0) return false;
    EXPECT_TRUE(same_bits(out, *want));
    return true;
  };
  return sc;
}

TEST(alloc_failure, the_n_dimensional_transforms_fail_cleanly_at_every_heap_request) {
  // fftn over 6 x 10 x 12, rfftn over 9 x 20 and irfftn over 5 x 6 x 7
  // (its temporary block between the passes).
  static const int64_t c2c_shape[3] = {6, 10, 12}, r2c_in[2] = {9, 20}, r2c_out[2] = {9, 11},
                       c2r_in[3] = {5, 6, 4}, c2r_out[3] = {5, 6, 7};
  static const int64_t c2r_lengths[3] = {5, 6, 7};
  for (int twiddles : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
    refuse_each_request(dft_scenario(
        "zorvik_dft_c2c", twiddles, 2 * 720, 2 * 720,
        [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
          return zorvik_dft_c2c(ctx, 3, x.data(), c2c_shape, nullptr, y->data(), c2c_shape, nullptr,
                                3, nullptr, nullptr, ZORVIK_DFT_FORWARD, ZORVIK_NORM_ORTHO);
        }));
    refuse_each_request(dft_scenario(
        "zorvik_dft_r2c", twiddles, 180, 2 * 99,
        [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
          return zorvik_dft_r2c(ctx, 2, x.data(), r2c_in, nullptr, y->data(), r2c_out, nullptr, 2,
                                nullptr, nullptr, ZORVIK_DFT_FORWARD, ZORVIK_NORM_BACKWARD);
        }));
    refuse_each_request(dft_scenario(
        "zorvik_dft_c2r", twiddles, 2 * 120, 210,
        [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
          return zorvik_dft_c2r(ctx, 3, x.data(), c2r_in, nullptr, y->data(), c2r_out, nullptr, 3,
                                nullptr, c2r_lengths, ZORVIK_DFT_BACKWARD, ZORVIK_NORM_BACKWARD);
        }));
  }
}

// The chirp (97 along the last axis) and the four steps (16384, and 20000
// from an input of 16384) under the same refusals: their plans, tables and
// buffers, and the four steps' block.
TEST(alloc_failure, the_chirp_and_the_four_steps_fail_cleanly_at_every_heap_request) {
  static const int64_t chirp[2] = {4, 97}, steps[1] = {16384}, padded[1] = {20000};
  refuse_each_request(dft_scenario(
      "chirp", ZORVIK_TWIDDLES_EXACT, 2 * 388, 2 * 388,
      [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
        return zorvik_dft_c2c(ctx, 2, x.data(), chirp, nullptr, y->data(), chirp, nullptr, 2,
                              nullptr, nullptr, ZORVIK_DFT_FORWARD, ZORVIK_NORM_BACKWARD);
      }));
  refuse_each_request(dft_scenario(
      "four steps", ZORVIK_TWIDDLES_LIBM, 2 * 16384, 2 * (16384 + 20000),
      [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
        if (zorvik_dft_c2c(ctx, 1, x.data(), steps, nullptr, y->data(), steps, nullptr, 1, nullptr,
                           nullptr, ZORVIK_DFT_BACKWARD, ZORVIK_NORM_ORTHO) != 0)
          return 1;
        return zorvik_dft_c2c(ctx, 1, x.data(), steps, nullptr, y->data() + 2 * 16384, padded,
                              nullptr, 1, nullptr, padded, ZORVIK_DFT_FORWARD,
                              ZORVIK_NORM_BACKWARD);
      }));
}

// Each memory block of the transforms refused once, on four threads: the
// four steps' block, from a whole input and (twice the size) a padded one,
// and c2r's temporary with the four steps' block inside it.  The call
// fails with that block's message, the figures as they were, and the
// context then gives the bits of a call without refusal.
TEST(alloc_failure, each_block_of_the_transforms_is_refused_once_with_its_message) {
  static const int64_t rows[2] = {2, 16384}, padded_rows[2] = {2, 20000}, padded[1] = {20000};
  static const int64_t half[2] = {16384, 3}, whole[2] = {16384, 4};
  struct call {
    const char *name;
    size_t in_count, out_count;
    dft_call run;
  };
  const call calls[] = {
      {"four steps", 4 * 16384, 4 * 16384,
       [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
         return zorvik_dft_c2c(ctx, 2, x.data(), rows, nullptr, y->data(), rows, nullptr, 1,
                               nullptr, nullptr, ZORVIK_DFT_FORWARD, ZORVIK_NORM_BACKWARD);
       }},
      {"four steps, padded", 4 * 16384, 4 * 20000,
       [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
         return zorvik_dft_c2c(ctx, 2, x.data(), rows, nullptr, y->data(), padded_rows, nullptr, 1,
                               nullptr, padded, ZORVIK_DFT_FORWARD, ZORVIK_NORM_BACKWARD);
       }},
      {"c2r over two axes", 2 * 3 * 16384, 4 * 16384,
       [](zorvik_context *ctx, const std::vector<double> &x, std::vector<double> *y) {
         return zorvik_dft_c2r(ctx, 2, x.data(), half, nullptr, y->data(), whole, nullptr, 2,
                               nullptr, nullptr, ZORVIK_DFT_BACKWARD, ZORVIK_NORM_BACKWARD);
       }},
  };
  const int64_t saved_min = zrt_dft_parallel_min;
  zrt_dft_parallel_min = 0;  // every batch to the threads
  for (const call &c : calls) {
    SCOPED_TRACE(c.name);
    const std::vector<double> in = random_values(c.in_count, 41, value_bound);
    std::vector<double> want(c.out_count);
    // The blocks the call takes, in order, from its memory log: each
    // refusal's message names the size and tag of its own.
    std::vector<std::string> refusals;
    {
      zorvik_context *ctx = make_context(1, ZORVIK_TWIDDLES_LIBM, 4);
      std::istringstream log(stderr_of([&] { EXPECT_EQ(c.run(ctx, in, &want), 0); }));
      for (std::string line; std::getline(log, line);) {
        const std::string head = "Allocating ";
        const size_t space = line.find(" in default space");
        if (line.rfind(head, 0) == 0 && space != std::string::npos)
          refusals.push_back("Cannot allocate " + line.substr(head.size(), space - head.size()) +
                             " in default space: out of memory.\n");
      }
      zorvik_context_free(ctx);
    }
    ASSERT_FALSE(refusals.empty());
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
    for (size_t k = 0; k < refusals.size(); ++k) {
      SCOPED_TRACE("refused block " + std::to_string(k));
      const int64_t peak = ctx->peak_bytes;
      std::vector<double> out(c.out_count);
      zrt_fail_alloc_after = static_cast<int64_t>(k);
      EXPECT_NE(c.run(ctx, in, &out), 0);
      EXPECT_EQ(zrt_fail_alloc_after, -1);  // the refusal did happen
      zrt_fail_alloc_after = -1;
      const std::string text = take_error(ctx);
      EXPECT_EQ(text, refusals[k]);
      EXPECT_TRUE(is_out_of_memory(text)) << text;
      EXPECT_EQ(ctx->current_bytes, 0);
      if (k == 0) {
        EXPECT_EQ(ctx->peak_bytes, peak);
      }
    }
    std::vector<double> out(c.out_count);
    EXPECT_EQ(c.run(ctx, in, &out), 0) << take_error(ctx);
    EXPECT_TRUE(same_bits(out, want));
    EXPECT_EQ(zrt_workers_started(ctx), 3);
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }
  zrt_dft_parallel_min = saved_min;
}

// Each constructor: null with a message, nothing counted; when it
// succeeds, the values are the host's.
TEST(alloc_failure, every_handle_constructor_fails_cleanly_at_every_heap_request) {
  static const std::vector<double> data = random_values(24, 23, value_bound);
  const auto *raw = reinterpret_cast<const unsigned char *>(data.data());
  const auto same = [](const std::vector<double> &got, size_t from) {
    return same_bits(got,
                     std::vector<double>(data.begin() + from, data.begin() + from + got.size()));
  };
  const scenario constructors[] = {
      {.name = "zorvik_new_f64_2d",
       .call =
           [&](zorvik_context *ctx) {
             zorvik_f64_2d *a = zorvik_new_f64_2d(ctx, data.data(), 4, 6);
             if (a == nullptr) return false;
             std::vector<double> got(24);
             zorvik_values_f64_2d(ctx, a, got.data());
             EXPECT_TRUE(same(got, 0));
             return zorvik_free_f64_2d(ctx, a) == 0;
           }},
      {.name = "zorvik_new_raw_f64_2d",
       .call =
           [&](zorvik_context *ctx) {
             zorvik_f64_2d *a = zorvik_new_raw_f64_2d(ctx, raw, 16, 2, 11);
             if (a == nullptr) return false;
             std::vector<double> got(22);
             zorvik_values_f64_2d(ctx, a, got.data());
             EXPECT_TRUE(same(got, 2));
             return zorvik_free_f64_2d(ctx, a) == 0;
           }},
      {.name = "zorvik_new_f64_3d",
       .call =
           [&](zorvik_context *ctx) {
             zorvik_f64_3d *a = zorvik_new_f64_3d(ctx, data.data(), 2, 3, 4);
             if (a == nullptr) return false;
             EXPECT_TRUE(same(values_of(ctx, a), 0));
             return zorvik_free_f64_3d(ctx, a) == 0;
           }},
      {.name = "zorvik_new_raw_f64_3d",
       .call =
           [&](zorvik_context *ctx) {
             zorvik_f64_3d *a = zorvik_new_raw_f64_3d(ctx, raw, 8, 1, 1, 23);
             if (a == nullptr) return false;
             EXPECT_TRUE(same(values_of(ctx, a), 1));
             return zorvik_free_f64_3d(ctx, a) == 0;
           }},
      {.name = "zorvik_new_opaque_arr_c_2d",
       .call =
           [&](zorvik_context *ctx) {
             zorvik_opaque_arr_c_2d *c =
                 zorvik_new_opaque_arr_c_2d(ctx, data.data(), data.data() + 12, 3, 4);
             if (c == nullptr) return false;
             EXPECT_TRUE(same(values_of(ctx, c), 0));
             return zorvik_free_opaque_arr_c_2d(ctx, c) == 0;
           }},
      // Pairs in, pairs out: the copy-out asks the heap for nothing.
      {.name = "zorvik_new_opaque_arr_c_2d_interleaved",
       .call =
           [&](zorvik_context *ctx) {
             zorvik_opaque_arr_c_2d *c =
                 zorvik_new_opaque_arr_c_2d_interleaved(ctx, data.data(), 4, 3);
             if (c == nullptr) return false;
             std::vector<double> got(24);
             EXPECT_EQ(zorvik_values_opaque_arr_c_2d_interleaved(ctx, c, got.data()), 0);
             EXPECT_TRUE(same(got, 0));
             return zorvik_free_opaque_arr_c_2d(ctx, c) == 0;
           }},
  };
  for (const scenario &s : constructors) refuse_each_request(s);
}

// Configuration and context: null, and nothing held (the leak checkers
// see the rest).
TEST(alloc_failure, configuration_and_context_are_null_when_refused) {
  const scenario making = {.name = "zorvik_context_config_new and zorvik_context_new",
                           .call = [](zorvik_context *) {
                             zorvik_context_config *cfg = zorvik_context_config_new();
                             if (cfg == nullptr) return false;
                             zorvik_context *made = zorvik_context_new(cfg);
                             zorvik_context_config_free(cfg);
                             if (made == nullptr) return false;
                             zorvik_context_free(made);
                             return true;
                           }};
  // The messages of refusals here would have no context to go to.
  const int64_t used = requests_of(making);
  EXPECT_EQ(used, 4);  // configuration, context, and its spare error slot and text
  for (int64_t k = 0; k < used; ++k) {
    SCOPED_TRACE(testing::Message() << "request " << k << " refused");
    zrt_fail_heap_after = k;
    EXPECT_FALSE(making.call(nullptr));
    EXPECT_EQ(zrt_fail_heap_after, -1);
    zrt_fail_heap_after = -1;
  }
}

// Calls that fail whatever the heap does, whose only requests are those
// of their message (the thread's token, the text, its slot): refused,
// the message still arrives whole, from the context's spares.
TEST(alloc_failure, a_failure_keeps_its_message_when_the_heap_refuses_the_message) {
  const scenario overflowing = {
      .name = "a constructor whose byte count overflows",
      .call =
          [](zorvik_context *ctx) {
            return zorvik_new_f64_2d(ctx, nullptr, INT64_MAX, 2) != nullptr;
          },
      .failure =
          "Cannot allocate a 9223372036854775807 x 2 array of f64 for arr->mem in default "
          "space: the byte count overflows int64.\n"};
  refuse_each_request(overflowing);

  auto in = std::make_shared<zorvik_f64_3d *>(nullptr);
  const scenario too_wide = {
      .name = "an entry call with an extent past 32 bits",
      .prepare =
          [in](zorvik_context *ctx) {
            *in = zorvik_new_f64_3d(ctx, nullptr, 0, int64_t{1} << 32, 1);
            ASSERT_NE(*in, nullptr);
          },
      .call =
          [in](zorvik_context *ctx) {
            zorvik_f64_3d *out = nullptr;
            return zorvik_entry_fouriertest(ctx, &out, *in) == 0;
          },
      .release = [in](zorvik_context *ctx) { zorvik_free_f64_3d(ctx, *in); },
      .failure =
          "Entry point fouriertest: dimension 1 of the argument is 4294967296, which does "
          "not fit in 32 bits.\n"};
  refuse_each_request(too_wide);
}

// The same on contexts with four threads, whose passes go to the workers
// however small: refused block k of the call (the block hook, by block
// rather than by heap request, so that the count does not depend on which
// thread takes which part first) fails cleanly as on one thread.

class threaded_alloc_failure : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
    saved_min_ = zrt_radix2_parallel_min;
    zrt_radix2_parallel_min = 0;
  }
  void TearDown() override {
    zrt_fail_alloc_after = -1;
    zrt_radix2_parallel_min = saved_min_;
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }

  // How many blocks `call` allocates when nothing is refused.
  int64_t allocations_of(const std::function<void()> &call) {
    zrt_fail_alloc_after = plenty;
    call();
    const int64_t used = plenty - zrt_fail_alloc_after;
    zrt_fail_alloc_after = -1;
    return used;
  }

  // Refuses each block of `entry` in turn, then lets them all through.
  template <class Handle>
  void refuse_each_block(Handle *in, int (*entry)(zorvik_context *, Handle **, const Handle *),
                         int (*release)(zorvik_context *, Handle *)) {
    Handle *expected = nullptr;
    const int64_t blocks = allocations_of([&] { entry(ctx, &expected, in); });
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(zrt_workers_started(ctx), 3);  // the passes did go to the workers
    ASSERT_GE(blocks, 1);
    const std::vector<double> want = values_of(ctx, expected);
    release(ctx, expected);

    const int64_t before = ctx->current_bytes;
    Handle sentinel{};
    for (int64_t k = 0; k < blocks; ++k) {
      SCOPED_TRACE("refused block " + std::to_string(k));
      zrt_fail_alloc_after = k;
      Handle *out = &sentinel;
      EXPECT_NE(entry(ctx, &out, in), 0);
      EXPECT_EQ(zrt_fail_alloc_after, -1);  // the refusal did happen
      EXPECT_EQ(out, &sentinel);
      const std::string text = take_error(ctx);
      EXPECT_TRUE(is_out_of_memory(text) && text.find(" in default space") != std::string::npos)
          << text;
      EXPECT_EQ(ctx->current_bytes, before);
    }
    zrt_fail_alloc_after = blocks;
    Handle *out = nullptr;
    ASSERT_EQ(entry(ctx, &out, in), 0);
    EXPECT_TRUE(same_bits(values_of(ctx, out), want));
    EXPECT_EQ(take_error(ctx), "(none)");
    release(ctx, out);
  }

  zorvik_context *ctx = nullptr;
  int64_t saved_min_ = 0;
};

// One matrix, its passes split over the threads, and a stack of four,
// one matrix to a thread.
TEST_F(threaded_alloc_failure, fouriertest_fails_cleanly_at_every_block) {
  for (int d0 : {1, 4}) {
    SCOPED_TRACE(testing::Message() << d0 << " matrices");
    // 32 rows: four groups for the workers on every kernel, eight rows a
    // group included.
    zrt_fail_alloc_after = -1;  // the last call of a round leaves the hook at 0
    const stack_case s = make_stack(d0, 32, 13, 21);
    zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, s.values.data(), s.d0, s.d1, s.d2);
    ASSERT_NE(in, nullptr);
    refuse_each_block<zorvik_f64_3d>(in, zorvik_entry_fouriertest, zorvik_free_f64_3d);
    zorvik_free_f64_3d(ctx, in);
  }
}

TEST_F(threaded_alloc_failure, fft2D_fails_cleanly_at_every_block) {
  zorvik_opaque_arr_c_2d *in = new_complex(ctx, make_complex(33, 12, 22));
  ASSERT_NE(in, nullptr);
  refuse_each_block<zorvik_opaque_arr_c_2d>(in, zorvik_entry_fft2D, zorvik_free_opaque_arr_c_2d);
  zorvik_free_opaque_arr_c_2d(ctx, in);
}

}  // namespace
