// Each kernel this CPU runs, one context each (its configuration names
// the kernel), against FFTW at its best, all interleaved in one run, one
// thread: the shapes of the speed targets.  The bits of every kernel are
// compared with the first one's.
#include <zorvik.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "harness.h"
#include "test_support.h"

namespace bench {

namespace {

// One table row for one shape. Times are in seconds, and zorvik[k] belongs to kernels[k], so
// header and row columns line up.
struct kernel_row {
  std::vector<double> zorvik;  // per kernel
  double fftw;
  const char *fftw_mark;
  // Stays true when there is only one kernel, as there is nothing to compare it with.
  bool same_bits;
};

kernel_row bench_kernels_shape(bool fft2d, shape s, const std::vector<const char *> &kernels,
                               int rounds) {
  const int64_t per_matrix = int64_t{s.d1} * s.d2, count = s.d0 * per_matrix;
  const std::vector<double> re = random_values(count, 2), im = random_values(count, 3);
  // A context with its input in one of two forms: in3 holds the whole stack for fouriertest, in2
  // holds one complex matrix per d0 for fft2D. The other stays null or empty, which the cleanup
  // relies on.
  struct zorvik_side {
    zorvik_context *ctx;
    zorvik_f64_3d *in3 = nullptr;
    std::vector<zorvik_opaque_arr_c_2d *> in2;
  };
  std::vector<zorvik_side> sides;
  for (const char *k : kernels) {
    zorvik_context_config *cfg = zorvik_context_config_new();
    // The caller passes only names that a configuration has already accepted, so a refusal here
    // aborts.
    if (zorvik_context_config_set_kernel(cfg, k) != 0) std::abort();
    zorvik_side side{zorvik_context_new(cfg), nullptr, {}};
    zorvik_context_config_free(cfg);
    if (fft2d)
      for (int i = 0; i < s.d0; ++i)
        side.in2.push_back(zorvik_new_opaque_arr_c_2d(side.ctx, re.data() + i * per_matrix,
                                                      im.data() + i * per_matrix, s.d1, s.d2));
    else
      side.in3 = zorvik_new_f64_3d(side.ctx, re.data(), s.d0, s.d1, s.d2);
    sides.push_back(side);
  }
  // One call (fft2D: one per matrix), the result copied out when asked.
  const auto call = [&](zorvik_side &z, std::vector<double> *keep) {
    // For fft2D the real parts of all matrices come first and the imaginary parts start at count:
    // 1x64x64 gives 8192 doubles, the imaginary ones from index 4096.
    if (keep != nullptr) keep->resize(fft2d ? 2 * count : count);
    if (!fft2d) {
      zorvik_f64_3d *out = nullptr;
      if (zorvik_entry_fouriertest(z.ctx, &out, z.in3) != 0) std::abort();
      if (keep != nullptr) zorvik_values_f64_3d(z.ctx, out, keep->data());
      zorvik_free_f64_3d(z.ctx, out);
      return;
    }
    for (int i = 0; i < s.d0; ++i) {
      zorvik_opaque_arr_c_2d *out = nullptr;
      if (zorvik_entry_fft2D(z.ctx, &out, z.in2[i]) != 0) std::abort();
      // Timed runs pass null, so copying the result out is never part of the measured time;
      // obtaining and freeing the result is.
      if (keep != nullptr) {
        zorvik_values_f64_2d(z.ctx, zorvik_opaque_arr_c_2d_real(z.ctx, out),
                             keep->data() + i * per_matrix);
        zorvik_values_f64_2d(z.ctx, zorvik_opaque_arr_c_2d_imag(z.ctx, out),
                             keep->data() + count + i * per_matrix);
      }
      zorvik_free_opaque_arr_c_2d(z.ctx, out);
    }
  };
  fftw_passes fftw(s);
  fftw.set_input(re.data(), fft2d ? im.data() : nullptr);
  std::vector<double> fftw_re(count), fftw_im(count);
  // The order matters: the kernels come first, in the order of sides, then the FFTW forms. Below,
  // all[k] is read as kernel k and sides.size() as the index of the first FFTW form.
  std::vector<contender> all;
  // Each closure keeps a reference to its element of sides, so sides must not grow or move from
  // here on.
  for (zorvik_side &z : sides)
    all.push_back({"zorvik", [&call, &z] { call(z, nullptr); }, rounds, {}});
  const std::vector<fftw_form> forms = fftw.forms(re.data(), fft2d ? im.data() : nullptr,
                                                  fftw_re.data(), fft2d ? fftw_im.data() : nullptr);
  add_fftw_forms(all, forms, rounds);
  // One run of each contender before the interleaved rounds keeps first-call costs out of the
  // medians.
  for (contender &c : all) {
    c.run();
    c.repeat = repeat_for(count);
  }
  time_interleaved(all, rounds);

  kernel_row row{{}, 0, "", true};
  std::vector<double> first, got;
  for (size_t k = 0; k < sides.size(); ++k) {
    row.zorvik.push_back(median(all[k].times));
    // An extra call outside the timing fetches the values: kernel 0 fills the reference, each
    // later one overwrites got.
    call(sides[k], k == 0 ? &first : &got);
    // Once one kernel differs, the flag stays false and later comparisons are skipped.
    if (k > 0) row.same_bits = row.same_bits && same_bits(got.data(), first.data(), got.size());
  }
  const fftw_best fftw_time = fastest_fftw(all, sides.size(), forms);
  row.fftw = fftw_time.seconds;
  row.fftw_mark = fftw_time.mark;
  // The input arrays are freed through their context, so they must go before it does.
  for (zorvik_side &z : sides) {
    if (z.in3 != nullptr) zorvik_free_f64_3d(z.ctx, z.in3);
    for (zorvik_opaque_arr_c_2d *m : z.in2) zorvik_free_opaque_arr_c_2d(z.ctx, m);
    zorvik_context_free(z.ctx);
  }
  return row;
}

}  // namespace

void bench_kernels(int rounds) {
  std::vector<const char *> kernels;
  // The library's kernels, widest first.
  int count = 0;
  while (zorvik_kernel_name(count) != nullptr) ++count;
  // Counting down puts the last accepted name in column 0, which makes it the reference for the
  // bit comparison.
  for (int i = count - 1; i >= 0; --i) {
    const char *k = zorvik_kernel_name(i);
    zorvik_context_config *cfg = zorvik_context_config_new();
    // A throwaway configuration serves as the probe: a kernel it refuses gets no column.
    if (zorvik_context_config_set_kernel(cfg, k) == 0) kernels.push_back(k);
    zorvik_context_config_free(cfg);
  }
  std::printf(
      "\nKernels: each kernel this CPU runs against FFTW_MEASURE at its best, one thread, "
      "medians of %d interleaved rounds (fft2D on d0 > 1: one call per matrix):\n\n",
      rounds);
  std::printf("| entry       | shape         |");
  for (const char *k : kernels) std::printf(" %8s ms |", k);
  std::printf("   FFTW ms     |");
  for (const char *k : kernels) std::printf(" %8s/FFTW |", k);
  std::printf(" same bits |\n|-------------|---------------|");
  for (size_t k = 0; k < kernels.size(); ++k) std::printf("-------------|");
  std::printf("---------------|");
  for (size_t k = 0; k < kernels.size(); ++k) std::printf("---------------|");
  std::printf("-----------|\n");
  const struct {
    bool fft2d;
    shape s;
  } rows[] = {{false, {1, 64, 64}},     {true, {1, 64, 64}},      {false, {1, 128, 128}},
              {false, {64, 128, 128}},  {false, {1, 256, 256}},   {true, {1, 256, 256}},
              {false, {16, 512, 512}},  {false, {1, 1024, 1024}}, {true, {1, 1024, 1024}},
              {false, {1, 2048, 2048}}, {true, {1, 2048, 2048}},  {false, {4, 1000, 1000}},
              {true, {1, 1000, 1000}}};
  for (const auto &r : rows) {
    const kernel_row k = bench_kernels_shape(r.fft2d, r.s, kernels, rounds);
    char shape_text[64];
    std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", r.s.d0, r.s.d1, r.s.d2);
    std::printf("| %-11s | %-13s |", r.fft2d ? "fft2D" : "fouriertest", shape_text);
    for (double z : k.zorvik) std::printf(" %11.3f |", z * 1e3);
    std::printf(" %9.3f %-4s|", k.fftw * 1e3, k.fftw_mark);
    // Below 1 means zorvik is faster: 0.002 s against FFTW's 0.004 s prints 2.000 ms and 0.50x.
    for (double z : k.zorvik) std::printf(" %12.2fx |", z / k.fftw);
    std::printf(" %-9s |\n", k.same_bits ? "yes" : "NO");
    // Shows each finished row at once, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
}

}  // namespace bench
