// What the n-dimensional transforms refuse, each with its message and
// nothing written; what they accept at the edges (empty results, null
// data of arrays without elements); and their memory log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dft_nd_support.h"
#include "gtest_support.h"
#include "zrt.h"

namespace {

// The two signs are -1 and 1, as the text expected for a sign of 0 spells out.
constexpr int fwd = ZORVIK_DFT_FORWARD, bwd = ZORVIK_DFT_BACKWARD;
constexpr int backward = ZORVIK_NORM_BACKWARD;
// 42 is exact in a double, so a plain comparison finds an element that was changed to another
// value.
constexpr double untouched = 42.0;

// The arrays a row calls with: 2 x 3 complex in and out, 2 x 3 reals,
// all filled with `untouched`, plus room for a shifted output.
struct arrays {
  // Six complex values take 12 doubles as (re, im) pairs. With 40 there is room for an output that
  // starts inside the same array: z + 2 would end at double 14.
  std::vector<double> z = std::vector<double>(40, untouched);
  std::vector<double> w = std::vector<double>(40, untouched);
  std::vector<double> r = std::vector<double>(40, untouched);
  std::vector<double> s = std::vector<double>(40, untouched);
  int64_t shape[2] = {2, 3};
  // The last axis keeps 3 / 2 + 1 = 2 complex values of its 3 reals.
  int64_t half[2] = {2, 2};  // r2c of 2 x 3 reals
  int64_t odd[2] = {2, 3};   // c2r of 2 x 3 complex gives 2 x 4 by default
  int64_t four[2] = {2, 4};
  // Looks at the inputs as well as the outputs, so a refused call that wrote into its own input
  // fails the row too.
  bool all_untouched() const {
    for (const auto *v : {&z, &w, &r, &s})
      for (double d : *v)
        if (d != untouched) return false;
    return true;
  }
};

// One refused call: a name for the trace, the call itself, which runs on freshly filled arrays,
// and the text it must leave in the context.
struct row {
  const char *name;
  // Shapes, strides and axes that `arrays` does not have are locals of the lambda, so they live
  // until the library's call returns.
  std::function<int(zorvik_context *, arrays &)> call;
  const char *message;  // null: none (the context is null)
};

// This is 2^62 - 1. Three times it is more than int64 holds, and one more than it, doubled, is
// 2^63, just past INT64_MAX.
const int64_t big = INT64_MAX / 2;

// Where a row breaks two rules at once, its message also pins which check comes first, so
// reordering the library's checks can fail a row here.
const row refusals[] = {
    {"a null context",
     [](zorvik_context *, arrays &a) {
       // Ignores the context it is handed and passes null, so there is nowhere to leave a message
       // and only the status can tell of the failure.
       return zorvik_dft_c2c(nullptr, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr,
                             2, nullptr, nullptr, fwd, backward);
     },
     nullptr},
    {"a null input",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_c2c(ctx, 2, nullptr, a.shape, nullptr, a.w.data(), a.shape, nullptr, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: in is null.\n"},
    {"a null output",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_r2c(ctx, 2, a.r.data(), a.shape, nullptr, nullptr, a.half, nullptr, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_r2c: out is null.\n"},
    {"a null input shape",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_c2r(ctx, 2, a.z.data(), nullptr, nullptr, a.r.data(), a.four, nullptr, 2,
                             nullptr, nullptr, bwd, backward);
     },
     "zorvik_dft_c2r: in_shape is null.\n"},
    {"a null output shape",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), nullptr, nullptr, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: out_shape is null.\n"},
    {"a null imaginary part of a split input",
     [](zorvik_context *ctx, arrays &a) {
       // Only the imaginary part is missing, so the message has to name in_im and not the input as
       // a whole.
       return zorvik_dft_c2c_split(ctx, 2, a.z.data(), nullptr, a.shape, nullptr, a.w.data(),
                                   a.s.data(), a.shape, nullptr, 2, nullptr, nullptr, fwd,
                                   backward);
     },
     "zorvik_dft_c2c_split: in_im is null.\n"},
    {"a null real part of a split output",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_r2c_split(ctx, 2, a.r.data(), a.shape, nullptr, nullptr, a.s.data(),
                                   a.half, nullptr, 2, nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_r2c_split: out_re is null.\n"},
    {"rank 0",
     [](zorvik_context *ctx, arrays &a) {
       // One axis is too many for rank 0 as well, so the message shows that the rank is checked
       // before naxes.
       return zorvik_dft_c2c(ctx, 0, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 1,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: rank 0 is out of range 1..32.\n"},
    {"rank 33",
     [](zorvik_context *ctx, arrays &a) {
       // 33 extents of 1 make an array of a single element, which leaves the rank as the only
       // thing wrong.
       const std::vector<int64_t> ones(33, 1);
       return zorvik_dft_c2c(ctx, 33, a.z.data(), ones.data(), nullptr, a.w.data(), ones.data(),
                             nullptr, 1, nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: rank 33 is out of range 1..32.\n"},
    {"no axes",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 0,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: naxes 0 is out of range 1..2 for rank 2.\n"},
    {"more axes than the rank",
     [](zorvik_context *ctx, arrays &a) {
       // The list also repeats axis 0, but the count is refused before the entries are compared.
       const int32_t axes[3] = {0, 1, 0};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 3,
                             axes, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: naxes 3 is out of range 1..2 for rank 2.\n"},
    {"an axis past the rank",
     [](zorvik_context *ctx, arrays &a) {
       // Rank 2 has the axes 0 and 1, so 2 is the first value past the end. The message gives the
       // position in the list, 1, along with the value.
       const int32_t axes[2] = {0, 2};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 2,
                             axes, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: axes[1] is 2, which is out of range for rank 2.\n"},
    {"a negative axis past the rank",
     [](zorvik_context *ctx, arrays &a) {
       // Negative axes count from the end: -1 is axis 1 and -2 is axis 0, so -3 is the first one
       // below the range.
       const int32_t axes[1] = {-3};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 1,
                             axes, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: axes[0] is -3, which is out of range for rank 2.\n"},
    {"an axis given twice, once counted from the end",
     [](zorvik_context *ctx, arrays &a) {
       // With rank 2, -1 becomes axis 1, the same as the first entry. The repeat shows only after
       // negative axes are resolved.
       const int32_t axes[2] = {1, -1};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 2,
                             axes, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: axes[0] and axes[1] are both axis 1.\n"},
    {"a length of 0",
     [](zorvik_context *ctx, arrays &a) {
       const int64_t lengths[1] = {0};
       // The output shape agrees with a length of 0, so a mismatch of shapes cannot be what is
       // refused.
       const int64_t out[2] = {2, 0};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), out, nullptr, 1,
                             nullptr, lengths, fwd, backward);
     },
     "zorvik_dft_c2c: lengths[0] is 0, which is below 1.\n"},
    {"a negative length",
     [](zorvik_context *ctx, arrays &a) {
       const int64_t lengths[2] = {2, -4};
       return zorvik_dft_c2r(ctx, 2, a.z.data(), a.shape, nullptr, a.r.data(), a.four, nullptr, 2,
                             nullptr, lengths, bwd, backward);
     },
     "zorvik_dft_c2r: lengths[1] is -4, which is below 1.\n"},
    {"the default length of an axis of extent 0",
     [](zorvik_context *ctx, arrays &a) {
       // With no lengths the transform takes the extent, here 0. Neither array has elements, yet
       // the call is refused: an empty batch is accepted, a transform of length 0 is not.
       const int64_t empty[2] = {2, 0};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), empty, nullptr, a.w.data(), empty, nullptr, 1,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: the default length along axis 1, its extent, is 0.\n"},
    {"the default length of c2r over one value",
     [](zorvik_context *ctx, arrays &a) {
       // One complex value stands for 2 * (1 - 1) = 0 reals by default. The output shape holds
       // that same 0, so only the length is at fault.
       const int64_t one[2] = {2, 1}, out[2] = {2, 0};
       return zorvik_dft_c2r(ctx, 2, a.z.data(), one, nullptr, a.r.data(), out, nullptr, 1, nullptr,
                             nullptr, fwd, backward);
     },
     "zorvik_dft_c2r: the default length along axis 1, 2 * (1 - 1), is below 1.\n"},
    {"a negative extent",
     [](zorvik_context *ctx, arrays &a) {
       // Axis 1 would also get a default length of -3, so this message shows that extents are
       // checked before default lengths.
       const int64_t negative[2] = {2, -3};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), negative, nullptr, a.w.data(), a.shape, nullptr, 1,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: in_shape[1] is -3, which is negative.\n"},
    {"a negative output extent",
     [](zorvik_context *ctx, arrays &a) {
       // The shape also differs from the result's [2][3], but the negative extent is reported
       // first.
       const int64_t negative[2] = {-2, 3};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), negative, nullptr, 1,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: out_shape[0] is -2, which is negative.\n"},
    {"an output shape other than the result's",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.four, nullptr, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: out_shape is [2][4], but the result's shape is [2][3].\n"},
    {"r2c's output with the input's extent",
     [](zorvik_context *ctx, arrays &a) {
       // The last axis of the result has 3 / 2 + 1 = 2 values, not the 3 of the real input.
       return zorvik_dft_r2c(ctx, 2, a.r.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_r2c: out_shape is [2][3], but the result's shape is [2][2].\n"},
    {"a sign of 0",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 2,
                             nullptr, nullptr, 0, backward);
     },
     "zorvik_dft_c2c: sign 0 is neither -1 (ZORVIK_DFT_FORWARD) nor 1 (ZORVIK_DFT_BACKWARD).\n"},
    {"an unknown norm",
     [](zorvik_context *ctx, arrays &a) {
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, nullptr, 2,
                             nullptr, nullptr, fwd, 3);
     },
     "zorvik_dft_c2c: norm 3 is none of ZORVIK_NORM_BACKWARD (0), ZORVIK_NORM_ORTHO (1) and "
     "ZORVIK_NORM_FORWARD (2).\n"},
    {"more elements than int64 counts",
     [](zorvik_context *ctx, arrays &a) {
       // 3 * (2^62 - 1) elements pass INT64_MAX. Both shapes are this large, and the input is the
       // one reported.
       const int64_t huge[2] = {big, 3};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), huge, nullptr, a.w.data(), huge, nullptr, 1,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: in has more elements than int64 counts.\n"},
    {"a stride whose doubles do not fit in int64",
     [](zorvik_context *ctx, arrays &a) {
       // A stride counts elements, and a complex element is two doubles: 2^62 * 2 = 2^63 does not
       // fit, though the stride itself does.
       const int64_t strides[2] = {big + 1, 1};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, strides, a.w.data(), a.shape, nullptr, 1,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: the strides of in do not fit in int64.\n"},
    {"offsets whose bytes do not fit in int64",
     [](zorvik_context *ctx, arrays &a) {
       // The stride fits in int64, also when counted in doubles, since the input is real. The last
       // element is at 2^61 - 1 + 2 = 2^61 + 1 doubles, and 8 bytes for each of them go past 2^63.
       const int64_t strides[2] = {INT64_MAX / 4, 1};
       return zorvik_dft_r2c(ctx, 2, a.r.data(), a.shape, strides, a.w.data(), a.half, nullptr, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_r2c: the offsets of in do not fit in int64.\n"},
    {"output elements in the same place",
     [](zorvik_context *ctx, arrays &a) {
       // Elements (0, 1) and (1, 0) would both be at offset 1.
       const int64_t strides[2] = {1, 1};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.w.data(), a.shape, strides, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: out_strides give elements of out the same place (by increasing absolute "
     "stride, each axis must pass the offsets of those before).\n"},
    {"a zero output stride",
     [](zorvik_context *ctx, arrays &a) {
       // Both rows of the output would start at offset 0 and cover each other.
       const int64_t strides[2] = {0, 1};
       return zorvik_dft_c2r(ctx, 2, a.z.data(), a.shape, nullptr, a.r.data(), a.four, strides, 2,
                             nullptr, nullptr, bwd, backward);
     },
     "zorvik_dft_c2r: out_strides give elements of out the same place (by increasing absolute "
     "stride, each axis must pass the offsets of those before).\n"},
    {"an output one element past the input",
     [](zorvik_context *ctx, arrays &a) {
       // Two doubles are one complex element: the input covers doubles 0 to 11 and the output 2 to
       // 13, so they share ten.
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.z.data() + 2, a.shape, nullptr,
                             2, nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: in and out share memory without being the same array (in place).\n"},
    {"in place with other strides",
     [](zorvik_context *ctx, arrays &a) {
       // Both views start at the same pointer and cover offsets 0 to 5, but element (0, 1) is at 1
       // in the input and at 2 in the output. Equal pointers alone do not make a call in place.
       const int64_t fortran[2] = {1, 2};
       return zorvik_dft_c2c(ctx, 2, a.z.data(), a.shape, nullptr, a.z.data(), a.shape, fortran, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_c2c: in and out share memory without being the same array (in place).\n"},
    {"r2c in place",
     [](zorvik_context *ctx, arrays &a) {
       // The same pointer again, but six reals come in and four complex values, eight doubles,
       // would go out, so the two are not the same array.
       return zorvik_dft_r2c(ctx, 2, a.z.data(), a.shape, nullptr, a.z.data(), a.half, nullptr, 2,
                             nullptr, nullptr, fwd, backward);
     },
     "zorvik_dft_r2c: in and out share memory without being the same array (in place).\n"},
    {"c2r into the input's imaginary parts",
     [](zorvik_context *ctx, arrays &a) {
       // The imaginary parts are doubles 0 to 5 of w and the output would be 1 to 8. Sharing with
       // one part of a split input is enough to be refused.
       return zorvik_dft_c2r_split(ctx, 2, a.z.data(), a.w.data(), a.shape, nullptr, a.w.data() + 1,
                                   a.four, nullptr, 2, nullptr, nullptr, bwd, backward);
     },
     "zorvik_dft_c2r_split: in and out share memory without being the same array (in "
     "place).\n"},
    {"split output parts that meet",
     [](zorvik_context *ctx, arrays &a) {
       // Each part has six doubles, so out_re ends with double 5 of w, which is where out_im
       // begins. A single shared double is refused.
       return zorvik_dft_c2c_split(ctx, 2, a.z.data(), a.r.data(), a.shape, nullptr, a.w.data(),
                                   a.w.data() + 5, a.shape, nullptr, 2, nullptr, nullptr, fwd,
                                   backward);
     },
     "zorvik_dft_c2c_split: out_re and out_im share memory.\n"},
};

// One context serves all rows, so each message has to be the row's own and not one left by the row
// before. The context is made as in the memory log test, where a block prints lines to stderr; the
// empty stderr here therefore also shows that a refusal takes no logged block.
TEST(dft_nd_errors, each_refusal_has_its_message_and_writes_nothing) {
  zorvik_context *ctx = make_context(1);
  for (const row &r : refusals) {
    SCOPED_TRACE(r.name);
    arrays a;
    // Starts as success, so the check for failure can only pass on what the call returned.
    int status = 0;
    EXPECT_EQ(stderr_of([&] { status = r.call(ctx, a); }), "");
    EXPECT_NE(status, 0);
    // For the null context the shared one is asked instead, and it must have no message:
    // take_error then gives "(none)".
    EXPECT_EQ(take_error(ctx), r.message != nullptr ? r.message : "(none)");
    EXPECT_TRUE(a.all_untouched());
    EXPECT_EQ(ctx->current_bytes, 0);
  }
  zorvik_context_free(ctx);
}

// numpy's edges: an empty batch is an empty result, and an axis of extent
// 0 padded to a length transforms zeros.
TEST(dft_nd_errors, empty_results_and_empty_inputs_are_no_errors) {
  zorvik_context *ctx = make_context(0);
  // The one transformed axis is the last, of extent 3, so its default length is valid and only the
  // batch is empty. With no elements on either side, null data is accepted.
  const int64_t no_rows[2] = {0, 3};
  EXPECT_EQ(zorvik_dft_c2c(ctx, 2, nullptr, no_rows, nullptr, nullptr, no_rows, nullptr, 1, nullptr,
                           nullptr, fwd, backward),
            0)
      << take_error(ctx);
  // No input values padded to length 4 give 4 / 2 + 1 = 3 complex values.
  const int64_t no_values[1] = {0}, padded[1] = {4}, half[1] = {3};
  std::vector<double> out(8, untouched);
  EXPECT_EQ(zorvik_dft_r2c(ctx, 1, nullptr, no_values, nullptr, out.data(), half, nullptr, 1,
                           nullptr, padded, fwd, backward),
            0)
      << take_error(ctx);
  // The six doubles of the result change from 42 to zero, which shows they were written; the last
  // two keep 42, which shows that nothing was written past them.
  EXPECT_TRUE(same_bits(out, {0, 0, 0, 0, 0, 0, untouched, untouched}));
  zorvik_context_free(ctx);
}

// Only c2r over several axes takes a block; it is logged under its tag
// and released, and the figures come back.
TEST(dft_nd_errors, the_memory_log_shows_the_temporary_of_c2r_alone) {
  zorvik_context *ctx = make_context(1);
  // Two axes for c2c and r2c, but a single one for c2r: with axes {1} it has no complex pass
  // before the real one and so nothing to keep in between.
  const nd_case quiet[] = {{dft_c2c, fwd, backward, {4, 6}, {}, {}},
                           {dft_r2c, fwd, backward, {4, 6}, {}, {}},
                           {dft_c2r, bwd, backward, {4, 6}, {1}, {}}};
  for (const nd_case &c : quiet) {
    SCOPED_TRACE(describe(c));
    // ASSERT_EQ returns from the lambda only, so after a failure the loop goes on with the next
    // case.
    EXPECT_EQ(stderr_of([&] { ASSERT_EQ(run_case(ctx, c, case_input(c, 1)).status, 0); }), "");
  }
  // The peak would still show a block that was taken and released again, so 0 means that none of
  // the three cases took one.
  EXPECT_EQ(ctx->peak_bytes, 0);
  // 3 x 3 complex values between the passes: 144 bytes.
  const nd_case c{dft_c2r, bwd, backward, {3, 5}, {}, {3, 4}};
  EXPECT_EQ(stderr_of([&] { ASSERT_EQ(run_case(ctx, c, case_input(c, 2)).status, 0); }),
            "Allocating 144 bytes for dft->half in default space (then allocated: 144 bytes) "
            "(new peak).\n"
            "Unreferencing block dft->half (allocated as dft->half) in default space: 0 "
            "references remaining.\n"
            "144 bytes freed (now allocated: 0 bytes)\n");
  EXPECT_EQ(ctx->current_bytes, 0);
  // The peak stays at 144 after the block is released, while the current figure goes back to 0.
  EXPECT_EQ(ctx->peak_bytes, 144);
  zorvik_context_free(ctx);
}

// A refused temporary: a failure with the block's message, the figures as
// they were.
TEST(dft_nd_errors, a_refused_temporary_fails_and_leaves_the_accounting_as_it_was) {
  zorvik_context *ctx = make_context(0);
  const nd_case c{dft_c2r, bwd, backward, {3, 5}, {}, {3, 4}};
  // A global switch: at 0 the next block is refused, and at -1 blocks are granted again. It is put
  // back right after the call, before the checks, so that the last run below can have its block.
  zrt_fail_alloc_after = 0;
  const nd_result r = run_case(ctx, c, case_input(c, 3));
  zrt_fail_alloc_after = -1;
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(take_error(ctx),
            "Cannot allocate 144 bytes for dft->half in default space: out of memory.\n");
  EXPECT_EQ(ctx->current_bytes, 0);
  // A block that was refused must not count towards the peak either.
  EXPECT_EQ(ctx->peak_bytes, 0);
  // The same case on the same context now succeeds, so the failure left nothing behind that stops
  // later calls.
  EXPECT_EQ(run_case(ctx, c, case_input(c, 3)).status, 0);
  zorvik_context_free(ctx);
}

}  // namespace
