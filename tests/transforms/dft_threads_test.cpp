// dft_execute on the context's threads: every vector of a batch gets the
// bits it gets alone, whatever the thread count, batch, layout and
// alignment, the four steps' batches included.  Labelled `threads`, which
// the ThreadSanitizer build runs.
#include "dft_batches.h"

namespace {

// Every vector of a batch gets the bits it gets alone, whatever the batch
// size, the layout, the alignment, in place or not, and the thread count.
TEST(dft, bits_do_not_depend_on_batch_layout_alignment_or_threads) {
  const layout layouts[] = {
      split_rows,
      {"interleaved rows", true, false, 0, 0, 1},
      {"interleaved columns", true, true, 0, 0, 1},
      {"split columns with gaps", false, true, 3, 0, 1},
      {"strided 2-D, odd-aligned", true, false, 5, 1, 5},
      {"split rows, odd-aligned", false, false, 1, 1, 1},
  };
  const int64_t saved_min = zrt_dft_parallel_min;
  zrt_dft_parallel_min = 0;  // threads even for small batches
  for (int threads : {1, 3, 8}) {
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
    for (int64_t n : {int64_t{24}, int64_t{97}, int64_t{100}, int64_t{1000}})
      for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
        const int64_t count = input_count(n, kind);
        const auto vs = random_vectors(45, count, kind != dft_r2c, 3 * n + kind);
        std::vector<values> alone;
        for (const values &v : vs)
          alone.push_back(engine(ctx, n, kind, -1, {v}, count, split_rows)[0]);
        for (const auto &[name, kernel] : kernels_here()) {
          kernel_override use(kernel);
          for (const layout &lo : layouts) {
            EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, vs, count, lo), alone), -1)
                << "n " << n << " " << kind_names[kind] << ", " << lo.name << ", " << name << ", "
                << threads << " threads";
            if (kind == dft_c2c) {
              EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, vs, count, lo, 1.0, true), alone),
                        -1)
                  << "in place, n " << n << ", " << lo.name << ", " << name;
            }
          }
          if (threads > 1 || n != 97) continue;
          // Every batch size up to two batches of eight and one over.
          for (size_t size = 1; size <= 17; ++size) {
            const std::vector<values> head(vs.begin(), vs.begin() + size);
            const std::vector<values> want(alone.begin(), alone.begin() + size);
            EXPECT_EQ(first_difference(engine(ctx, n, kind, -1, head, count, split_rows), want), -1)
                << "batch of " << size << ", " << kind_names[kind] << ", " << name;
          }
        }
      }
    zorvik_context_free(ctx);
  }
  zrt_dft_parallel_min = saved_min;
}

// A vector alone and the same vector in a batch of 10,000 on four
// threads: the same bits (every 101st vector checked, to keep the test
// short).
TEST(dft, a_vector_alone_and_in_a_batch_of_ten_thousand_give_the_same_bits) {
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 4);
  for (int32_t kind : {dft_c2c, dft_r2c, dft_c2r}) {
    const int64_t n = 24, count = input_count(n, kind);
    const auto vs = random_vectors(10000, count, kind != dft_r2c, 77 + kind);
    const auto all = engine(ctx, n, kind, 1, vs, count, {"interleaved rows", true, false, 0, 0, 1});
    for (size_t v = 0; v < vs.size(); v += 101)
      EXPECT_TRUE(same(all[v], engine(ctx, n, kind, 1, {vs[v]}, count, split_rows)[0]))
          << kind_names[kind] << ", vector " << v;
  }
  zorvik_context_free(ctx);
}

// The four steps (16384 = 256 * 64, 20000 = 160 * 125: batches of columns
// with a vector left over on every kernel) give the oracle's bits on every
// kernel, thread count and layout, in place, with sign +1 and a scale, and
// from an input shorter or longer than the length.
TEST(dft, four_steps_match_the_oracle_on_every_kernel_thread_count_and_layout) {
  const int64_t saved_min = zrt_dft_parallel_min;
  zrt_dft_parallel_min = 0;
  const layout layouts[] = {{"interleaved rows", true, false, 0, 0, 1},
                            {"split columns, odd-aligned", false, true, 1, 1, 1}};
  for (int64_t n : {int64_t{16384}, int64_t{20000}}) {
    for (int64_t count : {n, n - 7, n + 3}) {
      const auto vs = random_vectors(3, count, true, n + count);
      std::vector<values> forward, inverse;
      for (const values &v : vs) {
        forward.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, dft_c2c, -1, v, 1.0));
        inverse.push_back(plain_dft::transform(ZORVIK_TWIDDLES_LIBM, n, dft_c2c, 1, v, 0.5));
      }
      for (int threads : {1, 4}) {
        zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
        for (const auto &[name, kernel] : kernels_here()) {
          kernel_override use(kernel);
          for (const layout &lo : layouts) {
            const std::string where = std::to_string(n) + ", " + std::to_string(count) +
                                      " elements, " + lo.name + ", " + name + ", " +
                                      std::to_string(threads) + " threads";
            EXPECT_EQ(first_difference(engine(ctx, n, dft_c2c, -1, vs, count, lo), forward), -1)
                << where;
            EXPECT_EQ(first_difference(engine(ctx, n, dft_c2c, 1, vs, count, lo, 0.5), inverse), -1)
                << "sign +1, " << where;
            if (count == n) {
              EXPECT_EQ(
                  first_difference(engine(ctx, n, dft_c2c, -1, vs, count, lo, 1.0, true), forward),
                  -1)
                  << "in place, " << where;
            }
          }
        }
        EXPECT_EQ(ctx->current_bytes, 0);
        zorvik_context_free(ctx);
      }
    }
  }
  zrt_dft_parallel_min = saved_min;
}

}  // namespace
