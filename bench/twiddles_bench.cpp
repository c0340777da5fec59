// The twiddle sources: the correctly rounded twiddles against the C
// library's on the same calls, interleaved (each context keeps its
// tables, as a host's would); the table fills; the angles the rounding
// test leaves to MPFR; the tables of roots of unity of the DFT.
#include <zorvik.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dft_roots.h"
#include "exact_sincos.h"
#include "harness.h"
#include "radix2.h"
#include "test_support.h"

namespace bench {

namespace {

// The DFT's roots: a whole table of n (dft_roots, which evaluates only
// one root of each set of partners: n/8 + 1 for n divisible by 8, about
// n/2 for odd n), and single first-octant roots, each one evaluation.
void bench_dft_roots() {
  std::printf(
      "\nRoots of unity of the DFT, a whole table of n (dft_roots), medians of 5 interleaved "
      "rounds:\n\n");
  std::printf("| n       | libm ms | exact ms | libm Mroots/s | exact Mroots/s | exact/libm |\n");
  std::printf("|---------|---------|----------|---------------|----------------|------------|\n");
  for (int64_t len : {1000, 1024, 4099, 65536, 98304, 1048576, 1000003}) {
    // Two doubles for each root.
    std::vector<double> table(static_cast<size_t>(2 * len));
    std::vector<contender> all;
    for (int source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT})
      all.push_back({source == ZORVIK_TWIDDLES_LIBM ? "libm" : "exact",
                     [&table, len, source] { dft_roots(source, len, 0, len, table.data()); },
                     5,
                     {}});
    for (contender &c : all) c.run();
    time_interleaved(all, 5);
    const double libm = median(all[0].times), exact = median(all[1].times);
    // The rate counts all roots written, not the evaluations behind them. A table of 1000 takes
    // 126 evaluations and one of 4099 about 2050, so odd lengths can show a lower rate at the same
    // cost per evaluation.
    std::printf("| %7lld | %7.3f | %8.3f | %13.1f | %14.1f | %9.2fx |\n",
                static_cast<long long>(len), libm * 1e3, exact * 1e3,
                static_cast<double>(len) / libm * 1e-6, static_cast<double>(len) / exact * 1e-6,
                exact / libm);
  }
  // Here n / 8 is 131072, and k runs from 1 to 131071, which keeps every angle inside the first
  // octant and leaves out the trivial root k = 0. That makes evaluations - 1 calls, the divisor
  // used for the time of each.
  const int64_t n = 1048576, evaluations = n / 8;
  // The counter runs on for the whole process, so only the difference across the loops belongs to
  // these roots.
  const int64_t octant_before = zrt_exact_octant_fallbacks.load();
  // Indexed by the source constants themselves, so this relies on libm being 0 and exact being 1,
  // as the printed order does.
  double times[2];
  for (int source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT})
    times[source] = seconds_of([&] {
      for (int64_t k = 1; k < evaluations; ++k) {
        double c, sn;
        dft_root(source, k, n, &c, &sn);
      }
    });
  std::printf(
      "\nSingle roots k = 1 .. n/8 - 1 of n = 2^20 (dft_root): libm %.0f ns, exact %.0f ns each; "
      "%lld to MPFR.\n",
      times[0] / static_cast<double>(evaluations - 1) * 1e9,
      times[1] / static_cast<double>(evaluations - 1) * 1e9,
      static_cast<long long>(zrt_exact_octant_fallbacks.load() - octant_before));
}

}  // namespace

// Two long-lived contexts, one per source, first compare whole transforms with their tables
// already filled. Short-lived contexts then time the filling alone, a sweep over angles counts the
// MPFR fallbacks, and the DFT's roots come last.
void bench_twiddle_sources(int rounds) {
  std::printf(
      "\nCorrectly rounded twiddles (exact) against the C library's (libm), medians of %d "
      "interleaved rounds after a warm-up call:\n\n",
      rounds);
  std::printf("| entry       | shape       |   libm ms |  exact ms | exact/libm |\n");
  std::printf("|-------------|-------------|-----------|-----------|------------|\n");
  const int64_t n = 1024, count = n * n;
  const std::vector<double> re = random_values(count, 5), im = random_values(count, 6);
  // Index 0 is libm and index 1 exact in every array below. Each context has its own copies of the
  // inputs, because a call is given arrays made with the same context.
  zorvik_context *ctx[2] = {make_context(0, ZORVIK_TWIDDLES_LIBM),
                            make_context(0, ZORVIK_TWIDDLES_EXACT)};
  zorvik_f64_3d *in3[2];
  zorvik_opaque_arr_c_2d in2[2];
  for (int i = 0; i < 2; ++i) {
    in3[i] = zorvik_new_f64_3d(ctx[i], re.data(), 1, n, n);
    in2[i] = {zorvik_new_f64_2d(ctx[i], re.data(), n, n),
              zorvik_new_f64_2d(ctx[i], im.data(), n, n)};
  }
  // The result is made and freed inside the call, so both are part of the time for either source.
  const auto fouriertest = [&](int i) {
    zorvik_f64_3d *out = nullptr;
    if (zorvik_entry_fouriertest(ctx[i], &out, in3[i]) != 0) std::abort();
    zorvik_free_f64_3d(ctx[i], out);
  };
  const auto fft2d = [&](int i) {
    zorvik_opaque_arr_c_2d *out = nullptr;
    if (zorvik_entry_fft2D(ctx[i], &out, &in2[i]) != 0) std::abort();
    zorvik_free_opaque_arr_c_2d(ctx[i], out);
  };
  for (int e = 0; e < 2; ++e) {
    const auto call = [&](int i) { e == 0 ? fouriertest(i) : fft2d(i); };
    std::vector<contender> all = {{"libm", [&] { call(0); }, rounds, {}},
                                  {"exact", [&] { call(1); }, rounds, {}}};
    // This untimed call fills each context's table, so the rounds below compare transforms that
    // find it ready.
    for (contender &c : all) c.run();
    time_interleaved(all, rounds);
    const double libm = median(all[0].times), exact = median(all[1].times);
    std::printf("| %-11s | %-11s | %9.3f | %9.3f | %9.3fx |\n", e == 0 ? "fouriertest" : "fft2D",
                e == 0 ? "1x1024x1024" : "1024x1024", libm * 1e3, exact * 1e3, exact / libm);
  }
  // The arrays go before their context, which the free calls still need. The pairs in in2 were put
  // together here in local structs, so their halves are freed one by one, unlike the results,
  // which are freed whole.
  for (int i = 0; i < 2; ++i) {
    zorvik_free_f64_3d(ctx[i], in3[i]);
    zorvik_free_f64_2d(ctx[i], in2[i].v0);
    zorvik_free_f64_2d(ctx[i], in2[i].v1);
    zorvik_context_free(ctx[i]);
  }

  // The first call of a context pays for its table: every entry of the
  // top stage of the length, once, with either source.
  std::printf("\nTable for a length, filled once per context (first call):\n\n");
  std::printf("| length  | entries | libm us | exact us | exact/libm |\n");
  std::printf("|---------|---------|---------|----------|------------|\n");
  for (int64_t len : {16, 256, 1000, 1024, 4096, 65536, 1048576}) {
    const int32_t stages = stage_count_by_shift(static_cast<int32_t>(len));
    // Half of two to the number of stages: ten stages give 1 << 9 = 512 entries. At least one
    // stage is needed for the shift to be valid.
    const int64_t entries = int64_t{1} << (stages - 1);
    std::vector<double> times[2];
    for (int r = 0; r < 5; ++r)
      for (int source : {ZORVIK_TWIDDLES_LIBM, ZORVIK_TWIDDLES_EXACT}) {
        // A context keeps its table, so a second request on the same one would not time a fill.
        // Making and freeing the context stay outside the timing.
        zorvik_context *fresh = make_context(0, source);
        twiddle_table t;
        times[source].push_back(seconds_of([&] {
          if (radix2_twiddles(fresh, stages, &t) != 0) std::abort();
        }));
        zorvik_context_free(fresh);
      }
    const double libm = median(times[0]), exact = median(times[1]);
    std::printf("| %7lld | %7lld | %7.1f | %8.1f | %9.2fx |\n", static_cast<long long>(len),
                static_cast<long long>(entries), libm * 1e6, exact * 1e6, exact / libm);
  }

  // How often the rounding test leaves an angle to MPFR.
  const int64_t before = zrt_exact_sincos_fallbacks.load();
  int64_t angles = 0;
  const double spent = seconds_of([&] {
    // Stage s has 2^s angles, -2 pi k / 2^(s + 1), so the 22 stages give 2^22 - 1 = 4194303 in
    // all. An angle counts once per stage it appears in: -pi/2 is k = 1 of stage 1 and again k = 2
    // of stage 2.
    for (int32_t s = 0; s < 22; ++s)
      for (int64_t k = 0; k < (int64_t{1} << s); ++k, ++angles) {
        double sn, c;
        // The product is formed before the division. The divisor is a power of two, so dividing by
        // it is exact and the angle is rounded only once, in the multiplication.
        exact_sincos(
            (static_cast<double>(k) * -6.283185307179586) / static_cast<double>(int64_t{2} << s),
            &sn, &c);
      }
  });
  std::printf("\nEvery angle of the stages below 22: %lld angles, %lld to MPFR, %.0f ns each.\n",
              static_cast<long long>(angles),
              static_cast<long long>(zrt_exact_sincos_fallbacks.load() - before),
              spent / static_cast<double>(angles) * 1e9);

  bench_dft_roots();
}

}  // namespace bench
