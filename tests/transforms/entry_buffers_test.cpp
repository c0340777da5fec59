// The entries' one-call forms against the five calls with handles they
// stand for: the same bits, the same memory log line for line, nothing
// left counted; the output may be the input; the entry's refusals come
// through with its message.  (Null arguments and refused heap requests:
// tests/robustness.)
#include <cstdint>
#include <string>
#include <vector>

#include "gtest_support.h"
#include "zrt.h"

namespace {

// A call on a fresh context with the memory log on: the log, and the
// figures checked back at 0 bytes.
template <typename F>
std::string logged(F &&call) {
  zorvik_context *ctx = make_context(1);
  std::string log = stderr_of([&] {
    call(ctx);
    zorvik_debugging_report(ctx);
  });
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
  return log;
}

std::vector<double> fouriertest_by_handles(zorvik_context *ctx, const std::vector<double> &x,
                                           int64_t d0, int64_t d1, int64_t d2) {
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), d0, d1, d2), *out = nullptr;
  EXPECT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0);
  zorvik_free_f64_3d(ctx, in);
  std::vector<double> y(x.size());
  EXPECT_EQ(zorvik_values_f64_3d(ctx, out, y.data()), 0);
  zorvik_free_f64_3d(ctx, out);
  return y;
}

std::vector<double> fft2d_by_handles(zorvik_context *ctx, const std::vector<double> &z,
                                     int64_t rows, int64_t cols) {
  zorvik_opaque_arr_c_2d *in = zorvik_new_opaque_arr_c_2d_interleaved(ctx, z.data(), rows, cols);
  zorvik_opaque_arr_c_2d *out = nullptr;
  EXPECT_EQ(zorvik_entry_fft2D(ctx, &out, in), 0);
  zorvik_free_opaque_arr_c_2d(ctx, in);
  std::vector<double> w(z.size());
  EXPECT_EQ(zorvik_values_opaque_arr_c_2d_interleaved(ctx, out, w.data()), 0);
  zorvik_free_opaque_arr_c_2d(ctx, out);
  return w;
}

TEST(entry_buffers, fouriertest_in_one_call_is_the_five_calls_with_handles) {
  const struct {
    int64_t d0, d1, d2;
  } shapes[] = {{2, 6, 5}, {1, 8, 16}, {3, 1, 7}, {0, 3, 4}, {2, 4, 0}};
  for (const auto &shape : shapes) {
    // clang 14's lambdas cannot capture structured bindings.
    const int64_t d0 = shape.d0, d1 = shape.d1, d2 = shape.d2;
    SCOPED_TRACE(testing::Message() << d0 << " x " << d1 << " x " << d2);
    const std::vector<double> x = random_values(static_cast<size_t>(d0 * d1 * d2), 40 + d1);
    std::vector<double> want, got(x.size()), in_place = x;
    const std::string five =
        logged([&](zorvik_context *ctx) { want = fouriertest_by_handles(ctx, x, d0, d1, d2); });
    EXPECT_EQ(logged([&](zorvik_context *ctx) {
                EXPECT_EQ(zorvik_entry_fouriertest_buffers(ctx, got.data(), x.data(), d0, d1, d2),
                          0);
              }),
              five);
    logged([&](zorvik_context *ctx) {
      EXPECT_EQ(zorvik_entry_fouriertest_buffers(ctx, in_place.data(), in_place.data(), d0, d1, d2),
                0);
    });
    EXPECT_TRUE(same_bits(got, want));
    EXPECT_TRUE(same_bits(in_place, want));
  }
}

TEST(entry_buffers, fft2D_in_one_call_is_the_five_calls_with_handles) {
  const struct { int64_t rows, cols; } shapes[] = {{6, 5}, {8, 8}, {1, 7}, {0, 3}, {4, 0}};
  for (const auto &shape : shapes) {
    const int64_t rows = shape.rows, cols = shape.cols;
    SCOPED_TRACE(testing::Message() << rows << " x " << cols);
    const std::vector<double> z = random_values(static_cast<size_t>(2 * rows * cols), 50 + cols);
    std::vector<double> want, got(z.size()), in_place = z;
    const std::string five =
        logged([&](zorvik_context *ctx) { want = fft2d_by_handles(ctx, z, rows, cols); });
    EXPECT_EQ(logged([&](zorvik_context *ctx) {
                EXPECT_EQ(zorvik_entry_fft2D_buffers(ctx, got.data(), z.data(), rows, cols), 0);
              }),
              five);
    logged([&](zorvik_context *ctx) {
      EXPECT_EQ(zorvik_entry_fft2D_buffers(ctx, in_place.data(), in_place.data(), rows, cols), 0);
    });
    EXPECT_TRUE(same_bits(got, want));
    EXPECT_TRUE(same_bits(in_place, want));
  }
}

// Without elements there is nothing to read or write: null buffers are
// fine (the entry still checks the extents).
TEST(entry_buffers, arrays_without_elements_take_null_buffers) {
  zorvik_context *ctx = make_context();
  EXPECT_EQ(zorvik_entry_fouriertest_buffers(ctx, nullptr, nullptr, 2, 0, 3), 0);
  EXPECT_EQ(zorvik_entry_fft2D_buffers(ctx, nullptr, nullptr, 3, 0), 0);
  EXPECT_EQ(take_error(ctx), "(none)");
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
}

TEST(entry_buffers, the_entries_refusals_come_through_with_their_messages) {
  zorvik_context *ctx = make_context();
  double untouched[2] = {-1, -1};
  EXPECT_NE(zorvik_entry_fouriertest_buffers(ctx, untouched, nullptr, 0, int64_t{1} << 32, 1), 0);
  EXPECT_EQ(take_error(ctx),
            "Entry point fouriertest: dimension 1 of the argument is 4294967296, which does not "
            "fit in 32 bits.\n");
  EXPECT_NE(zorvik_entry_fft2D_buffers(ctx, untouched, nullptr, 0, int64_t{1} << 32), 0);
  EXPECT_EQ(take_error(ctx),
            "Entry point fft2D: dimension 1 of the argument is 4294967296, which does not fit in "
            "32 bits.\n");
  // A negative extent is the constructor's to refuse, before anything is made.
  EXPECT_NE(zorvik_entry_fouriertest_buffers(ctx, untouched, untouched, 1, -2, 1), 0);
  EXPECT_EQ(take_error(ctx), "zorvik_new_f64_3d: dimension 1 is -2, which is negative.\n");
  EXPECT_EQ(untouched[0], -1);
  EXPECT_EQ(untouched[1], -1);
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
}

}  // namespace
