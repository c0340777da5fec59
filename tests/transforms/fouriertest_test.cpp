// fouriertest through its entry function: exact small stacks, agreement
// with the plain four-pass evaluation, the closed form for powers of two,
// memory figures and log, and every failure path.
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "bookkeeping.h"
#include "context_fixture.h"
#include "oracle.h"

// The refused-allocation tests ask the heap for more than it has; under
// AddressSanitizer that must come back as null, not as a report.
extern "C" [[gnu::visibility("default"), gnu::used]] const char *__asan_default_options() {
  // The sanitizer runtime looks this function up by name at startup, hence C linkage, default
  // visibility and the used attribute, since no code here calls it.
  return "allocator_may_return_null=1";
}

namespace {

// The defaults describe a call that never ran: -1 differs from both the 0 of success and the 1 of
// a failed computation, so a run that stops early cannot look like a success.
struct stack_result {
  int status = -1;
  int64_t shape[3] = {};
  std::vector<double> values;
};

int64_t element_count(int64_t d0, int64_t d1, int64_t d2) {
  // The signs are tested before multiplying because two negative extents would give a positive
  // product: (-3, -2, 5) would count 30 elements instead of 0. The product itself is not checked
  // for overflow, so callers pass small extents.
  return d0 <= 0 || d1 <= 0 || d2 <= 0 ? 0 : d0 * d1 * d2;
}

// One entry call on a fresh input handle; releases the input and the result.
// The input is made as the command line makes it, which takes negative
// extents through to the entry.
stack_result run_fouriertest(zorvik_context *ctx, const std::vector<double> &x, int64_t d0,
                             int64_t d1, int64_t d2) {
  stack_result r;
  zorvik_f64_3d *in = zrt_new_f64_3d_any_sign(ctx, x.data(), d0, d1, d2);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a void
  // function. The null check that follows does the early return, and the caller then sees status
  // -1.
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return r;
  zorvik_f64_3d *out = nullptr;
  r.status = zorvik_entry_fouriertest(ctx, &out, in);
  // A failed call leaves shape at zeros and values empty, so callers assert on status before they
  // look at either.
  if (r.status == 0 && out != nullptr) {
    std::copy(out->shape, out->shape + 3, r.shape);
    // The vector gets its full size first, because the copy below writes straight through data().
    // A result with a zero or negative extent leaves it empty.
    r.values.resize(element_count(r.shape[0], r.shape[1], r.shape[2]));
    zorvik_values_f64_3d(ctx, out, r.values.data());
    zorvik_free_f64_3d(ctx, out);
  }
  zorvik_free_f64_3d(ctx, in);
  return r;
}

// The plain evaluation: every matrix through the four passes on its own,
// real parts in, real parts of the last pass out.
std::vector<double> expected_stack(const std::vector<double> &x, int64_t d0, int64_t d1,
                                   int64_t d2) {
  std::vector<double> out;
  // Matrices lie one after another in row-major order, so matrix i covers elements i * per up to
  // (i + 1) * per. For [3][4][6] per is 24 and matrix 1 takes elements 24 to 47.
  const int64_t per = d1 * d2;
  for (int64_t i = 0; i < d0; ++i) {
    // The input is real, so the imaginary part starts as per zeros. Both parts need the same
    // length.
    cvec m{{x.begin() + i * per, x.begin() + (i + 1) * per}, std::vector<double>(per, 0.0)};
    const cvec r = oracle_four_passes(m, d1, d2);
    // The imaginary part is dropped only here, after the last pass; between passes the oracle
    // works on the full complex values.
    out.insert(out.end(), r.re.begin(), r.re.end());
  }
  return out;
}

// What *out0 holds before a call that must not write it.
zorvik_f64_3d sentinel{};
// Only this address matters. A failing call must leave the caller's pointer equal to it, which a
// null start could not show, since a stray write of null would look the same. It must never reach
// the free function.
zorvik_f64_3d *const untouched = &sentinel;

using fouriertest = quiet_context;
using fouriertest_logged = logged_context;

// The expected values follow from transforming twice in the same direction. For {1, 2, 3} the
// leading pair becomes (3, -1) and then (2, 4), while the odd last element stays 3. Four points
// come back scaled by 4 with index n moved to (4 - n) % 4, so {1, 2, 3, 4} gives {4, 16, 12, 8}.
// In two dimensions the factors multiply, which is where the 16 of the impulse case comes from.
TEST_F(fouriertest, small_stacks_give_the_stated_results) {
  const struct {
    const char *name;
    int64_t d0, d1, d2;
    std::vector<double> input;
    std::vector<double> expected;
    // Cases whose extents are at most 3 demand equality; those with an extent of 4 or 5 allow
    // 1e-13 for rounding.
    double tolerance;  // 0: exact
  } cases[] = {
      {"[1][1][1] is the identity", 1, 1, 1, {-2.5}, {-2.5}, 0},
      {"[1][2][2] is multiplied by 4", 1, 2, 2, {1, 2, 3, 4}, {4, 8, 12, 16}, 0},
      {"[1][1][3] passes its last element", 1, 1, 3, {1, 2, 3}, {2, 4, 3}, 0},
      {"[1][3][1] the same along the column", 1, 3, 1, {1, 2, 3}, {2, 4, 3}, 0},
      {"[1][1][4] reverses and scales", 1, 1, 4, {1, 2, 3, 4}, {4, 16, 12, 8}, 1e-13},
      {"[1][4][1] the same along the column", 1, 4, 1, {1, 2, 3, 4}, {4, 16, 12, 8}, 1e-13},
      {"[1][1][5]: 4-point part, then the 5", 1, 1, 5, {1, 2, 3, 4, 5}, {4, 16, 12, 8, 5}, 1e-13},
      {"[1][4][4] impulse at (1,1) moves to (3,3)",
       1,
       4,
       4,
       {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16},
       1e-13},
      {"[2][2][2] each matrix on its own",
       2,
       2,
       2,
       {1, 2, 3, 4, -1, 0, 0.5, 8},
       {4, 8, 12, 16, -4, 0, 2, 32},
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const stack_result r = run_fouriertest(ctx, c.input, c.d0, c.d1, c.d2);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.shape[0], c.d0);
    EXPECT_EQ(r.shape[1], c.d1);
    EXPECT_EQ(r.shape[2], c.d2);
    // The size has to match before the loop indexes both vectors with the same t.
    ASSERT_EQ(r.values.size(), c.expected.size());
    for (size_t t = 0; t < r.values.size(); ++t) {
      // Equality of doubles treats 0.0 and -0.0 as equal, so the sign of the zero in the [2][2][2]
      // case is left open here. The tests using same_bits are the stricter ones.
      if (c.tolerance == 0)
        EXPECT_EQ(r.values[t], c.expected[t]) << "element " << t;
      else
        EXPECT_NEAR(r.values[t], c.expected[t], c.tolerance) << "element " << t;
    }
  }
}

TEST_F(fouriertest, single_element_matrices_pass_through_bit_for_bit) {
  // These values expose any stray arithmetic: adding 0.0 would turn -0.0 into 0.0, flushing
  // subnormals would lose 4.9e-324, and a scaling would change 1.0 / 3.0. The stack has five 1 by
  // 1 matrices, so no row or column has a pair to combine.
  const std::vector<double> x = {-0.0, std::nan("0x7ff"), 4.9e-324, -INFINITY, 1.0 / 3.0};
  const stack_result r = run_fouriertest(ctx, x, 5, 1, 1);
  ASSERT_EQ(r.status, 0);
  // A comparison with == would reject the NaN even when it is unchanged and would accept 0.0 in
  // place of -0.0.
  EXPECT_TRUE(same_bits(r.values, x));
}

TEST_F(fouriertest, agrees_bit_for_bit_with_the_plain_four_pass_evaluation) {
  // The shapes mix powers of two, odd lengths, composite lengths such as 12 and 100, and extents
  // of 1, where one direction has nothing to transform. Several hold more than one matrix, so
  // mixing up matrices would show as well.
  const struct {
    int64_t d0, d1, d2;
  } shapes[] = {{1, 2, 2}, {3, 4, 6}, {2, 5, 7}, {1, 12, 100}, {2, 8, 16},
                {1, 6, 1}, {1, 1, 7}, {2, 3, 2}, {1, 13, 9},   {1, 32, 12}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    const std::vector<double> x = random_values(s.d0 * s.d1 * s.d2, 11 * s.d1 + s.d2);
    const stack_result r = run_fouriertest(ctx, x, s.d0, s.d1, s.d2);
    ASSERT_EQ(r.status, 0);
    // There is no tolerance: a change to the computation that merely reorders additions, or fuses
    // a multiply with an add, can round differently and fail here even though it is mathematically
    // equal.
    EXPECT_TRUE(same_bits(r.values, expected_stack(x, s.d0, s.d1, s.d2)));
  }
}

TEST_F(fouriertest, powers_of_two_give_the_scaled_reversed_input) {
  const struct {
    int64_t d0, d1, d2;
  } shapes[] = {{3, 8, 16}, {1, 32, 32}, {2, 1, 64}, {2, 64, 1}, {1, 2, 128}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    const std::vector<double> x = random_values(s.d0 * s.d1 * s.d2, 3 * s.d1 + s.d2);
    const stack_result r = run_fouriertest(ctx, x, s.d0, s.d1, s.d2);
    ASSERT_EQ(r.status, 0);
    // Inputs lie in [-1, 1]; the two 2-D transforms err by about
    // eps * log2(d1 d2) * d1 d2 (measured: at most a third of this bound).
    const double scale = static_cast<double>(s.d1 * s.d2);
    // For [3][8][16] each matrix has 128 elements and 7 stages, so the bound is about 2.2e-16 * 7
    // * 128, or 2e-13. The number of matrices does not enter, since each is transformed on its
    // own.
    const double bound = std::numeric_limits<double>::epsilon() * stages_for(s.d1 * s.d2) * scale;
    double worst = 0;
    for (int64_t i = 0; i < s.d0; ++i)
      for (int64_t row = 0; row < s.d1; ++row)
        for (int64_t col = 0; col < s.d2; ++col) {
          // Row and column are each negated modulo their extent, within matrix i. The % keeps
          // index 0 at 0; without it row 0 would read row d1, which belongs to the next matrix. In
          // [3][8][16], i = 1, row = 0, col = 3 reads element (8 + 0) * 16 + 13 = 141 and is
          // compared with output element 131.
          const int64_t from = (i * s.d1 + (s.d1 - row) % s.d1) * s.d2 + (s.d2 - col) % s.d2;
          const double want = scale * x[from];
          worst = std::max(worst, std::abs(r.values[(i * s.d1 + row) * s.d2 + col] - want));
        }
    // One check on the worst error gives a single failure per shape instead of one for each
    // element.
    EXPECT_LE(worst, bound);
  }
}

TEST_F(fouriertest, leaves_the_input_as_it_was) {
  const std::vector<double> x = random_values(2 * 3 * 5, 1);
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), 2, 3, 5);
  ASSERT_NE(in, nullptr);
  zorvik_f64_3d *out = nullptr;
  ASSERT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0);
  // The result must have its own memory, or freeing or changing one array would affect the other.
  EXPECT_NE(out->mem.data, in->mem.data);
  // A count of 1 on the input shows that the call kept no extra reference to it, and a count of 1
  // on the result shows that the caller is its sole owner.
  EXPECT_EQ(*in->mem.count_cell, 1);
  EXPECT_EQ(*out->mem.count_cell, 1);
  std::vector<double> after(x.size());
  zorvik_values_f64_3d(ctx, in, after.data());
  EXPECT_TRUE(same_bits(after, x));
  // trylock returns 0 only if the mutex was free, so this fails if the entry function returns
  // while still holding it. On success the test itself holds the lock and has to give it back.
  EXPECT_EQ(pthread_mutex_trylock(&ctx->mutex), 0) << "lock left held";
  pthread_mutex_unlock(&ctx->mutex);
  zorvik_free_f64_3d(ctx, out);
  zorvik_free_f64_3d(ctx, in);
}

// Bytes of the 21 blocks in table order.
std::vector<long long> block_sizes(long long d0, long long d1, long long d2) {
  // Each element is an 8-byte double. For (2, 3, 5) all is 240, matrix 120, row 40 and col 24. The
  // table below holds one result block, four matrix blocks, eight row blocks and eight column
  // blocks, and its order must match the tags arrays of the tests that index both.
  const long long all = 8 * d0 * d1 * d2, matrix = 8 * d1 * d2, row = 8 * d2, col = 8 * d1;
  return {all, matrix, matrix, row, row, row, row, matrix, matrix, col, col,
          col, col,    col,    col, col, col, row, row,    row,    row};
}

TEST_F(fouriertest_logged, allocates_the_21_blocks_in_table_order_for_any_extents) {
  // These are the names at allocation time. The order is part of what is tested, because entry b
  // is checked against entry b of block_sizes.
  const char *const tags[21] = {"result",    "row_re",    "row_im",     "row_b.im",   "row_b.re",
                                "row_a.re",  "row_a.im",  "col_re",     "col_im",     "col1_a.re",
                                "col1_a.im", "col1_b.re", "col1_b.im",  "col2_a.re",  "col2_a.im",
                                "col2_b.re", "col2_b.im", "final_a.re", "final_a.im", "final_b.re",
                                "final_b.im"};
  // The shapes with a zero extent still expect all 21 allocations, some of 0 bytes. In {-3, 0, 5}
  // the negative extent is harmless: it enters only the result size, where the zero makes the
  // product 0.
  const struct {
    int64_t d0, d1, d2;
  } shapes[] = {{2, 3, 5}, {0, 3, 4}, {2, 0, 4}, {2, 3, 0}, {0, 0, 0}, {-3, 0, 5}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    const std::vector<double> x = random_values(element_count(s.d0, s.d1, s.d2), 4);
    zorvik_f64_3d *in = nullptr;
    // Creating the input logs too; capturing that output separately keeps it out of the log
    // examined below.
    stderr_of([&] { in = zrt_new_f64_3d_any_sign(ctx, x.data(), s.d0, s.d1, s.d2); });
    ASSERT_NE(in, nullptr);
    // Taken after the input exists, so the later check measures only what the call itself leaves
    // allocated.
    const int64_t base = ctx->current_bytes;
    zorvik_f64_3d *out = nullptr;
    int status = -1;
    const std::string log = stderr_of([&] { status = zorvik_entry_fouriertest(ctx, &out, in); });
    ASSERT_EQ(status, 0);

    const std::vector<long long> sizes = block_sizes(s.d0, s.d1, s.d2);
    const auto allocated = allocations_in(log);
    // Fatal on a mismatch, because the loop reads 21 entries.
    ASSERT_EQ(allocated.size(), 21u);
    for (size_t b = 0; b < 21; ++b) {
      EXPECT_EQ(allocated[b].first, sizes[b]) << "block " << b + 1;
      EXPECT_EQ(allocated[b].second, tags[b]) << "block " << b + 1;
    }
    // Blocks 2 to 21 are freed; only the result is left.
    size_t freed = 0;
    // The increment steps past the start of the match just found; otherwise find would return the
    // same position forever. Releases of 0 bytes write this text too, so the count is 20 for empty
    // shapes as well.
    for (size_t pos = 0; (pos = log.find(" bytes freed ", pos)) != std::string::npos; ++pos)
      ++freed;
    EXPECT_EQ(freed, 20u);
    EXPECT_EQ(ctx->current_bytes, base + sizes[0]);
    EXPECT_EQ((std::vector<int64_t>{out->shape[0], out->shape[1], out->shape[2]}),
              (std::vector<int64_t>{s.d0, s.d1, s.d2}));
    stderr_of([&] {
      zorvik_free_f64_3d(ctx, out);
      zorvik_free_f64_3d(ctx, in);
    });
  }
}

TEST_F(fouriertest, memory_figures_follow_the_block_table) {
  const struct {
    int64_t d0, d1, d2;
  } shapes[] = {{2, 3, 4}, {1, 16, 1}, {3, 1, 16}, {4, 8, 8}, {1, 0, 7}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    // Each shape gets its own context because peak_bytes is a running maximum: on a shared one, a
    // large shape would hide the peak of a smaller one after it.
    zorvik_context *c = make_context(0);
    const std::vector<double> x = random_values(element_count(s.d0, s.d1, s.d2), 8);
    zorvik_f64_3d *in = zorvik_new_f64_3d(c, x.data(), s.d0, s.d1, s.d2);
    const int64_t base = c->current_bytes;
    const int64_t result = 8 * s.d0 * s.d1 * s.d2;
    // All 21 blocks are alive together at the peak: the result, 4 matrices, 8 columns and 8 rows.
    // For [2][3][4] that is 8 * (24 + 48 + 24 + 32) = 1024 bytes above base. For [1][0][7] only
    // the row blocks have a size, giving 448.
    const int64_t peak = base + 8 * (s.d0 * s.d1 * s.d2 + 4 * s.d1 * s.d2 + 8 * s.d1 + 8 * s.d2);
    zorvik_f64_3d *first = nullptr;
    zorvik_f64_3d *second = nullptr;
    ASSERT_EQ(zorvik_entry_fouriertest(c, &first, in), 0);
    EXPECT_EQ(c->current_bytes, base + result);
    EXPECT_EQ(c->peak_bytes, peak);
    // A second call while the first result is alive starts that much higher.
    ASSERT_EQ(zorvik_entry_fouriertest(c, &second, in), 0);
    EXPECT_EQ(c->current_bytes, base + 2 * result);
    // The working blocks of the first call are gone by now, so the peak grows by one result and
    // not by another full set: for [2][3][4] by 192 bytes.
    EXPECT_EQ(c->peak_bytes, peak + result);
    zorvik_free_f64_3d(c, first);
    zorvik_free_f64_3d(c, second);
    // Checked in two steps, so that a leaked result can be told from a leaked input.
    EXPECT_EQ(c->current_bytes, base);
    zorvik_free_f64_3d(c, in);
    EXPECT_EQ(c->current_bytes, 0);
    zorvik_context_free(c);
  }
}

// The whole log of a small call, exchanges included: a faster version of
// the computation must write exactly these lines.
TEST_F(fouriertest_logged, log_of_a_small_call) {
  const std::vector<double> x = {1, 2};
  zorvik_f64_3d *in = nullptr;
  stderr_of([&] { in = zorvik_new_f64_3d(ctx, x.data(), 1, 1, 2); });
  zorvik_f64_3d *out = nullptr;
  // An ASSERT inside the lambda leaves only the lambda, so the log is still compared after a
  // failure. In that log each exchange writes three lines, for pair_a, pair_b and swap, with 1
  // reference remaining because the exchanged variables still hold the blocks. The 256 bytes of
  // working blocks take the total from 288 back to 32, which is the input plus the result.
  const std::string log = stderr_of([&] { ASSERT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0); });
  // Base 16 bytes (the input).  One row of two elements: each row pass
  // runs one stage (one exchange of each part), the columns of length 1
  // none; then blocks 2 to 21 go in table order, each variable naming the
  // memory it holds after the exchanges.
  EXPECT_EQ(
      log, R"(Allocating 16 bytes for result in default space (then allocated: 32 bytes) (new peak).
Allocating 16 bytes for row_re in default space (then allocated: 48 bytes) (new peak).
Allocating 16 bytes for row_im in default space (then allocated: 64 bytes) (new peak).
Allocating 16 bytes for row_b.im in default space (then allocated: 80 bytes) (new peak).
Allocating 16 bytes for row_b.re in default space (then allocated: 96 bytes) (new peak).
Allocating 16 bytes for row_a.re in default space (then allocated: 112 bytes) (new peak).
Allocating 16 bytes for row_a.im in default space (then allocated: 128 bytes) (new peak).
Allocating 16 bytes for col_re in default space (then allocated: 144 bytes) (new peak).
Allocating 16 bytes for col_im in default space (then allocated: 160 bytes) (new peak).
Allocating 8 bytes for col1_a.re in default space (then allocated: 168 bytes) (new peak).
Allocating 8 bytes for col1_a.im in default space (then allocated: 176 bytes) (new peak).
Allocating 8 bytes for col1_b.re in default space (then allocated: 184 bytes) (new peak).
Allocating 8 bytes for col1_b.im in default space (then allocated: 192 bytes) (new peak).
Allocating 8 bytes for col2_a.re in default space (then allocated: 200 bytes) (new peak).
Allocating 8 bytes for col2_a.im in default space (then allocated: 208 bytes) (new peak).
Allocating 8 bytes for col2_b.re in default space (then allocated: 216 bytes) (new peak).
Allocating 8 bytes for col2_b.im in default space (then allocated: 224 bytes) (new peak).
Allocating 16 bytes for final_a.re in default space (then allocated: 240 bytes) (new peak).
Allocating 16 bytes for final_a.im in default space (then allocated: 256 bytes) (new peak).
Allocating 16 bytes for final_b.re in default space (then allocated: 272 bytes) (new peak).
Allocating 16 bytes for final_b.im in default space (then allocated: 288 bytes) (new peak).
Unreferencing block pair_a.re (allocated as row_a.re) in default space: 1 references remaining.
Unreferencing block pair_b.re (allocated as row_b.re) in default space: 1 references remaining.
Unreferencing block swap.re (allocated as row_a.re) in default space: 1 references remaining.
Unreferencing block pair_a.im (allocated as row_a.im) in default space: 1 references remaining.
Unreferencing block pair_b.im (allocated as row_b.im) in default space: 1 references remaining.
Unreferencing block swap.im (allocated as row_a.im) in default space: 1 references remaining.
Unreferencing block pair_a.re (allocated as final_a.re) in default space: 1 references remaining.
Unreferencing block pair_b.re (allocated as final_b.re) in default space: 1 references remaining.
Unreferencing block swap.re (allocated as final_a.re) in default space: 1 references remaining.
Unreferencing block pair_a.im (allocated as final_a.im) in default space: 1 references remaining.
Unreferencing block pair_b.im (allocated as final_b.im) in default space: 1 references remaining.
Unreferencing block swap.im (allocated as final_a.im) in default space: 1 references remaining.
Unreferencing block row_re (allocated as row_re) in default space: 0 references remaining.
16 bytes freed (now allocated: 272 bytes)
Unreferencing block row_im (allocated as row_im) in default space: 0 references remaining.
16 bytes freed (now allocated: 256 bytes)
Unreferencing block row_b.im (allocated as row_a.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 240 bytes)
Unreferencing block row_b.re (allocated as row_a.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 224 bytes)
Unreferencing block row_a.re (allocated as row_b.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 208 bytes)
Unreferencing block row_a.im (allocated as row_b.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 192 bytes)
Unreferencing block col_re (allocated as col_re) in default space: 0 references remaining.
16 bytes freed (now allocated: 176 bytes)
Unreferencing block col_im (allocated as col_im) in default space: 0 references remaining.
16 bytes freed (now allocated: 160 bytes)
Unreferencing block col1_a.re (allocated as col1_a.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 152 bytes)
Unreferencing block col1_a.im (allocated as col1_a.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 144 bytes)
Unreferencing block col1_b.re (allocated as col1_b.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 136 bytes)
Unreferencing block col1_b.im (allocated as col1_b.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 128 bytes)
Unreferencing block col2_a.re (allocated as col2_a.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 120 bytes)
Unreferencing block col2_a.im (allocated as col2_a.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 112 bytes)
Unreferencing block col2_b.re (allocated as col2_b.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 104 bytes)
Unreferencing block col2_b.im (allocated as col2_b.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 96 bytes)
Unreferencing block final_a.re (allocated as final_b.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 80 bytes)
Unreferencing block final_a.im (allocated as final_b.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 64 bytes)
Unreferencing block final_b.re (allocated as final_a.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 48 bytes)
Unreferencing block final_b.im (allocated as final_a.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 32 bytes)
)");
  // Both frees write log lines of their own, which are captured and dropped.
  stderr_of([&] {
    zorvik_free_f64_3d(ctx, out);
    zorvik_free_f64_3d(ctx, in);
  });
}

TEST_F(fouriertest, extents_beyond_32_bits_are_refused_with_a_message) {
  // The extents lie just outside the 32-bit range on either side, or at 2^32, which cut to 32 bits
  // would become 0 and pass for an empty stack. Each case also has a zero extent, so the input
  // needs no data. The int64_t braces widen before the shift or addition, which would overflow in
  // int.
  const struct {
    int64_t d0, d1, d2;
    const char *message;
  } cases[] = {
      {0, int64_t{1} << 32, 1,
       "Entry point fouriertest: dimension 1 of the argument is 4294967296, which does not fit "
       "in 32 bits.\n"},
      {int64_t{INT32_MAX} + 1, 0, 3,
       "Entry point fouriertest: dimension 0 of the argument is 2147483648, which does not fit "
       "in 32 bits.\n"},
      {0, 1, int64_t{INT32_MIN} - 1,
       "Entry point fouriertest: dimension 2 of the argument is -2147483649, which does not "
       "fit in 32 bits.\n"},
  };
  for (const auto &c : cases) {
    zorvik_f64_3d *in = zrt_new_f64_3d_any_sign(ctx, nullptr, c.d0, c.d1, c.d2);
    ASSERT_NE(in, nullptr);
    zorvik_f64_3d *out = untouched;
    EXPECT_NE(zorvik_entry_fouriertest(ctx, &out, in), 0);
    // The entry function must leave the caller's pointer alone when it fails.
    EXPECT_EQ(out, untouched);
    char *text = zorvik_context_get_error(ctx);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.message);
    // The error text belongs to the caller, who releases it with free.
    std::free(text);
    // The input has 0 bytes, so a peak of 0 shows that the extents were checked before any working
    // block was requested.
    EXPECT_EQ(ctx->peak_bytes, 0);
    zorvik_free_f64_3d(ctx, in);
  }
}

TEST_F(fouriertest, sizes_beyond_int64_are_refused_before_any_allocation) {
  memblock out{};
  int32_t d0 = 0, d1 = 0, d2 = 0;
  // Called below the entry function with plain extents, so no input array of this size has to
  // exist. Each extent fits in 32 bits, but the product is 2^(20 + 20 + 21) = 2^61 elements or
  // 2^64 bytes, which would wrap to 0 in 64-bit arithmetic. The null data pointer is acceptable
  // because the refusal comes first.
  EXPECT_EQ(zrt_fouriertest(ctx, &out, &d0, &d1, &d2, nullptr, 1 << 20, 1 << 20, 1 << 21,
                            fouriertest_batched),
            1);
  // The output block started out zeroed, so a null count cell shows that nothing was stored in it.
  EXPECT_EQ(out.count_cell, nullptr);
  EXPECT_EQ(ctx->peak_bytes, 0);
  char *text = zorvik_context_get_error(ctx);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text,
               "Entry point fouriertest: an argument of shape [1048576][1048576][2097152] needs "
               "more than 2^63 bytes.\n");
  std::free(text);
}

// An empty stack of huge matrices: block 1 has 0 bytes, block 2 asks for
// 2^50 bytes, which no heap grants.
TEST_F(fouriertest_logged, a_refused_block_releases_the_earlier_ones) {
  zorvik_f64_3d *in = nullptr;
  // With no matrices the input takes 0 bytes, yet a working matrix would need 2^24 * 2^23 * 8 =
  // 2^50 bytes, the figure in the message below.
  stderr_of([&] { in = zorvik_new_f64_3d(ctx, nullptr, 0, 1 << 24, 1 << 23); });
  ASSERT_NE(in, nullptr);
  zorvik_f64_3d *out = untouched;
  int status = 0;
  const std::string log =
      without_sanitizer_notes(stderr_of([&] { status = zorvik_entry_fouriertest(ctx, &out, in); }));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, untouched);
  // No line appears for row_re: a block is logged as allocated only once it has been granted. The
  // first line lacks the new peak note because 0 bytes do not raise the peak.
  EXPECT_EQ(log,
            "Allocating 0 bytes for result in default space (then allocated: 0 bytes).\n"
            "Unreferencing block result (allocated as result) in default space: 0 references "
            "remaining.\n"
            "0 bytes freed (now allocated: 0 bytes)\n");
  char *text = zorvik_context_get_error(ctx);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text,
               "Cannot allocate 1125899906842624 bytes for row_re in default space: out of "
               "memory.\n");
  std::free(text);
  stderr_of([&] { zorvik_free_f64_3d(ctx, in); });
}

// A refusal at each of the 21 allocations in turn: the computation
// releases what it holds and fails, and the entry function writes no
// result.  Letting 21 through shows there are no more.
TEST_F(fouriertest, a_refusal_at_any_block_releases_everything_held) {
  const char *const tags[21] = {"result",    "row_re",    "row_im",     "row_b.im",   "row_b.re",
                                "row_a.re",  "row_a.im",  "col_re",     "col_im",     "col1_a.re",
                                "col1_a.im", "col1_b.re", "col1_b.im",  "col2_a.re",  "col2_a.im",
                                "col2_b.re", "col2_b.im", "final_a.re", "final_a.im", "final_b.re",
                                "final_b.im"};
  const std::vector<long long> sizes = block_sizes(2, 3, 5);
  const std::vector<double> x = random_values(30, 6);
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), 2, 3, 5);
  ASSERT_NE(in, nullptr);
  // The same context serves all the rounds, so each failed call must bring the total back to this
  // figure and leave the context usable for the next.
  const int64_t base = ctx->current_bytes;
  for (int refused = 0; refused < 21; ++refused) {
    SCOPED_TRACE(testing::Message() << "block " << refused + 1 << " refused");
    zorvik_f64_3d *out = untouched;
    int status = 0;
    {
      // The argument is the number of allocations let through, so it is also the zero-based index
      // of the refused block in sizes and tags. With refused = 2, result and row_re succeed and
      // the message names row_im with 120 bytes. The inner scope ends the hook before the test
      // makes allocations of its own.
      refuse_allocation_after hook(refused);
      status = zorvik_entry_fouriertest(ctx, &out, in);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(ctx->current_bytes, base);
    // Fetched in every round, so that each message is matched to the block refused in that round.
    char *text = zorvik_context_get_error(ctx);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Cannot allocate " + std::to_string(sizes[refused]) +
                                     " bytes for " + tags[refused] +
                                     " in default space: out of memory.\n");
    std::free(text);
  }
  zorvik_f64_3d *out = nullptr;
  {
    refuse_allocation_after hook(21);
    ASSERT_EQ(zorvik_entry_fouriertest(ctx, &out, in), 0);
  }
  zorvik_free_f64_3d(ctx, out);
  zorvik_free_f64_3d(ctx, in);
}

// A negative extent: the first block with a negative size is refused, the
// blocks before it go back, and the call fails with the message.
TEST_F(fouriertest_logged, a_negative_extent_fails_at_its_first_negative_block) {
  zorvik_f64_3d *in = nullptr;
  // INT32_MIN fits in 32 bits and passes the extent check. The result size is 0 because d0 is 0,
  // while row_re comes to 8 * 1 * -2^31 = -17179869184 bytes, so it is the first negative block.
  stderr_of([&] { in = zrt_new_f64_3d_any_sign(ctx, nullptr, 0, 1, INT32_MIN); });
  ASSERT_NE(in, nullptr);
  zorvik_f64_3d *out = untouched;
  int status = 0;
  // The lambda sets status while this argument is evaluated, so status may be checked only after
  // this statement.
  EXPECT_EQ(stderr_of([&] { status = zorvik_entry_fouriertest(ctx, &out, in); }),
            "Allocating 0 bytes for result in default space (then allocated: 0 bytes).\n"
            "Unreferencing block result (allocated as result) in default space: 0 references "
            "remaining.\n"
            "0 bytes freed (now allocated: 0 bytes)\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(take_error(ctx),
            "Negative allocation of -17179869184 bytes attempted for row_re in default space.\n");
  stderr_of([&] { zorvik_free_f64_3d(ctx, in); });
}

TEST_F(fouriertest, a_negative_count_of_empty_matrices_passes_through) {
  // Sizes are what get refused, not signs: with d1 = 0 the result and the matrix blocks have 0
  // bytes, the column blocks too, and the row blocks 40, so none is negative. The shape must come
  // back with its -3 intact and not clamped to 0.
  const stack_result r = run_fouriertest(ctx, {}, -3, 0, 5);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ((std::vector<int64_t>{r.shape[0], r.shape[1], r.shape[2]}),
            (std::vector<int64_t>{-3, 0, 5}));
}

}  // namespace
