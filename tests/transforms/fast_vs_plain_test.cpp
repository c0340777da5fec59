// The library's transforms against the plain implementation (one sincos
// call and one exchange through memblock_share per butterfly stage): the
// bit patterns of every result, NaN payloads included, on every kernel
// this CPU can run, for every pair of extents of a table, with the C
// library's and with correctly rounded twiddles (the plain butterflies
// take theirs from the same source, one call each, not from a table); and
// the memory log and figures of both, line for line.
#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "context_fixture.h"
#include "kernels_here.h"
#include "one_lane.h"
#include "oracle.h"
#include "plain.h"
#include "radix2.h"

namespace {

const int64_t extents[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 100, 1000, 1024};
// The plain implementation takes about a second for a million elements.
constexpr int64_t most_elements = int64_t{1} << 17;

// Uniform values in [-1, 1] with zeros of both signs.  With `special`, one
// element in about sixteen is an infinity, a quiet NaN or a signalling NaN
// of either sign and a random payload; such a NaN spreads over its row and
// then its matrix, so that the results show which NaN each operation
// passes on.
std::vector<double> values(size_t count, uint64_t seed, bool special) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(count);
  for (double &x : v) {
    const uint64_t pick = gen() % 64;
    const uint64_t sign = (gen() & 1) << 63;
    const uint64_t payload = gen() & 0x7ffffffffffff;
    if (pick == 0)
      x = -0.0;
    else if (pick == 1)
      x = 0.0;
    else if (special && pick < 4)
      x = std::bit_cast<double>(sign | 0x7ff0000000000000);
    else if (special && pick == 4)
      x = std::bit_cast<double>(sign | 0x7ff8000000000000 | payload);
    else if (special && pick == 5)
      x = std::bit_cast<double>(sign | 0x7ff0000000000000 | (payload | 1));
    else
      x = dist(gen);
  }
  return v;
}

// Both twiddle sources; contexts take theirs at creation.
const int twiddle_sources[] = {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT};
const char *source_name(int source) {
  return source == ZORVIK_TWIDDLES_EXACT ? "exact twiddles" : "libm twiddles";
}

// A result with the figures of the context it was computed on.
struct outcome {
  int status = -1;
  std::vector<double> re, im;
  int64_t peak = 0;
  int64_t current = 0;  // after the result and the input are released
};

testing::AssertionResult same_outcome(const outcome &got, const outcome &want) {
  if (got.status != want.status)
    return testing::AssertionFailure() << "status " << got.status << " instead of " << want.status;
  if (got.peak != want.peak || got.current != want.current)
    return testing::AssertionFailure() << "figures " << got.peak << "/" << got.current
                                       << " instead of " << want.peak << "/" << want.current;
  testing::AssertionResult re = same_bits(got.re, want.re);
  if (!re) return re << " (real parts)";
  testing::AssertionResult im = same_bits(got.im, want.im);
  if (!im) return im << " (imaginary parts)";
  return testing::AssertionSuccess();
}

using fouriertest_entry = int (*)(zorvik_context *, zorvik_f64_3d **, const zorvik_f64_3d *);
using fft2d_entry = int (*)(zorvik_context *, zorvik_opaque_arr_c_2d **,
                            const zorvik_opaque_arr_c_2d *);

int library_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out, const zorvik_f64_3d *in) {
  return zorvik_entry_fouriertest(ctx, out, in);
}
int library_fft2d(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out,
                  const zorvik_opaque_arr_c_2d *in) {
  return zorvik_entry_fft2D(ctx, out, in);
}

// One call on ctx: input made, result read, both released.
outcome call_fouriertest(zorvik_context *ctx, fouriertest_entry entry, const std::vector<double> &x,
                         int64_t d0, int64_t d1, int64_t d2) {
  outcome r;
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), d0, d1, d2);
  zorvik_f64_3d *out = nullptr;
  r.status = entry(ctx, &out, in);
  if (r.status == 0) {
    r.re.resize(x.size());
    zorvik_values_f64_3d(ctx, out, r.re.data());
    zorvik_free_f64_3d(ctx, out);
  }
  zorvik_free_f64_3d(ctx, in);
  r.peak = ctx->peak_bytes;
  r.current = ctx->current_bytes;
  return r;
}

outcome call_fft2d(zorvik_context *ctx, fft2d_entry entry, const std::vector<double> &re,
                   const std::vector<double> &im, int64_t n, int64_t m) {
  outcome r;
  zorvik_opaque_arr_c_2d in{zorvik_new_f64_2d(ctx, re.data(), n, m),
                            zorvik_new_f64_2d(ctx, im.data(), n, m)};
  zorvik_opaque_arr_c_2d *out = nullptr;
  r.status = entry(ctx, &out, &in);
  if (r.status == 0) {
    r.re.resize(re.size());
    r.im.resize(im.size());
    zorvik_values_f64_2d(ctx, out->v0, r.re.data());
    zorvik_values_f64_2d(ctx, out->v1, r.im.data());
    zorvik_free_opaque_arr_c_2d(ctx, out);
  }
  zorvik_free_f64_2d(ctx, in.v0);
  zorvik_free_f64_2d(ctx, in.v1);
  r.peak = ctx->peak_bytes;
  r.current = ctx->current_bytes;
  return r;
}

// Each call on a fresh quiet context, so that the peaks compare too.
outcome fresh_fouriertest(fouriertest_entry entry, int twiddles, const std::vector<double> &x,
                          int64_t d0, int64_t d1, int64_t d2, int threads = 1) {
  zorvik_context *ctx = make_context(0, twiddles, threads);
  outcome r = call_fouriertest(ctx, entry, x, d0, d1, d2);
  zorvik_context_free(ctx);
  return r;
}

outcome fresh_fft2d(fft2d_entry entry, int twiddles, const std::vector<double> &re,
                    const std::vector<double> &im, int64_t n, int64_t m, int threads = 1) {
  zorvik_context *ctx = make_context(0, twiddles, threads);
  outcome r = call_fft2d(ctx, entry, re, im, n, m);
  zorvik_context_free(ctx);
  return r;
}

struct stack_shape {
  int64_t d0, d1, d2;
};

// The powers of two below 2048 that the extents above leave out: each such
// length runs on code of its own, rows and columns.  Thirteen vectors of
// them leave a last group of rows with one and a last tile with five.
const int64_t short_powers_of_two[] = {32, 64, 128, 256, 512};

// Long vectors, each with a count that leaves a last group of rows with
// one and a last tile with one or five: the powers of two whose rows and
// tiles the first and last stages read and write in place (2048 to
// 8192), one that runs on fixed-length code in the batch alone (16384,
// as rows only: its columns' batches pass the scratch floor, so they go
// one at a time), and lengths that are not powers of two, whose batches
// outgrow the L1 cache and take all their stages fused: odd (999), full
// stages in front by two (1004), by four on eight lanes (400), one too
// many to keep aside (1536), and pairs of stages that go stage by stage
// (3000, 2500).
struct long_case {
  int64_t len, count;
  bool as_columns;
};
const long_case long_vectors[] = {
    {2048, 13, true}, {4096, 9, true}, {8192, 9, true},  {16384, 5, false}, {3000, 13, true},
    {2500, 5, true},  {999, 5, true},  {1004, 13, true}, {400, 13, true},   {1536, 5, true}};

// [1][d1][d2] for every pair of the table, and a few deeper stacks.
std::vector<stack_shape> fouriertest_shapes() {
  std::vector<stack_shape> shapes;
  for (int64_t d1 : extents)
    for (int64_t d2 : extents)
      if (d1 * d2 <= most_elements) shapes.push_back({1, d1, d2});
  // Vectors too long for their batches to fit the scratch budget, which
  // run one at a time in the work pairs.
  for (stack_shape s :
       {stack_shape{3, 5, 7}, stack_shape{2, 16, 16}, stack_shape{4, 12, 100}, stack_shape{5, 1, 8},
        stack_shape{2, 1000, 3}, stack_shape{2, 0, 4}, stack_shape{0, 3, 3},
        stack_shape{1, 1, 65536}, stack_shape{1, 65536, 1}, stack_shape{1, 3, 40001}})
    shapes.push_back(s);
  for (int64_t len : short_powers_of_two) {
    shapes.push_back({1, 13, len});
    shapes.push_back({1, len, 13});
  }
  for (const long_case &c : long_vectors) {
    shapes.push_back({1, c.count, c.len});
    if (c.as_columns) shapes.push_back({1, c.len, c.count});
  }
  // Stacks: every matrix's passes start from a fresh batch.
  shapes.push_back({2, 5, 4096});
  shapes.push_back({3, 2048, 9});
  return shapes;
}

struct matrix_shape {
  int64_t n, m;
};

// n by m for every pair of the table, and long single rows and columns.
std::vector<matrix_shape> fft2d_shapes() {
  std::vector<matrix_shape> shapes;
  for (int64_t n : extents)
    for (int64_t m : extents)
      if (n * m <= most_elements) shapes.push_back({n, m});
  for (matrix_shape s : {matrix_shape{1, 65536}, matrix_shape{65536, 1}, matrix_shape{3, 40001}})
    shapes.push_back(s);
  for (int64_t len : short_powers_of_two) {
    shapes.push_back({13, len});
    shapes.push_back({len, 13});
  }
  for (const long_case &c : long_vectors) {
    shapes.push_back({c.count, c.len});
    if (c.as_columns) shapes.push_back({c.len, c.count});
  }
  return shapes;
}

// True when the C library's twiddles of some length up to 2^stages differ
// from the correctly rounded ones on this machine.
bool libm_twiddles_differ(int32_t stages) {
  for (int32_t s = 0; s < stages; ++s)
    for (int64_t k = 0; k < (int64_t{1} << s); ++k) {
      double lc, ls, ec, es;
      zorvik_twiddle_factor(ZORVIK_TWIDDLES_LIBM, s, k, &lc, &ls);
      zorvik_twiddle_factor(ZORVIK_TWIDDLES_EXACT, s, k, &ec, &es);
      if (std::bit_cast<uint64_t>(lc) != std::bit_cast<uint64_t>(ec) ||
          std::bit_cast<uint64_t>(ls) != std::bit_cast<uint64_t>(es))
        return true;
    }
  return false;
}

// Each test of the suite on every kernel (kernels_here.h).
using fast_vs_plain = on_every_kernel;
ZORVIK_ON_EVERY_KERNEL(fast_vs_plain);

TEST_P(fast_vs_plain, fouriertest_gives_the_plain_bits_for_every_shape_and_twiddle_source) {
  // Whether the two sources give different results on some shape: they
  // must where the C library's twiddles of these lengths are not all
  // correctly rounded, or a fast table of the wrong source would pass.
  bool sources_differ = false;
  for (const stack_shape &s : fouriertest_shapes())
    for (bool special : {false, true}) {
      SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]"
                                      << (special ? " with infinities and NaNs" : ""));
      const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 31 * s.d1 + s.d2, special);
      std::vector<double> by_source[2];
      for (int source : twiddle_sources) {
        SCOPED_TRACE(source_name(source));
        const outcome want =
            fresh_fouriertest(plain::entry_fouriertest, source, x, s.d0, s.d1, s.d2);
        ASSERT_EQ(want.status, 0);
        by_source[source] = want.re;
        EXPECT_TRUE(same_outcome(
            fresh_fouriertest(library_fouriertest, source, x, s.d0, s.d1, s.d2), want));
      }
      if (!same_bits(by_source[0], by_source[1])) sources_differ = true;
    }
  EXPECT_EQ(sources_differ, libm_twiddles_differ(10));
}

TEST_P(fast_vs_plain, fft2d_gives_the_plain_bits_for_every_shape_and_twiddle_source) {
  for (int source : twiddle_sources)
    for (const auto [n, m] : fft2d_shapes())
      for (bool special : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << n << " by " << m << (special ? " with infinities and NaNs, " : ", ")
                     << source_name(source));
        const std::vector<double> re = values(n * m, 7 * n + m, special);
        const std::vector<double> im = values(n * m, 11 * n + m + 5, special);
        const outcome want = fresh_fft2d(plain::entry_fft2D, source, re, im, n, m);
        ASSERT_EQ(want.status, 0);
        EXPECT_TRUE(same_outcome(fresh_fft2d(library_fft2d, source, re, im, n, m), want));
      }
}

// Everything the memory log shows while a context makes an input, runs an
// entry, and releases both, twice over: the second round runs on memory
// the first released (and, with exact twiddles, on the cached table).
template <typename F>
std::string log_of_two_rounds(F &&round, int twiddles = ZORVIK_TWIDDLES_LIBM, int threads = 1) {
  zorvik_context *ctx = make_context(1, twiddles, threads);
  std::string log = stderr_of([&] {
    round(ctx);
    round(ctx);
    zorvik_debugging_report(ctx);
  });
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
  return log;
}

TEST_P(fast_vs_plain, fouriertest_writes_the_plain_memory_log) {
  const stack_shape shapes[] = {{1, 1, 1}, {1, 2, 3}, {2, 3, 4}, {1, 5, 8},
                                {1, 0, 3}, {2, 4, 1}, {1, 6, 7}};
  for (const stack_shape &s : shapes) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 3, true);
    const std::string want = log_of_two_rounds([&](zorvik_context *ctx) {
      call_fouriertest(ctx, plain::entry_fouriertest, x, s.d0, s.d1, s.d2);
    });
    const std::string got = log_of_two_rounds([&](zorvik_context *ctx) {
      call_fouriertest(ctx, library_fouriertest, x, s.d0, s.d1, s.d2);
    });
    EXPECT_EQ(got, want);
    // The twiddle source changes no block, no line and no figure.
    const std::string exact = log_of_two_rounds(
        [&](zorvik_context *ctx) {
          call_fouriertest(ctx, library_fouriertest, x, s.d0, s.d1, s.d2);
        },
        ZORVIK_TWIDDLES_EXACT);
    EXPECT_EQ(exact, want);
    // Every stage exchanges roles, with three lines per part.
    const bool stages_run = s.d0 * s.d1 * s.d2 > 0 && (s.d1 >= 2 || s.d2 >= 2);
    EXPECT_EQ(want.find("swap.re") != std::string::npos, stages_run);
  }
}

TEST_P(fast_vs_plain, fft2d_writes_the_plain_memory_log) {
  const struct {
    int64_t n, m;
  } shapes[] = {{1, 1}, {1, 2}, {3, 4}, {5, 6}, {0, 3}, {4, 0}, {8, 8}, {7, 1}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.n << " by " << s.m);
    const std::vector<double> re = values(s.n * s.m, 4, true);
    const std::vector<double> im = values(s.n * s.m, 5, false);
    const std::string want = log_of_two_rounds(
        [&](zorvik_context *ctx) { call_fft2d(ctx, plain::entry_fft2D, re, im, s.n, s.m); });
    const std::string got = log_of_two_rounds(
        [&](zorvik_context *ctx) { call_fft2d(ctx, library_fft2d, re, im, s.n, s.m); });
    EXPECT_EQ(got, want);
    const std::string exact = log_of_two_rounds(
        [&](zorvik_context *ctx) { call_fft2d(ctx, library_fft2d, re, im, s.n, s.m); },
        ZORVIK_TWIDDLES_EXACT);
    EXPECT_EQ(exact, want);
    const bool stages_run = s.n * s.m > 0 && (s.n >= 2 || s.m >= 2);
    EXPECT_EQ(want.find("swap.re") != std::string::npos, stages_run);
  }
}

// radix2_fft (one_lane.h) against the plain one on vector (re, im) with
// `stages` stages, both pairs of each starting out holding the vector.
void expect_plain_result_in_pair_a(int32_t n, int32_t stages, const std::vector<double> &re,
                                   const std::vector<double> &im) {
  const auto run = [&](zorvik_context *ctx, auto fft) {
    fft_pair a{}, b{};
    const int64_t bytes = 8 * int64_t{n};
    for (memblock *m : {&a.re, &a.im, &b.re, &b.im})
      EXPECT_EQ(memblock_alloc(ctx, m, bytes, "v"), 0);
    if (bytes > 0) {
      std::memcpy(a.re.data, re.data(), bytes);
      std::memcpy(b.re.data, re.data(), bytes);
      std::memcpy(a.im.data, im.data(), bytes);
      std::memcpy(b.im.data, im.data(), bytes);
    }
    EXPECT_EQ(fft(ctx, n, stages, &a, &b), 0);
    auto *r = reinterpret_cast<const double *>(a.re.data);
    auto *i = reinterpret_cast<const double *>(a.im.data);
    outcome o{0, {r, r + n}, {i, i + n}, 0, 0};
    for (memblock *m : {&a.re, &a.im, &b.re, &b.im}) memblock_unref(ctx, m, "v");
    return o;
  };
  for (int source : twiddle_sources) {
    SCOPED_TRACE(source_name(source));
    zorvik_context *ctx = make_context(0, source);
    const outcome want = run(ctx, plain::radix2_fft);
    const outcome got = run(ctx, radix2_fft);
    EXPECT_TRUE(same_outcome(got, want));
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }
}

// radix2_fft on its own, with stage counts other than floor(log2 n) too:
// more stages than a power of two has leave positions unwritten.
TEST(radix2_fft_vs_plain, leaves_the_plain_result_in_pair_a) {
  struct pass {
    int32_t n, stages;
  };
  std::vector<pass> cases;
  for (int32_t n = 0; n <= 40; ++n) cases.push_back({n, stage_count_by_shift(n)});
  for (pass p :
       {pass{63, 5}, pass{64, 6}, pass{65, 6}, pass{100, 6}, pass{1000, 9}, pass{1024, 10},
        pass{4, 3}, pass{8, 5}, pass{6, 4}, pass{16, 2}, pass{1, 3}, pass{2, 2}, pass{12, 1}})
    cases.push_back(p);
  for (const pass &p : cases) {
    SCOPED_TRACE(testing::Message() << "N = " << p.n << ", S = " << p.stages);
    expect_plain_result_in_pair_a(p.n, p.stages, values(p.n, 100 + p.n, true),
                                  values(p.n, 200 + p.n, p.n % 2 == 0));
  }
}

// Lengths that are not powers of two with every stage fused, as one_lane
// runs them at any length (the kernels beyond the L1 cache): pairs of
// stages that are not full, whose cut-short groups read positions the
// first stage leaves alone, odd and even; full stages in front, fused by
// two, three or four, whose last group's second stage from the end leaves
// what the next one keeps; and the lengths whose kept positions are too
// many to keep aside, which go stage by stage instead.
TEST(radix2_fft_vs_plain, fuses_the_stages_of_any_length_as_the_plain_pass_runs_them) {
  std::vector<int32_t> lengths;
  for (int32_t n = 41; n <= 600; ++n) lengths.push_back(n);
  for (int32_t n : {768, 999, 1000, 1001, 1004, 1536, 2047, 2500, 3000, 4097, 6000})
    lengths.push_back(n);
  for (int32_t n : lengths) {
    SCOPED_TRACE(testing::Message() << "N = " << n);
    expect_plain_result_in_pair_a(n, stage_count_by_shift(n), values(n, 300 + n, n % 3 == 0),
                                  values(n, 400 + n, false));
  }
}

// ---- Thread counts ----

// Sends every pass of two groups or more to the workers for one scope, so
// that small shapes take the threaded path too.
struct all_passes_threaded {
  all_passes_threaded() : saved(zrt_radix2_parallel_min) { zrt_radix2_parallel_min = 0; }
  ~all_passes_threaded() { zrt_radix2_parallel_min = saved; }
  int64_t saved;
};

// Powers of two, 1000, odd and prime extents, 0 and 1, stacks, fewer
// vectors than threads, and vectors that go one at a time.
const stack_shape thread_stacks[] = {
    {1, 64, 64}, {2, 32, 1000}, {3, 17, 31},  {1, 5, 3},     {1, 0, 5},    {0, 4, 4},   {4, 1, 9},
    {1, 9, 1},   {2, 128, 64},  {1, 7, 2048}, {1, 1, 65536}, {2, 9, 4096}, {1, 4096, 9}};
const matrix_shape thread_matrices[] = {{64, 64},   {1000, 12}, {5, 3},   {17, 31},   {0, 5},
                                        {4, 0},     {1, 9},     {9, 1},   {128, 100}, {7, 2048},
                                        {65536, 1}, {9, 4096},  {4096, 9}};
// 0: as many as the process may run on.
const int thread_counts[] = {2, 3, 8, 0};

using every_thread_count = on_every_kernel;
ZORVIK_ON_EVERY_KERNEL(every_thread_count);

TEST_P(every_thread_count, gives_the_one_thread_bits_and_figures) {
  all_passes_threaded threaded;
  for (int source : twiddle_sources) {
    SCOPED_TRACE(source_name(source));
    for (const stack_shape &s : thread_stacks) {
      SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
      const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 5 * s.d1 + s.d2, true);
      const outcome want = fresh_fouriertest(library_fouriertest, source, x, s.d0, s.d1, s.d2);
      ASSERT_EQ(want.status, 0);
      for (int threads : thread_counts)
        EXPECT_TRUE(same_outcome(
            fresh_fouriertest(library_fouriertest, source, x, s.d0, s.d1, s.d2, threads), want))
            << threads << " threads";
    }
    for (const auto [n, m] : thread_matrices) {
      SCOPED_TRACE(testing::Message() << n << " by " << m);
      const std::vector<double> re = values(n * m, 3 * n + m, true);
      const std::vector<double> im = values(n * m, 9 * n + m, false);
      const outcome want = fresh_fft2d(library_fft2d, source, re, im, n, m);
      ASSERT_EQ(want.status, 0);
      for (int threads : thread_counts)
        EXPECT_TRUE(same_outcome(fresh_fft2d(library_fft2d, source, re, im, n, m, threads), want))
            << threads << " threads";
    }
  }
}

TEST(thread_counts, every_count_writes_the_one_thread_memory_log) {
  all_passes_threaded threaded;
  for (const stack_shape s : {stack_shape{2, 16, 12}, stack_shape{1, 5, 3}, stack_shape{1, 0, 4}}) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 8, false);
    const auto round = [&](zorvik_context *ctx) {
      call_fouriertest(ctx, library_fouriertest, x, s.d0, s.d1, s.d2);
    };
    const std::string want = log_of_two_rounds(round);
    for (int threads : thread_counts)
      EXPECT_EQ(log_of_two_rounds(round, ZORVIK_TWIDDLES_LIBM, threads), want)
          << threads << " threads";
  }
  for (const matrix_shape s : {matrix_shape{16, 12}, matrix_shape{9, 1}}) {
    SCOPED_TRACE(testing::Message() << s.n << " by " << s.m);
    const std::vector<double> re = values(s.n * s.m, 4, false), im = values(s.n * s.m, 5, true);
    const auto round = [&](zorvik_context *ctx) {
      call_fft2d(ctx, library_fft2d, re, im, s.n, s.m);
    };
    const std::string want = log_of_two_rounds(round);
    for (int threads : thread_counts)
      EXPECT_EQ(log_of_two_rounds(round, ZORVIK_TWIDDLES_EXACT, threads), want)
          << threads << " threads";
  }
}

// The threaded path really runs: workers start at the first call with
// enough work, as many as the groups of a pass can use, and no more than
// the setting; one thread starts none.
TEST(thread_counts, workers_start_at_the_first_call_that_needs_them) {
  const std::vector<double> x = values(64 * 64, 1, false);
  for (int threads : {1, 3, 8}) {
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
    EXPECT_EQ(zrt_workers_started(ctx), 0);
    // 4 x 4: one group per pass, nothing to share.
    call_fouriertest(ctx, library_fouriertest, x, 1, 4, 4);
    EXPECT_EQ(zrt_workers_started(ctx), 0);
    {
      all_passes_threaded threaded;
      call_fouriertest(ctx, library_fouriertest, x, 1, 64, 64);
    }
    EXPECT_EQ(zrt_workers_started(ctx), threads - 1) << threads << " threads";
    zorvik_context_free(ctx);
  }
}

// A worker the system will not start is no error: the call runs on the
// threads there are, with the same bits (the pass that was refused asks
// again at the next one).
TEST(thread_counts, a_refused_worker_start_changes_no_bit) {
  const std::vector<double> x = values(64 * 64, 2, false);
  zorvik_context *alone = make_context();
  const outcome want = call_fouriertest(alone, library_fouriertest, x, 1, 64, 64);
  ASSERT_EQ(want.status, 0);
  zorvik_context_free(alone);
  for (int refused : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "worker start " << refused << " refused");
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
    all_passes_threaded threaded;
    zrt_fail_thread_start_after = refused;
    const outcome got = call_fouriertest(ctx, library_fouriertest, x, 1, 64, 64);
    EXPECT_EQ(zrt_fail_thread_start_after, -1);  // the refusal did happen
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(same_bits(got.re, want.re));
    EXPECT_EQ(got.peak, want.peak);
    EXPECT_EQ(take_error(ctx), "(none)");
    EXPECT_EQ(zrt_workers_started(ctx), 3);
    zorvik_context_free(ctx);
  }
}

// ---- Streaming stores ----

// Every destination that is not its source written past the cache (the
// threshold lowered to nothing), or none (raised past everything).
struct stream_from {
  explicit stream_from(int64_t bytes) : saved(zrt_radix2_stream_min) {
    zrt_radix2_stream_min = bytes;
  }
  ~stream_from() { zrt_radix2_stream_min = saved; }
  int64_t saved;
};
struct stream_everything : stream_from {
  stream_everything() : stream_from(0) {}
};

using streaming = on_every_kernel;
ZORVIK_ON_EVERY_KERNEL(streaming);

// Small shapes against the plain bits and figures, on every kernel (those
// that cannot stream ignore it), one thread and three.  Their blocks come
// from malloc, and the destinations that are not whole lines go the
// ordinary way.
TEST_P(streaming, stores_past_the_cache_give_the_plain_bits_and_figures) {
  stream_everything all;
  for (const stack_shape s :
       {stack_shape{1, 64, 64}, stack_shape{1, 256, 128}, stack_shape{1, 13, 512},
        stack_shape{1, 512, 13}, stack_shape{1, 1000, 12}, stack_shape{3, 64, 64}}) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 17 * s.d1 + s.d2, true);
    const outcome want =
        fresh_fouriertest(plain::entry_fouriertest, ZORVIK_TWIDDLES_LIBM, x, s.d0, s.d1, s.d2);
    ASSERT_EQ(want.status, 0);
    for (int threads : {1, 3})
      EXPECT_TRUE(same_outcome(fresh_fouriertest(library_fouriertest, ZORVIK_TWIDDLES_LIBM, x, s.d0,
                                                 s.d1, s.d2, threads),
                               want))
          << threads << " threads";
  }
  for (const matrix_shape s : {matrix_shape{64, 64}, matrix_shape{256, 128}, matrix_shape{13, 512},
                               matrix_shape{512, 13}, matrix_shape{1000, 12}}) {
    SCOPED_TRACE(testing::Message() << s.n << " by " << s.m);
    const std::vector<double> re = values(s.n * s.m, 3 * s.n + s.m, true);
    const std::vector<double> im = values(s.n * s.m, 5 * s.n + s.m, false);
    const outcome want = fresh_fft2d(plain::entry_fft2D, ZORVIK_TWIDDLES_LIBM, re, im, s.n, s.m);
    ASSERT_EQ(want.status, 0);
    for (int threads : {1, 3})
      EXPECT_TRUE(same_outcome(
          fresh_fft2d(library_fft2d, ZORVIK_TWIDDLES_LIBM, re, im, s.n, s.m, threads), want))
          << threads << " threads";
  }
}

// Blocks of 4 MiB and more start on a 2 MiB boundary, so every tile row
// and row piece of these is a whole line and goes past the cache: the same
// bits and figures as with no streaming at all (which the tests above hold
// against the plain ones).
TEST_P(streaming, whole_lines_past_the_cache_give_the_bits_of_ordinary_stores) {
  // No NaN: one would spread over the whole matrix and hide the rest.
  const std::vector<double> x = values(1024 * 512, 23, false), y = values(1024 * 512, 29, false);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const auto both = [&](auto call) {
      outcome ordinary, streamed;
      {
        stream_from none(INT64_MAX);
        ordinary = call();
      }
      {
        stream_everything all;
        streamed = call();
      }
      return same_outcome(streamed, ordinary);
    };
    EXPECT_TRUE(both([&] {
      return fresh_fft2d(library_fft2d, ZORVIK_TWIDDLES_LIBM, x, y, 1024, 512, threads);
    })) << "fft2D 1024 by 512";
    EXPECT_TRUE(both([&] {
      return fresh_fft2d(library_fft2d, ZORVIK_TWIDDLES_LIBM, x, y, 512, 1024, threads);
    })) << "fft2D 512 by 1024";
    EXPECT_TRUE(both([&] {
      return fresh_fouriertest(library_fouriertest, ZORVIK_TWIDDLES_LIBM, x, 1, 1024, 512, threads);
    })) << "fouriertest [1][1024][512]";
  }
}

// ---- Stacks ----

// Stacks whose matrices go to the threads whole: small ones (below the
// size at which a pass is split), one above it that the scratch budget
// gives every thread planes for (3 x 200 x 200 on up to 3 threads), odd
// and 1-extent shapes, fewer matrices than threads.  A single matrix and an
// empty stack take the passes as they are.
const stack_shape stacks_of_matrices[] = {{5, 16, 16}, {7, 3, 5},     {3, 64, 64}, {17, 8, 12},
                                          {2, 1, 9},   {4, 9, 1},     {4, 0, 3},   {3, 2, 2},
                                          {9, 100, 3}, {3, 200, 200}, {1, 32, 32}, {0, 4, 4}};
const int stack_threads[] = {1, 2, 3, 8, 0};

using stacks_on_every_kernel = on_every_kernel;
ZORVIK_ON_EVERY_KERNEL(stacks_on_every_kernel);

TEST_P(stacks_on_every_kernel, every_thread_count_gives_the_plain_bits_and_figures) {
  for (int source : twiddle_sources) {
    SCOPED_TRACE(source_name(source));
    for (const stack_shape &s : stacks_of_matrices) {
      SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
      const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 13 * s.d1 + s.d2, true);
      const outcome want = fresh_fouriertest(plain::entry_fouriertest, source, x, s.d0, s.d1, s.d2);
      ASSERT_EQ(want.status, 0);
      for (int threads : stack_threads)
        EXPECT_TRUE(same_outcome(
            fresh_fouriertest(library_fouriertest, source, x, s.d0, s.d1, s.d2, threads), want))
            << threads << " threads";
    }
  }
}

TEST(stacks, every_thread_count_writes_the_plain_memory_log) {
  for (const stack_shape s : {stack_shape{3, 8, 8}, stack_shape{4, 5, 6}, stack_shape{2, 1, 4}}) {
    SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
    const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 6, true);
    const std::string want = log_of_two_rounds([&](zorvik_context *ctx) {
      call_fouriertest(ctx, plain::entry_fouriertest, x, s.d0, s.d1, s.d2);
    });
    for (int threads : stack_threads)
      EXPECT_EQ(log_of_two_rounds(
                    [&](zorvik_context *ctx) {
                      call_fouriertest(ctx, library_fouriertest, x, s.d0, s.d1, s.d2);
                    },
                    ZORVIK_TWIDDLES_LIBM, threads),
                want)
          << threads << " threads";
  }
}

// The tests above reach the threads: a stack of matrices too small for
// their passes to be split starts the workers, one matrix of that size
// does not.
TEST(stacks, small_matrices_of_a_stack_go_to_the_threads) {
  const std::vector<double> x = values(8 * 16 * 16, 3, false);
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
  call_fouriertest(ctx, library_fouriertest, x, 1, 16, 16);
  EXPECT_EQ(zrt_workers_started(ctx), 0);
  call_fouriertest(ctx, library_fouriertest, x, 8, 16, 16);
  EXPECT_EQ(zrt_workers_started(ctx), 3);
  zorvik_context_free(ctx);
}

// ---- Memory beyond the accounting ----

// What a context keeps outside its blocks after a call (batches of every
// thread and the twiddle table) stays under a quarter of its peak or the
// floor of a few MiB, whichever is larger, for long vectors too and for
// every thread count.
TEST(scratch_bound, the_scratch_stays_under_a_quarter_of_the_peak_or_the_floor) {
  const int64_t len = int64_t{1} << 18;
  const stack_shape stacks[] = {{1, 1, len},     {1, len, 1},       {1, 5, len / 4},
                                {1, len / 8, 3}, {1, 16, len / 16}, {2, 512, 512},
                                {4, 1000, 100},  {64, 128, 128},    {16, 256, 256}};
  const matrix_shape matrices[] = {{1, len}, {len, 1}, {3, len / 4}, {len / 8, 30}, {1024, 256}};
  const auto within = [](zorvik_context *ctx) {
    const int64_t bound = std::max(ctx->peak_bytes / 4, radix2_scratch_floor);
    return testing::AssertionResult(zrt_scratch_held(ctx) <= bound)
           << zrt_scratch_held(ctx) << " bytes held, bound " << bound;
  };
  for (int threads : {1, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    for (const stack_shape &s : stacks) {
      SCOPED_TRACE(testing::Message() << "[" << s.d0 << "][" << s.d1 << "][" << s.d2 << "]");
      zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
      const std::vector<double> x = values(s.d0 * s.d1 * s.d2, 2, false);
      EXPECT_EQ(call_fouriertest(ctx, library_fouriertest, x, s.d0, s.d1, s.d2).status, 0);
      EXPECT_TRUE(within(ctx));
      zorvik_context_free(ctx);
    }
    for (const auto [n, m] : matrices) {
      SCOPED_TRACE(testing::Message() << n << " by " << m);
      zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_EXACT, threads);
      const std::vector<double> re = values(n * m, 3, false);
      EXPECT_EQ(call_fft2d(ctx, library_fft2d, re, re, n, m).status, 0);
      EXPECT_TRUE(within(ctx));
      zorvik_context_free(ctx);
    }
  }
}

}  // namespace
