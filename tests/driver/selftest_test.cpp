// The self-test's table in the suite: every stored digest, as the
// self-test computes it, on every kernel this CPU runs; the report and its
// status; and, in a child process, the twiddle tables with and without the
// CPU's FMA code in the C library.
#include "selftest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dft_plan.h"
#include "gtest_support.h"
#include "kernels_here.h"
#include "test_support.h"
#include "zrt.h"

extern const dft_kernel dft_eight_portable_lanes;

namespace {

using stored_digests = on_every_kernel;
ZORVIK_ON_EVERY_KERNEL(stored_digests);

TEST_P(stored_digests, hold) {
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_EXACT);
  for (const selftest_case &c : selftest_cases)
    EXPECT_EQ(selftest_digest(ctx, c), c.digest)
        << cli_entry_of(c.entry).name << " [" << c.d0 << "][" << c.d1 << "][" << c.d2 << "]";
  EXPECT_EQ(ctx->current_bytes, 0);
  zorvik_context_free(ctx);
}

// The transforms' rows on the library's kernels where this CPU runs them
// and on the tests' eight lanes.
TEST(selftest, the_transforms_digests_hold_on_every_kernel) {
  for (const char *kernel : {"portable", "avx2", "avx512", "eight_lanes"}) {
    const bool eight = std::string(kernel) == "eight_lanes";
    zorvik_context_config *cfg = zorvik_context_config_new();
    zorvik_context_config_set_twiddles(cfg, ZORVIK_TWIDDLES_EXACT);
    const bool here = zorvik_context_config_set_kernel(cfg, eight ? "portable" : kernel) == 0;
    zorvik_context *ctx = here ? zorvik_context_new(cfg) : nullptr;
    zorvik_context_config_free(cfg);
    if (ctx == nullptr) {
      std::printf("kernel %s: not on this CPU\n", kernel);
      continue;
    }
    if (eight) zrt_dft_override = &dft_eight_portable_lanes;
    for (const selftest_dft_case &c : selftest_dft_cases)
      EXPECT_EQ(selftest_dft_digest(ctx, c), c.digest) << kernel << ": " << c.call;
    zrt_dft_override = nullptr;
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }
}

TEST(selftest, the_digests_tell_the_twiddle_sources_apart_where_the_c_library_differs) {
  // With the C library's twiddles the digests can only all hold where
  // its twiddles are correctly rounded for the lengths of the table.
  zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM);
  size_t differing = 0;
  for (const selftest_case &c : selftest_cases)
    if (selftest_digest(ctx, c) != c.digest) ++differing;
  zorvik_context_free(ctx);
  const selftest_libm_check libm = selftest_check_libm(11);  // lengths up to 3000
  std::printf("%zu of %zu digests differ with the C library's twiddles; %lld twiddles differ\n",
              differing, selftest_cases.size(), static_cast<long long>(libm.differing));
  if (libm.differing > 0) {
    EXPECT_GT(differing, 0u);
  } else {
    EXPECT_EQ(differing, 0u);
  }
}

// The report of one self-test run and its status.
struct run_report {
  int status;
  std::string text;
};
run_report run_selftest(std::span<const selftest_case> cases = selftest_cases) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  const int status = selftest_run(out, cases);
  std::fclose(out);
  run_report r{status, std::string(text, size)};
  std::free(text);
  return r;
}

// The library's kernels this CPU runs, by name.
std::vector<std::string> kernels_run_here() {
  std::vector<std::string> names;
  for (int32_t k = 0; k < zrt_kernel_count; ++k)
    if (zrt_kernel_runs_here(k)) names.push_back(zrt_kernel_name(k));
  return names;
}

std::string matches(size_t matched, size_t run) {
  return std::to_string(matched) + " of " + std::to_string(run) + " results match.\n";
}

TEST(selftest, reports_each_row_on_each_kernel_and_succeeds) {
  const auto [status, report] = run_selftest();
  EXPECT_EQ(status, 0) << report;
  const size_t kernels = kernels_run_here().size();
  const size_t rows_each = selftest_cases.size() + selftest_dft_cases.size();
  EXPECT_NE(report.find(matches(rows_each * kernels, rows_each * kernels)), std::string::npos)
      << report;
  // Every kernel by name, with its rows or the reason it did not run.
  size_t rows = 0;
  for (size_t at = 0;
       (at = report.find("  fft2D       [12][20]        ok\n", at)) != std::string::npos; ++at)
    ++rows;
  EXPECT_EQ(rows, kernels) << report;
  for (int32_t k = 0; k < zrt_kernel_count; ++k) {
    const std::string name = zrt_kernel_name(k);
    EXPECT_NE(
        report.find(zrt_kernel_runs_here(k) ? "Kernel " + name + ":\n"
                                            : "Kernel " + name + ": not run, this CPU cannot\n"),
        std::string::npos)
        << report;
  }
  EXPECT_NE(report.find("C library sincos: "), std::string::npos) << report;
  EXPECT_EQ(report.find("MISMATCH"), std::string::npos) << report;
}

// A kernel this CPU lacks is named and skipped, and fails nothing.
TEST(selftest, names_a_kernel_this_cpu_lacks) {
  zrt_kernels_hidden = 1 << zrt_kernel_avx512;
  const auto [status, report] = run_selftest();
  zrt_kernels_hidden = 0;
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("Kernel avx512: not run, this CPU cannot\n"), std::string::npos) << report;
}

// A stored digest that no longer matches is reported by name and fails
// the run; the other rows still run.
TEST(selftest, a_digest_that_does_not_match_is_reported_and_fails_the_run) {
  std::vector<selftest_case> cases(selftest_cases.begin(), selftest_cases.end());
  const std::string wrong(64, '0');
  cases[9].digest = wrong.c_str();  // fft2D [16][16]
  const auto [status, report] = run_selftest(cases);
  EXPECT_EQ(status, 1) << report;
  const size_t kernels = kernels_run_here().size();
  const size_t rows_each = selftest_cases.size() + selftest_dft_cases.size();
  EXPECT_NE(report.find(matches((rows_each - 1) * kernels, rows_each * kernels)), std::string::npos)
      << report;
  EXPECT_NE(report.find("  fft2D       [16][16]        MISMATCH: sha256 " +
                        std::string(selftest_cases[9].digest) + ", expected " + wrong),
            std::string::npos)
      << report;
}

// The child's three lines as name -> value.
std::map<std::string, std::string> twiddle_digests(const char *environment) {
  const std::string command = std::string(environment) + " " + TWIDDLE_DIGESTS + " 18";
  std::map<std::string, std::string> lines;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return lines;
  char name[32], value[80];
  while (std::fscanf(p, "%31s %79s", name, value) == 2) lines[name] = value;
  EXPECT_EQ(pclose(p), 0) << command;
  return lines;
}

// Why the setting exists: the C library picks its sine and cosine code by
// CPU feature, so one machine gets other twiddle bits with its FMA code
// turned off; the correctly rounded table stays the same.
TEST(selftest, libm_twiddles_change_with_the_cpus_fma_code_and_exact_ones_do_not) {
  const auto normal = twiddle_digests("env");
  const auto without_fma = twiddle_digests("env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX");
  ASSERT_EQ(normal.size(), 3u);
  ASSERT_EQ(without_fma.size(), 3u);
  EXPECT_EQ(normal.at("exact"), without_fma.at("exact"));
  std::printf(
      "differing from correctly rounded, stages below 18: %s with the CPU's code, %s "
      "without FMA\n",
      normal.at("differing").c_str(), without_fma.at("differing").c_str());
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this CPU has no FMA";
  if (normal.at("libm") == without_fma.at("libm"))
    GTEST_SKIP() << "this C library's sincos gives the same bits without its FMA code";
  EXPECT_NE(normal.at("libm"), without_fma.at("libm"));
}

}  // namespace
