// The threads table: zorvik with T threads against FFTW_MEASURE with T
// threads (fftw_plan_with_nthreads), for several T, interleaved: one round
// runs every contender once, each round in a drawn order (time_shuffled).
// One zorvik context serves every T > 1 (its thread setting changed
// between calls, as contexts made with each setting would have it), so
// that the memory it keeps is held once, and T = 1 has a context of its
// own: on the shared one, its blocks' memory was last written by the other
// threads' cores, whose caches it is then fetched from (at 256x256 and
// 512x512, T = 1 right after a T = 15 call on the same context took 1.29x
// to 1.43x the time of T = 1 after T = 1; on a context of its own 1.0x to
// 1.07x).  FFTW's plans for each T share one set of arrays.
// fft2D runs on [1][n][m] shapes.  Every zorvik result is compared with
// the one-thread result bit for bit.
#include <zorvik.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "test_support.h"
#include "zrt.h"

namespace bench {

namespace {

struct threads_row {
  std::string entry;
  shape s;
  int threads;
  double zorvik, fftw;
  const char *fftw_mark;
  bool same_bits;
};

std::vector<threads_row> bench_threads_shape(const char *entry, shape s,
                                             const std::vector<int> &counts, int rounds) {
  const bool fft2d = std::string(entry) == "fft2D";
  const int64_t count = int64_t{s.d0} * s.d1 * s.d2;
  const std::vector<double> re = random_values(count, 7), im = random_values(count, 8);
  // [0]: the context of T = 1, [1]: of every other T.
  struct side {
    zorvik_context *ctx;
    zorvik_f64_3d *in3 = nullptr;
    zorvik_opaque_arr_c_2d in2{};
  } sides[2];
  for (int k = 0; k < 2; ++k) {
    side &z = sides[k];
    z.ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, k == 0 ? 1 : zrt_most_threads);
    if (fft2d)
      z.in2 = {zorvik_new_f64_2d(z.ctx, re.data(), s.d1, s.d2),
               zorvik_new_f64_2d(z.ctx, im.data(), s.d1, s.d2)};
    else
      z.in3 = zorvik_new_f64_3d(z.ctx, re.data(), s.d0, s.d1, s.d2);
  }
  // One call with t threads; the result copied out when `keep` is given.
  const auto call = [&](int t, std::vector<double> *keep) {
    side &z = sides[t == 1 ? 0 : 1];
    zorvik_context *ctx = z.ctx;
    zorvik_opaque_arr_c_2d &in2 = z.in2;
    zorvik_f64_3d *in3 = z.in3;
    ctx->threads = t;
    if (fft2d) {
      zorvik_opaque_arr_c_2d *out = nullptr;
      if (zorvik_entry_fft2D(ctx, &out, &in2) != 0) std::abort();
      if (keep != nullptr) {
        keep->resize(2 * count);
        zorvik_values_f64_2d(ctx, out->v0, keep->data());
        zorvik_values_f64_2d(ctx, out->v1, keep->data() + count);
      }
      zorvik_free_opaque_arr_c_2d(ctx, out);
    } else {
      zorvik_f64_3d *out = nullptr;
      if (zorvik_entry_fouriertest(ctx, &out, in3) != 0) std::abort();
      if (keep != nullptr) {
        keep->resize(count);
        zorvik_values_f64_3d(ctx, out, keep->data());
      }
      zorvik_free_f64_3d(ctx, out);
    }
  };

  // FFTW: the plans of every T on one set of arrays (planning overwrites
  // them, so the input is set afterwards).
  std::vector<fftw_passes *> plans;
  for (int t : counts) {
    fftw_plan_with_nthreads(t);
    plans.push_back(plans.empty() ? new fftw_passes(s) : new fftw_passes(s, *plans.front()));
  }
  plans.front()->set_input(re.data(), fft2d ? im.data() : nullptr);
  std::vector<double> fftw_re(count), fftw_im(count);

  std::vector<contender> all;
  std::vector<std::vector<fftw_form>> forms;
  std::vector<size_t> firsts;  // of each T's contenders
  for (size_t i = 0; i < counts.size(); ++i) {
    const int t = counts[i];
    firsts.push_back(all.size());
    all.push_back({"zorvik", [&call, t] { call(t, nullptr); }, rounds, {}});
    forms.push_back(plans[i]->forms(re.data(), fft2d ? im.data() : nullptr, fftw_re.data(),
                                    fft2d ? fftw_im.data() : nullptr));
    add_fftw_forms(all, forms.back(), rounds);
  }
  for (contender &c : all) c.run();
  time_shuffled(all, rounds);

  std::vector<double> one, got;
  call(1, &one);
  std::vector<threads_row> rows;
  for (size_t i = 0; i < counts.size(); ++i) {
    call(counts[i], &got);
    const fftw_best fftw = fastest_fftw(all, firsts[i] + 1, forms[i]);
    rows.push_back({entry, s, counts[i], median(all[firsts[i]].times), fftw.seconds, fftw.mark,
                    same_bits(got.data(), one.data(), got.size())});
  }
  for (fftw_passes *f : plans) delete f;
  for (side &z : sides) {
    if (fft2d) {
      zorvik_free_f64_2d(z.ctx, z.in2.v0);
      zorvik_free_f64_2d(z.ctx, z.in2.v1);
    } else {
      zorvik_free_f64_3d(z.ctx, z.in3);
    }
    zorvik_context_free(z.ctx);
  }
  return rows;
}

}  // namespace

void bench_threads(int rounds, FILE *csv) {
  const int cores = zrt_available_cpus();
  std::vector<int> counts = {1, 2, 4, 8};
  if (cores > 8) counts.push_back(cores);
  fftw_init_threads();
  std::printf(
      "\nThreads: zorvik with T threads against FFTW_MEASURE with T threads, medians of %d "
      "interleaved rounds (%d CPUs available):\n\n",
      rounds, cores);
  std::printf(
      "| entry       | shape       |  T | zorvik ms |   FFTW ms     | z/FFTW | z/z(T=1) | "
      "bits as T=1 |\n");
  std::printf(
      "|-------------|-------------|----|-----------|---------------|--------|----------|"
      "-------------|\n");
  const struct {
    const char *entry;
    shape s;
  } shapes[] = {
      // Square matrices from 64 to 4096, the picture's lines against size.
      {"fouriertest", {1, 64, 64}},
      {"fouriertest", {1, 128, 128}},
      {"fouriertest", {1, 256, 256}},
      {"fouriertest", {1, 512, 512}},
      {"fouriertest", {1, 1024, 1024}},
      {"fouriertest", {1, 2048, 2048}},
      {"fouriertest", {1, 4096, 4096}},
      {"fft2D", {1, 64, 64}},
      {"fft2D", {1, 128, 128}},
      {"fft2D", {1, 256, 256}},
      {"fft2D", {1, 512, 512}},
      {"fft2D", {1, 1024, 1024}},
      {"fft2D", {1, 2048, 2048}},
      // Stacks, and a length that is not a power of two.
      {"fouriertest", {64, 128, 128}},
      {"fouriertest", {16, 512, 512}},
      {"fouriertest", {4, 1000, 1000}},
      {"fft2D", {1, 1000, 1000}},
  };
  for (const auto &sh : shapes) {
    const std::vector<threads_row> rows = bench_threads_shape(sh.entry, sh.s, counts, rounds);
    for (const threads_row &r : rows) {
      char shape_text[64];
      std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", r.s.d0, r.s.d1, r.s.d2);
      std::printf("| %-11s | %-11s | %2d | %9.3f | %9.3f %-4s| %5.2fx | %7.2fx | %-11s |\n",
                  r.entry.c_str(), shape_text, r.threads, r.zorvik * 1e3, r.fftw * 1e3, r.fftw_mark,
                  r.zorvik / r.fftw, r.zorvik / rows.front().zorvik, r.same_bits ? "yes" : "NO");
      csv_row(csv, "threads", r.entry, r.s, r.threads, r.zorvik, r.fftw);
    }
    std::fflush(stdout);
  }
  fftw_cleanup_threads();
}

}  // namespace bench
