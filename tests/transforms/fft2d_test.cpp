// fft2D through its entry function: exact small matrices, agreement with
// the plain four-pass evaluation, the closed form for powers of two,
// memory figures and log, and every failure path.
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "bookkeeping.h"
#include "context_fixture.h"
#include "oracle.h"

namespace {

// An opaque complex matrix laid out as the entry function builds its
// results, from two handles made with the public constructors.
struct complex_input {
  // The destructor frees both handles through this context, so the context must outlive the
  // object; tests that make their own context end the input's lifetime before freeing it.
  zorvik_context *ctx;
  // The record lives inside this object and is not a library handle, so its two parts are freed
  // one by one and the record itself is never passed to zorvik_free_opaque_arr_c_2d.
  zorvik_opaque_arr_c_2d record{};

  complex_input(zorvik_context *c, const cvec &x, int64_t n, int64_t m)
      : complex_input(c, x, n, m, n, m) {}
  // Taking separate extents for the two parts makes it possible to build a record whose real and
  // imaginary shapes disagree, which the shape check needs as input.
  complex_input(zorvik_context *c, const cvec &x, int64_t n_re, int64_t m_re, int64_t n_im,
                int64_t m_im)
      : ctx(c) {
    // The real part is built before the imaginary part, so these are the first two allocations in
    // a log that covers the construction.
    record.v0 = part(x.re, n_re, m_re);
    record.v1 = part(x.im, n_im, m_im);
    // EXPECT is used because ASSERT returns from the enclosing function with a value expression,
    // which a constructor does not allow.
    EXPECT_NE(record.v0, nullptr);
    EXPECT_NE(record.v1, nullptr);
  }
  // No constructor takes a negative extent: the entry's own refusal of one
  // is reached through an empty part whose shape is then written here.
  zorvik_f64_2d *part(const std::vector<double> &v, int64_t n, int64_t m) {
    // Negative extents are clamped to 0 for the allocation: a requested shape of (-1, 0) is
    // created as 0 by 0, and the shape is then overwritten with -1 and 0.
    zorvik_f64_2d *a = zorvik_new_f64_2d(ctx, v.data(), n < 0 ? 0 : n, m < 0 ? 0 : m);
    if (a != nullptr) {
      a->shape[0] = n;
      a->shape[1] = m;
    }
    return a;
  }
  // Both handles belong to this object. It is used in place and not copied, since a copy's
  // destructor would free the same two handles again.
  ~complex_input() {
    zorvik_free_f64_2d(ctx, record.v0);
    zorvik_free_f64_2d(ctx, record.v1);
  }
};

struct matrix_result {
  // Starts at -1 so that a result nobody filled in cannot pass a check for status 0.
  int status = -1;
  int64_t shape[2] = {};
  cvec values;
};

// Either extent being zero or negative gives 0. The test on each extent is needed because the
// plain product of two negative ones is positive: (-1, -1) would count as 1 element.
int64_t element_count(int64_t n, int64_t m) { return n <= 0 || m <= 0 ? 0 : n * m; }

// Copies both planes into vectors and leaves the ownership of out with the caller, who still has
// to free it. The status is set to 0 because this is reached after a successful call.
matrix_result read_result(zorvik_context *ctx, const zorvik_opaque_arr_c_2d *out) {
  matrix_result r;
  r.status = 0;
  // One element count, taken from the imaginary part, sizes the buffers for both planes, so the
  // shapes of the two parts are compared first.
  EXPECT_EQ(out->v0->shape[0], out->v1->shape[0]);
  EXPECT_EQ(out->v0->shape[1], out->v1->shape[1]);
  std::copy(out->v1->shape, out->v1->shape + 2, r.shape);
  const int64_t count = element_count(r.shape[0], r.shape[1]);
  // The vectors get their full length before the copy, because the library writes through a raw
  // pointer and cannot grow them.
  r.values.re.resize(count);
  r.values.im.resize(count);
  zorvik_values_f64_2d(ctx, out->v0, r.values.re.data());
  zorvik_values_f64_2d(ctx, out->v1, r.values.im.data());
  return r;
}

// One entry call on a fresh input; releases the input and the result.
matrix_result run_fft2d(zorvik_context *ctx, const cvec &x, int64_t n, int64_t m) {
  complex_input in(ctx, x, n, m);
  zorvik_opaque_arr_c_2d *out = nullptr;
  const int status = zorvik_entry_fft2D(ctx, &out, &in.record);
  // After a failed call there is nothing to read or free: the caller gets the status, a shape of 0
  // by 0 and empty vectors, so tests assert the status before they index the values.
  if (status != 0 || out == nullptr) {
    matrix_result r;
    r.status = status;
    return r;
  }
  // The values must be copied out before the next line releases the result's blocks.
  matrix_result r = read_result(ctx, out);
  zorvik_free_opaque_arr_c_2d(ctx, out);
  return r;
}

// The imaginary plane uses a seed 77 away from the real one, so that the planes are not drawn from
// the same seed and a mix-up between them can show.
cvec random_matrix(int64_t n, int64_t m, uint64_t seed) {
  return {random_values(element_count(n, m), seed), random_values(element_count(n, m), seed + 77)};
}

using fft2d = quiet_context;
using fft2d_logged = logged_context;

// A 2 by 2 matrix comes back in place, scaled by 4, because reversing indices modulo 2 moves
// nothing: (2 - 1) mod 2 is 1. In the 1 by 3 case a sum and difference turns (1, 2) into (3, -1),
// a second one gives (2, 4), and the 3 is untouched.
TEST_F(fft2d, small_matrices_give_the_stated_results) {
  std::vector<double> impulse(16, 0.0), moved(16, 0.0);
  // Row 1, column 1 of a 4 by 4 matrix is flat index 5. Its mirror is (4 - 1) mod 4 = 3 in both
  // directions, flat index 15, and the value grows by n * m = 16.
  impulse[1 * 4 + 1] = 1;
  moved[3 * 4 + 3] = 16;
  const struct {
    const char *name;
    int64_t n, m;
    cvec input;
    cvec expected;
    double tolerance;  // 0: exact, zeros positive
  } cases[] = {
      {"2x2 is multiplied by 4",
       2,
       2,
       {{1, 2, 3, 4}, {0, 0, 0, 0}},
       {{4, 8, 12, 16}, {0, 0, 0, 0}},
       0},
      {"1x3 passes its last element", 1, 3, {{1, 2, 3}, {0, 0, 0}}, {{2, 4, 3}, {0, 0, 0}}, 0},
      {"3x1 the same along the column", 3, 1, {{1, 2, 3}, {0, 0, 0}}, {{2, 4, 3}, {0, 0, 0}}, 0},
      {"4x4 impulse at (1,1) moves to (3,3)",
       4,
       4,
       {impulse, std::vector<double>(16)},
       {moved, std::vector<double>(16)},
       1e-13},
      {"2x2 imaginary parts are kept",
       2,
       2,
       {{0, 0, 0, 0}, {1, -2, 0.5, 3}},
       {{0, 0, 0, 0}, {4, -8, 2, 12}},
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const matrix_result r = run_fft2d(ctx, c.input, c.n, c.m);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.shape[0], c.n);
    EXPECT_EQ(r.shape[1], c.m);
    // A length mismatch has to stop the test here, since the loop below indexes the expected
    // vectors by the length of the result.
    ASSERT_EQ(r.values.re.size(), c.expected.re.size());
    // A tolerance of zero asks for equal bits, which also tells 0.0 from -0.0. The 4 by 4 case is
    // compared by difference instead, so rounding residue and zeros of either sign pass.
    if (c.tolerance == 0) {
      EXPECT_TRUE(same_bits(r.values.re, c.expected.re));
      EXPECT_TRUE(same_bits(r.values.im, c.expected.im));
      continue;
    }
    for (size_t t = 0; t < r.values.re.size(); ++t) {
      EXPECT_NEAR(r.values.re[t], c.expected.re[t], c.tolerance) << "re[" << t << "]";
      EXPECT_NEAR(r.values.im[t], c.expected.im[t], c.tolerance) << "im[" << t << "]";
    }
  }
}

// The two values are chosen to expose any arithmetic on the way through: adding 0.0 to -0.0 gives
// +0.0, and a NaN never compares equal to itself, so the comparison has to be on the bits and
// covers the payload 0x123 as well.
TEST_F(fft2d, one_by_one_is_the_identity_bit_for_bit) {
  const cvec x = {{std::nan("0x123")}, {-0.0}};
  const matrix_result r = run_fft2d(ctx, x, 1, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(same_bits(r.values.re, x.re));
  EXPECT_TRUE(same_bits(r.values.im, x.im));
}

TEST_F(fft2d, agrees_bit_for_bit_with_the_plain_four_pass_evaluation) {
  // Besides 1 by 2 and 8 by 16, these shapes have an extent that is not a power of two, where the
  // scaled reversal does not hold and the oracle is what defines the expected values.
  const struct {
    int64_t n, m;
  } shapes[] = {{1, 2},  {3, 4}, {5, 7}, {6, 6},  {12, 100},
                {8, 16}, {1, 7}, {7, 1}, {13, 9}, {3, 32}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.n << " by " << s.m);
    // The seed is derived from the shape, so each entry has its own: 1 by 2 gives 19 and 3 by 4
    // gives 55.
    const cvec x = random_matrix(s.n, s.m, 17 * s.n + s.m);
    const matrix_result r = run_fft2d(ctx, x, s.n, s.m);
    ASSERT_EQ(r.status, 0);
    // Floating-point addition is not associative, so equal bits require the same operations in an
    // equivalent order; a merely more accurate rearrangement of the sums would fail here.
    const cvec want = oracle_four_passes(x, s.n, s.m);
    EXPECT_TRUE(same_bits(r.values.re, want.re));
    EXPECT_TRUE(same_bits(r.values.im, want.im));
  }
}

// A result, whose parts carry the transform's tags, reads as pairs with
// the bits of its planes; pairs in give the result of planes in.
TEST_F(fft2d, results_read_as_pairs_hold_the_bits_of_their_planes) {
  // The 0 by 3 entry checks that empty arrays pass through both layouts: every vector below is
  // then empty and the comparison holds trivially.
  for (const auto &[n, m] : {std::pair<int64_t, int64_t>{8, 4}, {5, 7}, {1, 1}, {0, 3}}) {
    SCOPED_TRACE(testing::Message() << n << " x " << m);
    const cvec x = random_matrix(n, m, 11);
    const matrix_result planes = run_fft2d(ctx, x, n, m);
    // A failed call returns empty planes, which the loop that builds the expected pairs would
    // index out of range.
    ASSERT_EQ(planes.status, 0);
    std::vector<double> z;
    // Interleaves the planes as re[0], im[0], re[1], im[1] and so on, giving 2 * n * m doubles.
    for (size_t k = 0; k < x.re.size(); ++k) z.insert(z.end(), {x.re[k], x.im[k]});
    // Unlike the record in complex_input, this one is a handle made by the library, so one call at
    // the end frees the record with its parts.
    zorvik_opaque_arr_c_2d *in = zorvik_new_opaque_arr_c_2d_interleaved(ctx, z.data(), n, m);
    ASSERT_NE(in, nullptr);
    zorvik_opaque_arr_c_2d *out = nullptr;
    ASSERT_EQ(zorvik_entry_fft2D(ctx, &out, in), 0);
    // Sized like the interleaved input, because the result has the same shape and the library
    // writes two doubles per element.
    std::vector<double> pairs(z.size());
    EXPECT_EQ(zorvik_values_opaque_arr_c_2d_interleaved(ctx, out, pairs.data()), 0);
    std::vector<double> want;
    for (size_t k = 0; k < x.re.size(); ++k)
      want.insert(want.end(), {planes.values.re[k], planes.values.im[k]});
    EXPECT_TRUE(same_bits(pairs, want));
    zorvik_free_opaque_arr_c_2d(ctx, out);
    zorvik_free_opaque_arr_c_2d(ctx, in);
  }
}

// Largest distance of y from scale * x[(n - i) mod n][(m - j) mod m].
double distance_from_reversed(const cvec &y, const cvec &x, int64_t n, int64_t m, double scale) {
  // Starting from 0 makes the distance of an empty matrix 0.
  double worst = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < m; ++j) {
      // The remainder maps index 0 to itself, where n - 0 would lie one past the end. For a 4 by 4
      // matrix, (3, 3) reads from (1, 1), which is 1 * 4 + 1 = 5.
      const int64_t from = ((n - i) % n) * m + (m - j) % m;
      worst = std::max({worst, std::abs(y.re[i * m + j] - scale * x.re[from]),
                        std::abs(y.im[i * m + j] - scale * x.im[from])});
    }
  return worst;
}

// Applying a full discrete Fourier transform twice reverses the indices and multiplies by the
// length. This gives an expected result that does not depend on the oracle, with a factor of n * m
// over both dimensions.
TEST_F(fft2d, powers_of_two_give_the_scaled_reversed_input) {
  const struct { int64_t n, m; } shapes[] = {{8, 8}, {16, 32}, {1, 64}, {64, 1}, {32, 32}, {2, 4}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.n << " by " << s.m);
    const cvec x = random_matrix(s.n, s.m, 5 * s.n + s.m);
    const matrix_result r = run_fft2d(ctx, x, s.n, s.m);
    ASSERT_EQ(r.status, 0);
    // Inputs lie in [-1, 1]: about eps * log2(n m) * n m of rounding error.
    const double scale = static_cast<double>(s.n * s.m);
    // For 8 by 8 the factors are 2.2e-16, 6 stages and a scale of 64, a bound of about 8.5e-14.
    const double bound = std::numeric_limits<double>::epsilon() * stages_for(s.n * s.m) * scale;
    EXPECT_LE(distance_from_reversed(r.values, x, s.n, s.m, scale), bound);
  }
}

// A result goes back in as an argument: twice the reversal is the
// identity, scaled by (n m)^2.  The input is unchanged throughout and
// does not depend on the results being alive.
TEST_F(fft2d, results_feed_back_in_and_leave_the_input_alone) {
  const int64_t n = 8, m = 4;
  const cvec x = random_matrix(n, m, 3);
  complex_input in(ctx, x, n, m);
  zorvik_opaque_arr_c_2d *once = nullptr;
  zorvik_opaque_arr_c_2d *twice = nullptr;
  ASSERT_EQ(zorvik_entry_fft2D(ctx, &once, &in.record), 0);
  // The first result is passed on as it came from the library, without copying its values into new
  // handles.
  ASSERT_EQ(zorvik_entry_fft2D(ctx, &twice, once), 0);
  // A count of 1 means that the second call gave back every reference it took on its argument, so
  // the record is the sole holder of each block again.
  EXPECT_EQ(*once->v0->mem.count_cell, 1);
  EXPECT_EQ(*once->v1->mem.count_cell, 1);
  // Freed before the second result is read, which shows that the second result does not borrow
  // blocks from its argument.
  zorvik_free_opaque_arr_c_2d(ctx, once);
  const matrix_result r = read_result(ctx, twice);
  zorvik_free_opaque_arr_c_2d(ctx, twice);

  // For 8 by 4 this is 32 * 32 = 1024: each call multiplies by 32, and reversing twice brings
  // every element back to its own place.
  const double scale = static_cast<double>(n * m) * static_cast<double>(n * m);
  // The factor 2 covers both calls: the error of the first is scaled by n * m in the second, which
  // then adds its own. With 5 stages the bound is about 2.3e-12.
  const double bound = 2 * std::numeric_limits<double>::epsilon() * stages_for(n * m) * scale;
  double worst = 0;
  for (int64_t t = 0; t < n * m; ++t)
    worst = std::max({worst, std::abs(r.values.re[t] - scale * x.re[t]),
                      std::abs(r.values.im[t] - scale * x.im[t])});
  EXPECT_LE(worst, bound);

  EXPECT_EQ(*in.record.v0->mem.count_cell, 1);
  EXPECT_EQ(*in.record.v1->mem.count_cell, 1);
  // The input is read back after both calls and after both results are freed, so a write into its
  // blocks at any of those points would show.
  std::vector<double> re(n * m), im(n * m);
  zorvik_values_f64_2d(ctx, in.record.v0, re.data());
  zorvik_values_f64_2d(ctx, in.record.v1, im.data());
  EXPECT_TRUE(same_bits(re, x.re));
  EXPECT_TRUE(same_bits(im, x.im));
  // trylock returns 0 when nobody holds the mutex, but it then holds it itself, hence the unlock
  // that follows.
  EXPECT_EQ(pthread_mutex_trylock(&ctx->mutex), 0) << "lock left held";
  pthread_mutex_unlock(&ctx->mutex);
}

TEST_F(fft2d, memory_figures_follow_the_scratch_table) {
  const struct { int64_t n, m; } shapes[] = {{3, 4}, {2, 8}, {1, 1}, {16, 2}, {0, 5}, {5, 0}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.n << " by " << s.m);
    // The peak is a high-water mark that does not fall when blocks are freed, so each shape gets a
    // new context; otherwise a larger earlier shape would hide a smaller one.
    zorvik_context *c = make_context(0);
    {
      complex_input in(c, random_matrix(s.n, s.m, 2), s.n, s.m);
      const int64_t base = c->current_bytes;
      const int64_t nm = s.n * s.m;
      // Two pairs of n * m planes are alive at once, along with either eight column buffers of n
      // or four row buffers of m doubles. For 3 by 4 that is 8 * (48 + 24) = 576 bytes above the
      // base; for 2 by 8 the row buffers decide, 8 * (64 + 32) = 768. The buffers count for empty
      // matrices too: 5 by 0 needs 320.
      const int64_t peak = base + 8 * (4 * nm + std::max(8 * s.n, 4 * s.m));
      zorvik_opaque_arr_c_2d *out = nullptr;
      ASSERT_EQ(zorvik_entry_fft2D(c, &out, &in.record), 0);
      // When the call returns, the two result planes of 8 * nm bytes each are all that is left of
      // its allocations.
      EXPECT_EQ(c->current_bytes, base + 16 * nm);
      EXPECT_EQ(c->peak_bytes, peak);
      EXPECT_EQ(out->v0->mem.size, 8 * nm);
      EXPECT_EQ(out->v1->mem.size, 8 * nm);
      zorvik_free_opaque_arr_c_2d(c, out);
      EXPECT_EQ(c->current_bytes, base);
    }
    // The inner block has ended, so the input is released as well; this has to happen before the
    // context is freed.
    EXPECT_EQ(c->current_bytes, 0);
    zorvik_context_free(c);
  }
}

TEST_F(fft2d_logged, allocates_the_scratch_in_the_stated_order) {
  const struct { int64_t n, m; } shapes[] = {{3, 4}, {0, 5}, {5, 0}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.n << " by " << s.m);
    // Block sizes in bytes: for 3 by 4 they are 96, 32 and 24. In the two empty shapes some become
    // 0, and those blocks are still expected in the log with size 0.
    const long long nm = 8 * s.n * s.m, row = 8 * s.m, col = 8 * s.n;
    const std::vector<std::pair<long long, std::string>> expected = {
        {nm, "rows.re"},     {nm, "rows.im"},    {row, "row_a.re"},     {row, "row_a.im"},
        {row, "row_b.re"},   {row, "row_b.im"},  {nm, "transposed.re"}, {nm, "transposed.im"},
        {col, "col1_a.re"},  {col, "col1_a.im"}, {col, "col1_b.re"},    {col, "col1_b.im"},
        {col, "col2_a.re"},  {col, "col2_a.im"}, {col, "col2_b.re"},    {col, "col2_b.im"},
        {nm, "result.re"},   {nm, "result.im"},  {row, "final_a.re"},   {row, "final_a.im"},
        {row, "final_b.re"}, {row, "final_b.im"}};
    std::string log;
    // An ASSERT inside the lambda leaves the lambda but not the test; after such a failure the
    // count check below stops this test too.
    log = stderr_of([&] {
      complex_input in(ctx, random_matrix(s.n, s.m, 9), s.n, s.m);
      zorvik_opaque_arr_c_2d *out = nullptr;
      ASSERT_EQ(zorvik_entry_fft2D(ctx, &out, &in.record), 0);
      zorvik_free_opaque_arr_c_2d(ctx, out);
    });
    auto allocated = allocations_in(log);
    // The two input handles come first.
    ASSERT_EQ(allocated.size(), 24u);
    allocated.erase(allocated.begin(), allocated.begin() + 2);
    EXPECT_EQ(allocated, expected);
  }
}

// The whole log of a small call: the later fast version must write
// exactly these lines.
TEST_F(fft2d_logged, log_of_a_small_call) {
  const cvec x = {{1, 2}, {0, 0}};
  // Held by pointer so that its construction and its destruction can each run inside their own
  // capture, which keeps their lines out of the compared log.
  complex_input *in = nullptr;
  stderr_of([&] { in = new complex_input(ctx, x, 1, 2); });
  zorvik_opaque_arr_c_2d *out = nullptr;
  // The single stage of a row pass swaps the two buffers of a pair, which is why row_a.re is
  // released as the block allocated as row_b.re. The row buffers are gone before the transposed
  // planes are allocated, which brings usage down from 128 to 64 bytes first.
  const std::string log =
      stderr_of([&] { ASSERT_EQ(zorvik_entry_fft2D(ctx, &out, &in->record), 0); });
  // Base 32 bytes (the two inputs).  Usage after the three allocation
  // steps: 128, 160 (the peak) and 160 bytes; the row passes run one stage
  // each, the columns of length 1 none.
  EXPECT_EQ(
      log,
      R"(Allocating 16 bytes for rows.re in default space (then allocated: 48 bytes) (new peak).
Allocating 16 bytes for rows.im in default space (then allocated: 64 bytes) (new peak).
Allocating 16 bytes for row_a.re in default space (then allocated: 80 bytes) (new peak).
Allocating 16 bytes for row_a.im in default space (then allocated: 96 bytes) (new peak).
Allocating 16 bytes for row_b.re in default space (then allocated: 112 bytes) (new peak).
Allocating 16 bytes for row_b.im in default space (then allocated: 128 bytes) (new peak).
Unreferencing block pair_a.re (allocated as row_a.re) in default space: 1 references remaining.
Unreferencing block pair_b.re (allocated as row_b.re) in default space: 1 references remaining.
Unreferencing block swap.re (allocated as row_a.re) in default space: 1 references remaining.
Unreferencing block pair_a.im (allocated as row_a.im) in default space: 1 references remaining.
Unreferencing block pair_b.im (allocated as row_b.im) in default space: 1 references remaining.
Unreferencing block swap.im (allocated as row_a.im) in default space: 1 references remaining.
Unreferencing block row_a.re (allocated as row_b.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 112 bytes)
Unreferencing block row_a.im (allocated as row_b.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 96 bytes)
Unreferencing block row_b.re (allocated as row_a.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 80 bytes)
Unreferencing block row_b.im (allocated as row_a.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 64 bytes)
Allocating 16 bytes for transposed.re in default space (then allocated: 80 bytes).
Allocating 16 bytes for transposed.im in default space (then allocated: 96 bytes).
Allocating 8 bytes for col1_a.re in default space (then allocated: 104 bytes).
Allocating 8 bytes for col1_a.im in default space (then allocated: 112 bytes).
Allocating 8 bytes for col1_b.re in default space (then allocated: 120 bytes).
Allocating 8 bytes for col1_b.im in default space (then allocated: 128 bytes).
Allocating 8 bytes for col2_a.re in default space (then allocated: 136 bytes) (new peak).
Allocating 8 bytes for col2_a.im in default space (then allocated: 144 bytes) (new peak).
Allocating 8 bytes for col2_b.re in default space (then allocated: 152 bytes) (new peak).
Allocating 8 bytes for col2_b.im in default space (then allocated: 160 bytes) (new peak).
Unreferencing block rows.re (allocated as rows.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 144 bytes)
Unreferencing block rows.im (allocated as rows.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 128 bytes)
Unreferencing block col1_a.re (allocated as col1_a.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 120 bytes)
Unreferencing block col1_a.im (allocated as col1_a.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 112 bytes)
Unreferencing block col1_b.re (allocated as col1_b.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 104 bytes)
Unreferencing block col1_b.im (allocated as col1_b.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 96 bytes)
Unreferencing block col2_a.re (allocated as col2_a.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 88 bytes)
Unreferencing block col2_a.im (allocated as col2_a.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 80 bytes)
Unreferencing block col2_b.re (allocated as col2_b.re) in default space: 0 references remaining.
8 bytes freed (now allocated: 72 bytes)
Unreferencing block col2_b.im (allocated as col2_b.im) in default space: 0 references remaining.
8 bytes freed (now allocated: 64 bytes)
Allocating 16 bytes for result.re in default space (then allocated: 80 bytes).
Allocating 16 bytes for result.im in default space (then allocated: 96 bytes).
Allocating 16 bytes for final_a.re in default space (then allocated: 112 bytes).
Allocating 16 bytes for final_a.im in default space (then allocated: 128 bytes).
Allocating 16 bytes for final_b.re in default space (then allocated: 144 bytes).
Allocating 16 bytes for final_b.im in default space (then allocated: 160 bytes).
Unreferencing block pair_a.re (allocated as final_a.re) in default space: 1 references remaining.
Unreferencing block pair_b.re (allocated as final_b.re) in default space: 1 references remaining.
Unreferencing block swap.re (allocated as final_a.re) in default space: 1 references remaining.
Unreferencing block pair_a.im (allocated as final_a.im) in default space: 1 references remaining.
Unreferencing block pair_b.im (allocated as final_b.im) in default space: 1 references remaining.
Unreferencing block swap.im (allocated as final_a.im) in default space: 1 references remaining.
Unreferencing block transposed.re (allocated as transposed.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 144 bytes)
Unreferencing block transposed.im (allocated as transposed.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 128 bytes)
Unreferencing block final_a.re (allocated as final_b.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 112 bytes)
Unreferencing block final_a.im (allocated as final_b.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 96 bytes)
Unreferencing block final_b.re (allocated as final_a.re) in default space: 0 references remaining.
16 bytes freed (now allocated: 80 bytes)
Unreferencing block final_b.im (allocated as final_a.im) in default space: 0 references remaining.
16 bytes freed (now allocated: 64 bytes)
)");
  // Releasing blocks writes log lines in this fixture, so the cleanup is captured and its text
  // dropped.
  stderr_of([&] {
    zorvik_free_opaque_arr_c_2d(ctx, out);
    delete in;
  });
}

// What *out0 holds before a call that must not write it.
zorvik_opaque_arr_c_2d sentinel{};
// Being neither null nor an address the library can return, it reveals a call that stores a new
// result as well as one that clears the pointer.
zorvik_opaque_arr_c_2d *const untouched = &sentinel;

TEST_F(fft2d, refuses_parts_of_different_shapes) {
  const cvec x = random_matrix(2, 3, 1);
  // The six values serve both parts: the 2 by 2 real part takes the first four and the 2 by 3
  // imaginary part takes all of them.
  complex_input in(ctx, x, 2, 2, 2, 3);
  const int64_t base = ctx->current_bytes;
  zorvik_opaque_arr_c_2d *out = untouched;
  EXPECT_NE(zorvik_entry_fft2D(ctx, &out, &in.record), 0);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(take_error(ctx),
            "Entry point fft2D: the real part has shape [2][2] but the imaginary part has shape "
            "[2][3].\n");
  // The peak still equals the usage of the inputs alone, so the shapes were compared before any
  // block was allocated.
  EXPECT_EQ(ctx->peak_bytes, base);
}

TEST_F(fft2d, refuses_dimensions_beyond_32_bits) {
  // Each bad extent is paired with 0, so the inputs have no elements and need no memory. The casts
  // to int64_t matter: in 32 bits, neither the shift by 32 nor INT32_MIN - 1 could be expressed.
  const struct {
    int64_t n, m;
    const char *message;
  } cases[] = {
      {int64_t{1} << 32, 0,
       "Entry point fft2D: dimension 0 of the argument is 4294967296, which does not fit in 32 "
       "bits.\n"},
      {0, int64_t{INT32_MIN} - 1,
       "Entry point fft2D: dimension 1 of the argument is -2147483649, which does not fit in "
       "32 bits.\n"},
  };
  for (const auto &c : cases) {
    complex_input in(ctx, {{}, {}}, c.n, c.m);
    zorvik_opaque_arr_c_2d *out = untouched;
    EXPECT_NE(zorvik_entry_fft2D(ctx, &out, &in.record), 0);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(take_error(ctx), c.message);
    // The inputs are empty and take 0 bytes, so a peak of 0 means that the call allocated nothing
    // either.
    EXPECT_EQ(ctx->peak_bytes, 0);
  }
}

// This calls the inner function directly, since no input of that shape could be built: about 2^62
// elements of 8 bytes are about 2^65 bytes. The null data pointers are acceptable because the
// refusal has to come before any element is read.
TEST_F(fft2d, sizes_beyond_int64_are_refused_before_any_allocation) {
  // Zeroed so that the null count cells checked afterwards show that neither result block was set.
  memblock re{}, im{};
  int32_t n = 0, m = 0;
  EXPECT_EQ(zrt_fft2D(ctx, &re, &im, &n, &m, nullptr, nullptr, INT32_MAX, INT32_MAX, fft2d_batched),
            1);
  EXPECT_EQ(re.count_cell, nullptr);
  EXPECT_EQ(im.count_cell, nullptr);
  EXPECT_EQ(ctx->peak_bytes, 0);
  EXPECT_EQ(take_error(ctx),
            "Entry point fft2D: an argument of shape [2147483647][2147483647] needs more than "
            "2^63 bytes.\n");
}

// A refusal at each of the 22 allocations in turn, in every step of the
// computation (the result blocks included): everything held is released
// and no result is written.  Letting 22 through shows there are no more.
TEST_F(fft2d, a_refusal_at_any_block_releases_everything_held) {
  // Unequal extents give the plane, row and column blocks the different sizes 96, 32 and 24, so a
  // message naming the wrong kind of block cannot match.
  const int64_t n = 3, m = 4;
  const long long nm = 8 * n * m, row = 8 * m, col = 8 * n;
  // The index is also the number of allocations let through before the refusal: with 8 let
  // through, the ninth fails and the message names 24 bytes for col1_a.re.
  const std::pair<long long, const char *> blocks[22] = {
      {nm, "rows.re"},     {nm, "rows.im"},    {row, "row_a.re"},     {row, "row_a.im"},
      {row, "row_b.re"},   {row, "row_b.im"},  {nm, "transposed.re"}, {nm, "transposed.im"},
      {col, "col1_a.re"},  {col, "col1_a.im"}, {col, "col1_b.re"},    {col, "col1_b.im"},
      {col, "col2_a.re"},  {col, "col2_a.im"}, {col, "col2_b.re"},    {col, "col2_b.im"},
      {nm, "result.re"},   {nm, "result.im"},  {row, "final_a.re"},   {row, "final_a.im"},
      {row, "final_b.re"}, {row, "final_b.im"}};
  // Built once, before any hook exists, so its two allocations are not counted. The same input
  // serves all rounds, so each refusal must leave it usable for the next.
  complex_input in(ctx, random_matrix(n, m, 4), n, m);
  const int64_t base = ctx->current_bytes;
  for (int refused = 0; refused < 22; ++refused) {
    SCOPED_TRACE(testing::Message() << "allocation " << refused + 1 << " refused");
    zorvik_opaque_arr_c_2d *out = untouched;
    int status = 0;
    {
      // The hook lasts for this inner block, so it covers the call and nothing that follows it.
      refuse_allocation_after hook(refused);
      status = zorvik_entry_fft2D(ctx, &out, &in.record);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, untouched);
    // Returning to exactly the base means that no block leaked and that the input's own blocks
    // were not released with the rest.
    EXPECT_EQ(ctx->current_bytes, base);
    EXPECT_EQ(take_error(ctx), "Cannot allocate " + std::to_string(blocks[refused].first) +
                                   " bytes for " + blocks[refused].second +
                                   " in default space: out of memory.\n");
  }
  zorvik_opaque_arr_c_2d *out = nullptr;
  {
    refuse_allocation_after hook(22);
    ASSERT_EQ(zorvik_entry_fft2D(ctx, &out, &in.record), 0);
  }
  zorvik_free_opaque_arr_c_2d(ctx, out);
}

// The cleanup path in the middle of a call: refused its first column
// block, a call has written the log of a whole call up to that block (see
// log_of_a_small_call); the row work is gone already, so only the row
// results are left to release, in allocation order.
TEST(fft2d_cleanup, a_refusal_in_the_column_step_releases_the_row_results) {
  // Runs one 1 by 2 call and returns what it alone wrote. A negative count refuses nothing, which
  // yields the whole log to compare against.
  const auto log_of_a_call = [](int64_t refused, int *status) {
    // Both runs start from a new context with logging on, so their running byte totals begin
    // equally and the shared part of the two logs can match character for character.
    zorvik_context *ctx = make_context(1);
    complex_input *in = nullptr;
    stderr_of([&] { in = new complex_input(ctx, {{1, 2}, {0, 0}}, 1, 2); });
    zorvik_opaque_arr_c_2d *out = untouched;
    const std::string log = stderr_of([&] {
      refuse_allocation_after hook(refused);
      *status = zorvik_entry_fft2D(ctx, &out, &in->record);
    });
    // On failure out still points at the sentinel, which is not a library allocation and must not
    // be freed.
    stderr_of([&] {
      if (*status == 0) zorvik_free_opaque_arr_c_2d(ctx, out);
      delete in;
    });
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
    return log;
  };
  int status = -1;
  const std::string whole = log_of_a_call(-1, &status);
  ASSERT_EQ(status, 0);
  // Six allocations pass, the two row planes and the four row buffers, so the seventh,
  // transposed.re, is the one refused.
  const std::string refused = log_of_a_call(6, &status);
  EXPECT_EQ(status, 1);
  const size_t cut = whole.find("Allocating 16 bytes for transposed.re");
  // Without a match, cut would be npos and substr would silently take the whole log.
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(refused,
            whole.substr(0, cut) +
                "Unreferencing block rows.re (allocated as rows.re) in default space: 0 references "
                "remaining.\n"
                "16 bytes freed (now allocated: 48 bytes)\n"
                "Unreferencing block rows.im (allocated as rows.im) in default space: 0 references "
                "remaining.\n"
                "16 bytes freed (now allocated: 32 bytes)\n");
}

// A negative dimension: the first block with a negative size is refused,
// the blocks held then go back, and the call fails with the message.
TEST_F(fft2d, a_negative_dimension_fails_at_its_first_negative_block) {
  // With n = -1 and m = 0 the product is 0 and a row takes 0 bytes, so the first eight blocks have
  // size 0 and pass. The first column buffer asks for 8 * -1 = -8 bytes and is the one refused.
  complex_input in(ctx, {{}, {}}, -1, 0);
  const int64_t before = ctx->current_bytes;
  zorvik_opaque_arr_c_2d *out = untouched;
  EXPECT_EQ(zorvik_entry_fft2D(ctx, &out, &in.record), 1);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(ctx->current_bytes, before);
  EXPECT_EQ(take_error(ctx),
            "Negative allocation of -8 bytes attempted for col1_a.re in default space.\n");
}

// 2^28 rows: each column work buffer has 2^31 bytes, which 32-bit byte
// arithmetic could not express.  No column, so nothing is touched.
TEST_F(fft2d, dimensions_of_two_to_the_28_are_supported) {
  // The cast makes the later products 64-bit: 8 * 2^28 is 2^31, one more than INT32_MAX.
  const int64_t n = int64_t{1} << 28;
  complex_input in(ctx, {{}, {}}, n, 0);
  zorvik_opaque_arr_c_2d *out = nullptr;
  // The streamed text is evaluated only if the assertion fails, so a successful call does not
  // fetch an error.
  ASSERT_EQ(zorvik_entry_fft2D(ctx, &out, &in.record), 0) << take_error(ctx);
  EXPECT_EQ(out->v0->shape[0], n);
  EXPECT_EQ(out->v1->shape[0], n);
  EXPECT_EQ(out->v1->shape[1], 0);
  // The planes and row buffers are empty, which leaves the eight column buffers of 2^31 bytes
  // alive together: 2^34 bytes in total, which the allocator must be willing to reserve.
  EXPECT_EQ(ctx->peak_bytes, 8 * 8 * n);
  zorvik_free_opaque_arr_c_2d(ctx, out);
}

}  // namespace
