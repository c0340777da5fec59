// Where the threaded split starts to pay: fouriertest on one matrix with
// the workers forced onto every pass (zrt_radix2_parallel_min 0), against
// the calling thread alone and against the threshold as it is, by the
// size of a pass (vectors times length).  Interleaved like the other
// tables; the bits of every form are compared with one thread's.
#include <zorvik.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "harness.h"
#include "radix2.h"
#include "test_support.h"
#include "zrt.h"

namespace bench {

// Each shape gets its own context and input, runs six forms of the same call, and checks their
// bits after the timing is done. The threshold is a global that the calls overwrite, so it is read
// before the first call and put back for each shape.
void bench_split_threshold(int rounds, int cores) {
  std::printf(
      "\nThreaded split by pass size: fouriertest, T threads with every pass split "
      "(threshold 0) and with the threshold as it is (%lld), over one thread, medians of %d "
      "interleaved rounds:\n\n",
      static_cast<long long>(zrt_radix2_parallel_min), rounds);
  std::printf(
      "| shape       | pass size | T=1 us    | T=2 split | T=4 split | T=8 split | T=%-2d split | "
      "T=%-2d as is | bits as T=1 |\n",
      cores, cores);
  std::printf(
      "|-------------|-----------|-----------|-----------|-----------|-----------|------------|---"
      "---------|-------------|\n");
  const int64_t shipped = zrt_radix2_parallel_min;
  const shape shapes[] = {{1, 32, 32},   {1, 64, 64},   {1, 64, 128}, {1, 128, 128},
                          {1, 128, 256}, {1, 256, 256}, {1, 512, 512}};
  for (const shape &s : shapes) {
    const int64_t count = int64_t{s.d0} * s.d1 * s.d2;
    const std::vector<double> x = random_values(count, 9);
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, zrt_most_threads);
    zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), s.d0, s.d1, s.d2);
    // One context and one global serve all the forms, and the rounds mix them, so both settings
    // are written before every call; otherwise a call would run with those of the form before it.
    // The timed contenders pass a null keep, which leaves the copying of the result out of their
    // times.
    const auto call = [&](int t, int64_t threshold, std::vector<double> *keep) {
      ctx->threads = t;
      zrt_radix2_parallel_min = threshold;
      zorvik_f64_3d *out = nullptr;
      if (zorvik_entry_fouriertest(ctx, &out, in) != 0) std::abort();
      if (keep != nullptr) {
        keep->resize(count);
        zorvik_values_f64_3d(ctx, out, keep->data());
      }
      zorvik_free_f64_3d(ctx, out);
    };
    // The printed columns pick these by position: 0 is the base of every ratio, 1 to 4 are the
    // forced splits, 5 is the threshold as it is. A change of order has to be made there too.
    const struct {
      int threads;
      int64_t threshold;
    } forms[] = {{1, shipped}, {2, 0}, {4, 0}, {8, 0}, {cores, 0}, {cores, shipped}};
    std::vector<contender> all;
    for (const auto &f : forms)
      all.push_back({"zorvik", [&call, f] { call(f.threads, f.threshold, nullptr); }, rounds, {}});
    // The first run is untimed, so what a context builds once, such as its twiddle table, stays
    // out of the medians.
    for (contender &c : all) {
      c.run();
      c.repeat = repeat_for(count);
    }
    time_interleaved(all, rounds);
    std::vector<double> one, got;
    // The reference comes from one thread. The first form repeats that setting, so the check also
    // covers two runs of the same form.
    call(1, shipped, &one);
    bool same = true;
    for (const auto &f : forms) {
      call(f.threads, f.threshold, &got);
      same = same && same_bits(got.data(), one.data(), count);
    }
    // The last form happens to leave this value already; setting it here keeps that true if the
    // forms are reordered.
    zrt_radix2_parallel_min = shipped;
    char shape_text[64];
    std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", s.d0, s.d1, s.d2);
    const double base = median(all[0].times);
    // Ratios are time over the one-thread time, so below 1.00x the split pays: 50 us against a
    // base of 100 us prints 0.50x.
    std::printf("| %-11s | %9lld | %9.1f | %8.2fx | %8.2fx | %8.2fx | %9.2fx | %9.2fx | %-11s |\n",
                shape_text, static_cast<long long>(int64_t{s.d1} * s.d2), base * 1e6,
                median(all[1].times) / base, median(all[2].times) / base,
                median(all[3].times) / base, median(all[4].times) / base,
                median(all[5].times) / base, same ? "yes" : "NO");
    std::fflush(stdout);
    zorvik_free_f64_3d(ctx, in);
    zorvik_context_free(ctx);
  }
}

}  // namespace bench
