// Null arguments to every function of the C interface that takes a
// pointer: releasing null does nothing and succeeds (a failed call leaves
// its result null, and cleanup paths free whatever they hold); anything
// else gives the function's failure value, with a message naming the
// function and the argument when there is a context to leave it on.
// Nothing is allocated, written or left locked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Runs tables of calls that carry a null somewhere and compares what each one leaves behind. A row
// pairs a label with a callable, the number it must return and the text it must leave; the fixture
// builds one live handle of each kind, and check runs the rows in order against the fixture's
// context. After each row it looks at stderr, the stored error, the byte count and the context's
// mutex, so a row that disturbs shared state is caught before the next one runs. Configuration
// setters and functions that need no handles are asserted directly in plain tests at the end.
struct row {
  const char *call;
  // Gets the fixture's context; rows that test a null context ignore the argument and pass nullptr
  // themselves.
  std::function<long long(zorvik_context *)> run;  // the call's result, as a number
  long long result;
  const char *message;  // left on the context, or null for none
};

// Reduces a returned pointer to something a row can state in advance: 0 for null, 1 for any
// address. Rows for functions returning pointers therefore expect 0 on failure, while rows for
// functions returning a status expect 1.
long long as_number(const void *p) { return p == nullptr ? 0 : 1; }

// Row lambdas capture by reference and read these members when check runs them, so the handles
// must stay valid until the last row has finished.
class null_arguments : public testing::Test {
 protected:
  void SetUp() override {
    ctx = make_context(1);
    // The captured stderr text is dropped here, unlike in check, where it must be empty.
    stderr_of([&] {
      a2 = zorvik_new_f64_2d(ctx, data, 2, 2);
      // 1 x 2 x 2 is four elements, just like the 2 x 2 arrays, so the one data buffer serves
      // every shape.
      a3 = zorvik_new_f64_3d(ctx, data, 1, 2, 2);
      // 0 x 3 has no elements, which is why null data yields a real handle here.
      empty = zorvik_new_f64_2d(ctx, nullptr, 0, 3);
      // The same buffer is passed as real and as imaginary part; the tests on this handle do not
      // depend on the two differing.
      c = zorvik_new_opaque_arr_c_2d(ctx, data, data, 2, 2);
      empty_c = zorvik_new_opaque_arr_c_2d_interleaved(ctx, nullptr, 0, 3);
    });
    // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, which
    // then passes any null handles to the release functions.
    ASSERT_TRUE(a2 != nullptr && a3 != nullptr && empty != nullptr && c != nullptr &&
                empty_c != nullptr);
  }
  void TearDown() override {
    stderr_of([&] {
      zorvik_free_f64_2d(ctx, a2);
      zorvik_free_f64_3d(ctx, a3);
      zorvik_free_f64_2d(ctx, empty);
      zorvik_free_opaque_arr_c_2d(ctx, c);
      zorvik_free_opaque_arr_c_2d(ctx, empty_c);
    });
    // Must come after the releases and before the context is freed: the count then covers
    // everything the fixture and the test made, and ctx can still be read.
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }

  void check(const std::vector<row> &rows) {
    for (const row &r : rows) {
      SCOPED_TRACE(r.call);
      // Taken anew for each row. The fixture's handles are still alive, so the requirement is an
      // unchanged count, not zero.
      const int64_t before = ctx->current_bytes;
      // No row expects -1, so a result that was never assigned cannot pass as a 0 or a 1.
      long long got = -1;
      EXPECT_EQ(stderr_of([&] { got = r.run(ctx); }), "");
      EXPECT_EQ(got, r.result);
      // Taking the text also removes it, so a message from one row cannot be mistaken for the next
      // row's. Rows with a null context are held to "(none)" on the fixture's context as well.
      EXPECT_EQ(take_error(ctx), r.message != nullptr ? r.message : "(none)");
      EXPECT_EQ(ctx->current_bytes, before);
      // trylock answers at once, where a plain lock could wait forever on a mutex left held. The
      // assertion is fatal because later rows might block on that same mutex; it ends check, not
      // the calling test.
      ASSERT_EQ(pthread_mutex_trylock(&ctx->mutex), 0) << "lock left held";
      // Undoes the successful trylock, since the next row's call may need the mutex.
      pthread_mutex_unlock(&ctx->mutex);
    }
  }

  const double data[4] = {1, 2, 3, 4};
  double dst[4] = {};
  // Room for a 2 x 2 complex matrix with both parts of each element: 2 * 2 * 2 = 8 doubles.
  double pairs[8] = {};
  zorvik_context *ctx = nullptr;
  zorvik_f64_2d *a2 = nullptr;
  zorvik_f64_3d *a3 = nullptr;
  zorvik_f64_2d *empty = nullptr;
  zorvik_opaque_arr_c_2d *c = nullptr;
  zorvik_opaque_arr_c_2d *empty_c = nullptr;
};

TEST_F(null_arguments, release_functions_accept_null) {
  // The row with both arguments null succeeds, whereas a null context with a live handle returns 1
  // in a later test: with nothing to release, the missing context does not matter.
  check({
      {"zorvik_free_f64_2d(ctx, NULL)", [](auto *x) { return zorvik_free_f64_2d(x, nullptr); }, 0,
       nullptr},
      {"zorvik_free_f64_3d(ctx, NULL)", [](auto *x) { return zorvik_free_f64_3d(x, nullptr); }, 0,
       nullptr},
      {"zorvik_free_opaque_arr_c_2d(ctx, NULL)",
       [](auto *x) { return zorvik_free_opaque_arr_c_2d(x, nullptr); }, 0, nullptr},
      {"zorvik_free_f64_2d(NULL, NULL)",
       [](auto *) { return zorvik_free_f64_2d(nullptr, nullptr); }, 0, nullptr},
      {"zorvik_context_free(NULL)",
       [](auto *) {
         // No status is examined; the constant 0 merely satisfies the row, and what is tested is
         // that the call returns and leaves the fixture's context undisturbed.
         zorvik_context_free(nullptr);
         return 0;
       },
       0, nullptr},
      {"zorvik_context_config_free(NULL)",
       [](auto *) {
         zorvik_context_config_free(nullptr);
         return 0;
       },
       0, nullptr},
  });
}

TEST_F(null_arguments, handle_functions_fail_with_a_message) {
  // Messages are compared whole, including the final newline. Where one part of a complex matrix
  // is given and the other is null, the unchanged byte count in check shows that nothing of the
  // first part remains.
  check({
      {"zorvik_new_f64_2d(ctx, NULL, 2, 2)",
       [](auto *x) { return as_number(zorvik_new_f64_2d(x, nullptr, 2, 2)); }, 0,
       "zorvik_new_f64_2d: data is null.\n"},
      {"zorvik_new_raw_f64_2d(ctx, NULL, 8, 1, 1)",
       [](auto *x) { return as_number(zorvik_new_raw_f64_2d(x, nullptr, 8, 1, 1)); }, 0,
       "zorvik_new_raw_f64_2d: data is null.\n"},
      {"zorvik_new_f64_3d(ctx, NULL, 1, 1, 1)",
       [](auto *x) { return as_number(zorvik_new_f64_3d(x, nullptr, 1, 1, 1)); }, 0,
       "zorvik_new_f64_3d: data is null.\n"},
      {"zorvik_new_raw_f64_3d(ctx, NULL, 0, 1, 2, 1)",
       [](auto *x) { return as_number(zorvik_new_raw_f64_3d(x, nullptr, 0, 1, 2, 1)); }, 0,
       "zorvik_new_raw_f64_3d: data is null.\n"},
      {"zorvik_new_opaque_arr_c_2d(ctx, NULL, im, 2, 2)",
       [&](auto *x) { return as_number(zorvik_new_opaque_arr_c_2d(x, nullptr, data, 2, 2)); }, 0,
       "zorvik_new_opaque_arr_c_2d: re is null.\n"},
      // The real part, made first, goes back again.
      {"zorvik_new_opaque_arr_c_2d(ctx, re, NULL, 2, 2)",
       [&](auto *x) { return as_number(zorvik_new_opaque_arr_c_2d(x, data, nullptr, 2, 2)); }, 0,
       "zorvik_new_opaque_arr_c_2d: im is null.\n"},
      {"zorvik_new_opaque_arr_c_2d_interleaved(ctx, NULL, 2, 2)",
       [](auto *x) { return as_number(zorvik_new_opaque_arr_c_2d_interleaved(x, nullptr, 2, 2)); },
       0, "zorvik_new_opaque_arr_c_2d_interleaved: z is null.\n"},
      {"zorvik_values_f64_2d(ctx, NULL, dst)",
       [&](auto *x) { return zorvik_values_f64_2d(x, nullptr, dst); }, 1,
       "zorvik_values_f64_2d: arr is null.\n"},
      {"zorvik_values_f64_3d(ctx, NULL, dst)",
       [&](auto *x) { return zorvik_values_f64_3d(x, nullptr, dst); }, 1,
       "zorvik_values_f64_3d: arr is null.\n"},
      {"zorvik_values_f64_2d(ctx, arr, NULL)",
       [&](auto *x) { return zorvik_values_f64_2d(x, a2, nullptr); }, 1,
       "zorvik_values_f64_2d: dst is null.\n"},
      {"zorvik_values_f64_3d(ctx, arr, NULL)",
       [&](auto *x) { return zorvik_values_f64_3d(x, a3, nullptr); }, 1,
       "zorvik_values_f64_3d: dst is null.\n"},
      {"zorvik_values_opaque_arr_c_2d_interleaved(ctx, NULL, z)",
       [&](auto *x) { return zorvik_values_opaque_arr_c_2d_interleaved(x, nullptr, pairs); }, 1,
       "zorvik_values_opaque_arr_c_2d_interleaved: arr is null.\n"},
      {"zorvik_values_opaque_arr_c_2d_interleaved(ctx, arr, NULL)",
       [&](auto *x) { return zorvik_values_opaque_arr_c_2d_interleaved(x, c, nullptr); }, 1,
       "zorvik_values_opaque_arr_c_2d_interleaved: z is null.\n"},
      {"zorvik_values_raw_f64_2d(ctx, NULL)",
       [](auto *x) { return as_number(zorvik_values_raw_f64_2d(x, nullptr)); }, 0,
       "zorvik_values_raw_f64_2d: arr is null.\n"},
      {"zorvik_values_raw_f64_3d(ctx, NULL)",
       [](auto *x) { return as_number(zorvik_values_raw_f64_3d(x, nullptr)); }, 0,
       "zorvik_values_raw_f64_3d: arr is null.\n"},
      {"zorvik_shape_f64_2d(ctx, NULL)",
       [](auto *x) { return as_number(zorvik_shape_f64_2d(x, nullptr)); }, 0,
       "zorvik_shape_f64_2d: arr is null.\n"},
      {"zorvik_shape_f64_3d(ctx, NULL)",
       [](auto *x) { return as_number(zorvik_shape_f64_3d(x, nullptr)); }, 0,
       "zorvik_shape_f64_3d: arr is null.\n"},
      {"zorvik_opaque_arr_c_2d_real(ctx, NULL)",
       [](auto *x) { return as_number(zorvik_opaque_arr_c_2d_real(x, nullptr)); }, 0,
       "zorvik_opaque_arr_c_2d_real: arr is null.\n"},
      {"zorvik_opaque_arr_c_2d_imag(ctx, NULL)",
       [](auto *x) { return as_number(zorvik_opaque_arr_c_2d_imag(x, nullptr)); }, 0,
       "zorvik_opaque_arr_c_2d_imag: arr is null.\n"},
  });
}

// Without elements there is nothing to write: null is fine (and so for
// the constructors' data; the C host test makes such a handle).
TEST_F(null_arguments, arrays_without_elements_take_null_data) {
  // The same calls with a null destination return 1 for the 2 x 2 handles above; here the extent 0
  // x 3 makes the element count zero, so they return 0 and leave no message.
  check({
      {"zorvik_values_f64_2d(ctx, empty, NULL)",
       [&](auto *x) { return zorvik_values_f64_2d(x, empty, nullptr); }, 0, nullptr},
      {"zorvik_values_opaque_arr_c_2d_interleaved(ctx, empty, NULL)",
       [&](auto *x) { return zorvik_values_opaque_arr_c_2d_interleaved(x, empty_c, nullptr); }, 0,
       nullptr},
  });
}

TEST_F(null_arguments, entry_functions_fail_with_a_message) {
  // Both start null so that a result stored by a failing entry function would show in the checks
  // after the table.
  zorvik_f64_3d *out3 = nullptr;
  zorvik_opaque_arr_c_2d *outc = nullptr;
  check({
      {"zorvik_entry_fouriertest(ctx, NULL, in0)",
       [&](auto *x) { return zorvik_entry_fouriertest(x, nullptr, a3); }, 1,
       "zorvik_entry_fouriertest: out0 is null.\n"},
      {"zorvik_entry_fouriertest(ctx, &out, NULL)",
       [&](auto *x) { return zorvik_entry_fouriertest(x, &out3, nullptr); }, 1,
       "zorvik_entry_fouriertest: in0 is null.\n"},
      {"zorvik_entry_fft2D(ctx, NULL, in0)",
       [&](auto *x) { return zorvik_entry_fft2D(x, nullptr, c); }, 1,
       "zorvik_entry_fft2D: out0 is null.\n"},
      {"zorvik_entry_fft2D(ctx, &out, NULL)",
       [&](auto *x) { return zorvik_entry_fft2D(x, &outc, nullptr); }, 1,
       "zorvik_entry_fft2D: in0 is null.\n"},
  });
  EXPECT_EQ(out3, nullptr);
  EXPECT_EQ(outc, nullptr);
}

// Without a context there is nowhere to leave a message: only the failure
// value, and the handles are left as they were.
TEST_F(null_arguments, a_null_context_gives_the_failure_value) {
  zorvik_f64_3d *out3 = nullptr;
  zorvik_opaque_arr_c_2d *outc = nullptr;
  // The release rows must really refuse: a2, a3 and c still belong to the fixture, and TearDown
  // releases them again through the valid context.
  check({
      {"zorvik_new_f64_2d(NULL, data, 2, 2)",
       [&](auto *) { return as_number(zorvik_new_f64_2d(nullptr, data, 2, 2)); }, 0, nullptr},
      {"zorvik_new_raw_f64_3d(NULL, data, 0, 1, 1, 1)",
       [&](auto *) {
         // The raw constructor takes bytes, hence the cast; a 1 x 1 x 1 array needs only the first
         // double of data.
         return as_number(zorvik_new_raw_f64_3d(
             nullptr, reinterpret_cast<const unsigned char *>(data), 0, 1, 1, 1));
       },
       0, nullptr},
      {"zorvik_new_opaque_arr_c_2d(NULL, re, im, 2, 2)",
       [&](auto *) { return as_number(zorvik_new_opaque_arr_c_2d(nullptr, data, data, 2, 2)); }, 0,
       nullptr},
      {"zorvik_new_opaque_arr_c_2d_interleaved(NULL, z, 2, 2)",
       [&](auto *) {
         return as_number(zorvik_new_opaque_arr_c_2d_interleaved(nullptr, pairs, 2, 2));
       },
       0, nullptr},
      {"zorvik_free_f64_2d(NULL, arr)", [&](auto *) { return zorvik_free_f64_2d(nullptr, a2); }, 1,
       nullptr},
      {"zorvik_free_f64_3d(NULL, arr)", [&](auto *) { return zorvik_free_f64_3d(nullptr, a3); }, 1,
       nullptr},
      {"zorvik_free_opaque_arr_c_2d(NULL, arr)",
       [&](auto *) { return zorvik_free_opaque_arr_c_2d(nullptr, c); }, 1, nullptr},
      {"zorvik_values_f64_2d(NULL, arr, dst)",
       [&](auto *) { return zorvik_values_f64_2d(nullptr, a2, dst); }, 1, nullptr},
      {"zorvik_values_opaque_arr_c_2d_interleaved(NULL, arr, z)",
       [&](auto *) { return zorvik_values_opaque_arr_c_2d_interleaved(nullptr, c, pairs); }, 1,
       nullptr},
      {"zorvik_entry_fouriertest(NULL, &out, in0)",
       [&](auto *) { return zorvik_entry_fouriertest(nullptr, &out3, a3); }, 1, nullptr},
      {"zorvik_entry_fft2D(NULL, &out, in0)",
       [&](auto *) { return zorvik_entry_fft2D(nullptr, &outc, c); }, 1, nullptr},
      {"zorvik_context_get_error(NULL)",
       [](auto *) { return as_number(zorvik_context_get_error(nullptr)); }, 0, nullptr},
      {"zorvik_debugging_report(NULL)",
       [](auto *) {
         zorvik_debugging_report(nullptr);
         return 0;
       },
       0, nullptr},
  });
  // These pointers were handed over with a valid input, so only the null context stands between
  // the call and a stored result.
  EXPECT_EQ(out3, nullptr);
  EXPECT_EQ(outc, nullptr);
  // The handles are intact: their values read back.
  EXPECT_EQ(zorvik_values_f64_2d(ctx, a2, dst), 0);
  // dst starts as zeros, and index 3 is the last element of the 2 x 2 array, data[3] = 4, so the
  // copy must have reached the end.
  EXPECT_EQ(dst[3], 4.0);
}

// Every setter of a configuration, with values it takes and values it
// refuses: a null configuration is never written through.
TEST(null_arguments_without_context, every_configuration_setter_refuses_a_null_cfg) {
  const struct {
    const char *call;
    std::function<int(int)> set;  // the status, 1 for the setters without one
    std::vector<int> values;
  } setters[] = {
      {"zorvik_context_config_set_debugging",
       [](int v) {
         // There is no status to return, so the lambda supplies 1 to meet the common non-zero
         // check; the test is that the call survives the null.
         zorvik_context_config_set_debugging(nullptr, v);
         return 1;
       },
       {0, 1, 2}},
      {"zorvik_context_config_set_logging",
       [](int v) {
         zorvik_context_config_set_logging(nullptr, v);
         return 1;
       },
       {0, 1}},
      {"zorvik_context_config_set_twiddles",
       [](int v) { return zorvik_context_config_set_twiddles(nullptr, v); },
       {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT, 7}},
      {"zorvik_context_config_set_num_threads",
       [](int v) { return zorvik_context_config_set_num_threads(nullptr, v); },
       {0, 1, 4, 1000, -1}},
  };
  // For a value the setter would otherwise take, the non-zero status can only come from the null
  // configuration; refused values show that the two errors together still end in a plain failure.
  for (const auto &s : setters)
    for (int v : s.values) {
      SCOPED_TRACE(testing::Message() << s.call << "(NULL, " << v << ")");
      EXPECT_NE(s.set(v), 0);
    }
}

// Functions without a context.
TEST(null_arguments_without_context, give_their_failure_value) {
  EXPECT_EQ(zorvik_context_new(nullptr), nullptr);
  EXPECT_EQ(zorvik_context_sync(nullptr), 0);  // ctx is not looked at
  // The pause and unpause calls give nothing to compare; returning normally is the whole check.
  zorvik_context_pause_profiling(nullptr);
  zorvik_context_unpause_profiling(nullptr);
  // Sines and cosines lie in [-1, 1], so 7 cannot be a computed value and any write to either
  // variable would show.
  double c = 7, sn = 7;
  // Each function is called twice, with a different output null each time, while the other output
  // is valid.
  EXPECT_NE(zorvik_twiddle_factor(ZORVIK_TWIDDLES_LIBM, 1, 1, nullptr, &sn), 0);
  EXPECT_NE(zorvik_twiddle_factor(ZORVIK_TWIDDLES_EXACT, 1, 1, &c, nullptr), 0);
  EXPECT_NE(zorvik_dft_root(ZORVIK_TWIDDLES_LIBM, 1, 3, nullptr, &sn), 0);
  EXPECT_NE(zorvik_dft_root(ZORVIK_TWIDDLES_EXACT, 1, 3, &c, nullptr), 0);
  // A call with one null output must not fill in the other: c was the valid one in two of the
  // calls above and sn in the other two.
  EXPECT_EQ(c, 7);
  EXPECT_EQ(sn, 7);
}

}  // namespace
