// The self-test of the command line (--selftest).
#include "selftest.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sha256.h"

// Digests of the results with correctly rounded twiddles.  They hold on
// every machine: a change here means the results changed.
namespace {

// Recomputes known results and compares them, bit for bit through SHA-256, with stored digests.
// selftest_run makes one configuration and sets it to one kernel after another; run_cases_on makes
// a context from it for each kernel and sends every row through selftest_digest to
// selftest_verdict. What differs between the entry points is looked up in handling_of, so the
// other functions need no knowledge of them. A failed computation travels as an empty digest,
// while its message waits in the context. The count of matched rows against rows tried decides the
// exit status.
const selftest_case stored_cases[] = {
    {cli_entry_id::fouriertest, 1, 16, 16,
     "6a9ec467bc92ea804ea7bdb871c99ff31e999dbfa98177d9a8b3bbd1f9e0db5b"},
    {cli_entry_id::fouriertest, 1, 64, 64,
     "b1f728ec9bde92a693c2d27fcafc6fbc23dd422a72899b5de131c44aa24eb37b"},
    {cli_entry_id::fouriertest, 3, 8, 32,
     "31bcf8028575ed10397defbd8b98eb5418e08d94e5b94a652f9eebcdc5e39a90"},
    {cli_entry_id::fouriertest, 1, 12, 20,
     "f592e61fe0d44f9b950fe4b2cbf712309389e2823be359d82ae7f65a17da5660"},
    {cli_entry_id::fouriertest, 2, 7, 5,
     "8437b85a8d9ee00709c181bb71eeb26d64e5f845a8c7fa6829cbf535a7025159"},
    {cli_entry_id::fouriertest, 1, 1000, 8,
     "995b88cc023a8500321fea1957653dec9cbf7c12f19123c166c32b3f8d573ceb"},
    {cli_entry_id::fouriertest, 1, 256, 256,
     "d762ead774820d9dd57e01934cef135c7f7e955b871fc2f63472b524c6ab41cb"},
    {cli_entry_id::fouriertest, 1, 4, 1024,
     "01f8bf083c8128038b16ccba21455ccf82d195226134bd8c4173e55b864b5b62"},
    {cli_entry_id::fouriertest, 1, 3, 3000,
     "4df23b64453c98991b4fe7e497bfec27a18240c3a87776b4d3bfe392d7d3f15b"},
    {cli_entry_id::fft2D, 1, 16, 16,
     "f70e55de8a1cc424b6a88495609a9d83f3146c28c03cb71aeb887dec014ad63e"},
    {cli_entry_id::fft2D, 1, 32, 8,
     "7900abd71903239a5601fdc157c5524b38376951c091122de05c3715fcc0d63a"},
    {cli_entry_id::fft2D, 1, 12, 20,
     "96faba7b3ea53e61d0fad5819f9a7fd48fd2fd7f6eefc5f49b6b872c18931ea9"},
    {cli_entry_id::fft2D, 1, 100, 64,
     "1e0ab448443a2a77fe495be68d9f23fa0cb98d7beeff35db0e46ed95f851d1c9"},
    {cli_entry_id::fft2D, 1, 128, 128,
     "a8ad03a21af6d7856a9dfd5d85f6188f0e4d8557bffed9d40495daebe9eaf6b9"},
    {cli_entry_id::fft2D, 1, 2048, 2,
     "06cf2b6ad4bffd3a2a0814eb0c121e8e7d2bbe511d92cdea0a53b2511253e00f"},
};

}  // namespace

// The span takes its size from the array, so a new row above is run without any count to update.
const std::span<const selftest_case> selftest_cases = stored_cases;

namespace {

using digest_fn = std::string (*)(zorvik_context *ctx, const selftest_case &c,
                                  const std::vector<double> &x);

// What the self-test does with an entry's cases: the digest of a result,
// and whether the argument is a complex matrix (two planes of [d1][d2],
// the shape printed without d0) or a real stack.
struct entry_handling {
  // Returns the digest in hex, or an empty string when the library refused the input or the call.
  digest_fn digest;
  // Doubles the input in input_count and drops d0 from the printed shape.
  bool complex_matrix;
};
// Declared ahead because input_count needs it, while its body names the digest functions, which
// are defined further down.
entry_handling handling_of(cli_entry_id id);

// Counts doubles, not elements: fouriertest on 3, 8, 32 takes 768, and fft2D on 32, 8 takes 512,
// that is 256 real parts followed by 256 imaginary ones.
int64_t input_count(const selftest_case &c) {
  return c.d0 * c.d1 * c.d2 * (handling_of(c.entry).complex_matrix ? 2 : 1);
}

// Appends doubles to the digest as little-endian bytes, whatever the host.
void hash_doubles(sha256_state *st, const double *v, int64_t count) {
  unsigned char bytes[8];
  for (int64_t t = 0; t < count; ++t) {
    // Hashing the bit pattern makes the comparison exact: even 0.0 and -0.0 give different
    // digests.
    const uint64_t bits = std::bit_cast<uint64_t>(v[t]);
    // Byte b holds bits 8b to 8b+7. 1.0 is 0x3ff0000000000000, so six zero bytes come first, then
    // 0xf0 and 0x3f.
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(bits >> (8 * b));
    sha256_update(st, bytes, 8);
  }
}

std::string fouriertest_digest(zorvik_context *ctx, const selftest_case &c,
                               const std::vector<double> &x) {
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), c.d0, c.d1, c.d2);
  if (in == nullptr) return "";
  zorvik_f64_3d *out = nullptr;
  std::string digest;
  if (zorvik_entry_fouriertest(ctx, &out, in) == 0) {
    // Sized from the input, which relies on the result having as many elements as the argument.
    std::vector<double> y(x.size());
    zorvik_values_f64_3d(ctx, out, y.data());
    zorvik_free_f64_3d(ctx, out);
    sha256_state st;
    sha256_init(&st);
    hash_doubles(&st, y.data(), static_cast<int64_t>(y.size()));
    digest = hex_of(sha256_final(&st));
  }
  // Reached whether or not the call succeeded; out is freed only in the branch where the call
  // produced it.
  zorvik_free_f64_3d(ctx, in);
  return digest;
}

std::string fft2d_digest(zorvik_context *ctx, const selftest_case &c,
                         const std::vector<double> &x) {
  // One plane's size, and the offset of the imaginary plane in x. d0 is left out, so this agrees
  // with input_count only while fft2D rows keep d0 at 1.
  const int64_t count = c.d1 * c.d2;
  zorvik_opaque_arr_c_2d *in =
      zorvik_new_opaque_arr_c_2d(ctx, x.data(), x.data() + count, c.d1, c.d2);
  if (in == nullptr) return "";
  zorvik_opaque_arr_c_2d *out = nullptr;
  std::string digest;
  if (zorvik_entry_fft2D(ctx, &out, in) == 0) {
    std::vector<double> re(count), im(count);
    zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, out), re.data());
    zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_imag(ctx, out), im.data());
    zorvik_free_opaque_arr_c_2d(ctx, out);
    sha256_state st;
    sha256_init(&st);
    // Both planes go into one running hash, real before imaginary; swapping the two lines would
    // change every fft2D digest.
    hash_doubles(&st, re.data(), count);
    hash_doubles(&st, im.data(), count);
    digest = hex_of(sha256_final(&st));
  }
  zorvik_free_opaque_arr_c_2d(ctx, in);
  return digest;
}

entry_handling handling_of(cli_entry_id id) {
  switch (id) {
    case cli_entry_id::fouriertest:
      return {fouriertest_digest, false};
    case cli_entry_id::fft2D:
      return {fft2d_digest, true};
  }
  // Reaching this is undefined behaviour, so a new entry id needs its own case above.
  __builtin_unreachable();  // the switch names every id
}

}  // namespace

std::string selftest_digest_of(const double *values, int64_t count) {
  sha256_state st;
  sha256_init(&st);
  hash_doubles(&st, values, count);
  return hex_of(sha256_final(&st));
}

// values must have room for input_count(c) doubles. Only the shape enters the seed, so fouriertest
// and fft2D rows of equal shape start with the same numbers. For 1, 16, 16 the factor is 1 + 1 +
// 112 + 2096 = 2210.
void selftest_input(const selftest_case &c, double *values) {
  // A 64-bit linear congruential generator seeded by the shape; the top
  // 53 bits of each state, centred, times 2^-52: exact conversions only.
  uint64_t state = 0x9e3779b97f4a7c15u * static_cast<uint64_t>(1 + c.d0 + 7 * c.d1 + 131 * c.d2);
  const int64_t count = input_count(c);
  for (int64_t t = 0; t < count; ++t) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The shifted state lies in [0, 2^53), so centred lies in [-2^52, 2^52). A shifted state of 0
    // gives -1.0, and the largest gives 1 - 2^-52.
    const int64_t centred = static_cast<int64_t>(state >> 11) - (int64_t{1} << 52);
    values[t] = static_cast<double>(centred) * 0x1p-52;
  }
}

std::string selftest_digest(zorvik_context *ctx, const selftest_case &c) {
  std::vector<double> x(static_cast<size_t>(input_count(c)));
  selftest_input(c, x.data());
  return handling_of(c.entry).digest(ctx, c, x);
}

selftest_libm_check selftest_check_libm(int32_t stages) {
  // Both positions stay -1 when no angle differs.
  selftest_libm_check check{0, 0, -1, -1};
  for (int32_t s = 0; s < stages; ++s)
    for (int64_t k = 0; k < (int64_t{1} << s); ++k) {
      double lc = 0, ls = 0, ec = 0, es = 0;
      zorvik_twiddle_factor(ZORVIK_TWIDDLES_LIBM, s, k, &lc, &ls);
      zorvik_twiddle_factor(ZORVIK_TWIDDLES_EXACT, s, k, &ec, &es);
      ++check.angles;
      // Compares bits, not values, so a zero of the other sign counts as a difference.
      if (std::bit_cast<uint64_t>(lc) != std::bit_cast<uint64_t>(ec) ||
          std::bit_cast<uint64_t>(ls) != std::bit_cast<uint64_t>(es)) {
        // The old count is tested, so only the first difference sets the position, while each one
        // is counted.
        if (check.differing++ == 0) {
          check.first_stage = s;
          check.first_k = k;
        }
      }
    }
  return check;
}

// Hashes the pairs in order of stage and then k, without storing the table; stage s adds 2^s pairs
// of 16 bytes each.
std::string selftest_twiddle_digest(int source, int32_t stages) {
  sha256_state st;
  sha256_init(&st);
  for (int32_t s = 0; s < stages; ++s)
    for (int64_t k = 0; k < (int64_t{1} << s); ++k) {
      double pair[2] = {0, 0};
      zorvik_twiddle_factor(source, s, k, &pair[0], &pair[1]);
      hash_doubles(&st, pair, 2);
    }
  return hex_of(sha256_final(&st));
}

namespace {

// The cases on one kernel, each row with its verdict; the rows that
// matched.  A context that cannot be made is reported and matches none.
size_t run_cases_on(FILE *out, zorvik_context_config *cfg, std::span<const selftest_case> cases,
                    std::span<const selftest_dft_case> dft_cases) {
  // The context is made after the caller has set the kernel in cfg. When this fails, the caller
  // still adds the rows to its total, so they count as not matched.
  zorvik_context *ctx = zorvik_context_new(cfg);
  if (ctx == nullptr) {
    std::fprintf(out, "  cannot make a context\n");
    return 0;
  }
  size_t matched = 0;
  for (const selftest_case &c : cases) {
    char shape[80];
    if (handling_of(c.entry).complex_matrix)
      std::snprintf(shape, sizeof shape, "[%lld][%lld]", static_cast<long long>(c.d1),
                    static_cast<long long>(c.d2));
    else
      std::snprintf(shape, sizeof shape, "[%lld][%lld][%lld]", static_cast<long long>(c.d0),
                    static_cast<long long>(c.d1), static_cast<long long>(c.d2));
    // Leaves the line open: selftest_verdict writes the outcome and the newline.
    std::fprintf(out, "  %-11s %-15s ", cli_entry_of(c.entry).name, shape);
    if (selftest_verdict(out, ctx, selftest_digest(ctx, c), c.digest)) ++matched;
  }
  matched += selftest_dft_run_on(out, ctx, dft_cases);
  zorvik_context_free(ctx);
  return matched;
}

}  // namespace

bool selftest_verdict(FILE *out, zorvik_context *ctx, const std::string &digest, const char *want) {
  if (digest.empty()) {
    // The text is owned by this function once returned, hence the free below.
    char *error = zorvik_context_get_error(ctx);
    std::fprintf(out, "FAILED: %s", error != nullptr ? error : "no result\n");
    std::free(error);
    return false;
  }
  if (digest == want) {
    std::fprintf(out, "ok\n");
    return true;
  }
  std::fprintf(out, "MISMATCH: sha256 %s, expected %s\n", digest.c_str(), want);
  return false;
}

int selftest_run(FILE *out, std::span<const selftest_case> cases,
                 std::span<const selftest_dft_case> dft_cases) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  // The stored digests hold only for correctly rounded twiddles, so this setting must come before
  // any context is made.
  if (cfg == nullptr || zorvik_context_config_set_twiddles(cfg, ZORVIK_TWIDDLES_EXACT) != 0) {
    std::fprintf(out, "self-test: cannot make a configuration\n");
    zorvik_context_config_free(cfg);
    return 1;
  }

  std::fprintf(out, "Self-test: results with correctly rounded twiddles against stored digests\n");
  size_t matched = 0, run = 0;
  // The library's kernels, widest first.
  int kernels = 0;
  while (zorvik_kernel_name(kernels) != nullptr) ++kernels;
  for (int k = kernels - 1; k >= 0; --k) {
    const char *kernel = zorvik_kernel_name(k);
    // The configuration refuses a kernel this CPU cannot run.
    if (zorvik_context_config_set_kernel(cfg, kernel) != 0) {
      // A skipped kernel adds to neither count, so a CPU without it can still pass.
      std::fprintf(out, "Kernel %s: not run, this CPU cannot\n", kernel);
      continue;
    }
    std::fprintf(out, "Kernel %s:\n", kernel);
    matched += run_cases_on(out, cfg, cases, dft_cases);
    // Added whether or not the context could be made. The stored tables have 15 and 32 rows, so
    // two kernels that run give a total of 94.
    run += cases.size() + dft_cases.size();
  }
  zorvik_context_config_free(cfg);
  std::fprintf(out, "%zu of %zu results match.\n", matched, run);

  // Stages 0 to 15 have 2^16 - 1 = 65535 angles together.
  constexpr int32_t stages = 16;
  const selftest_libm_check libm = selftest_check_libm(stages);
  if (libm.differing == 0)
    std::fprintf(out,
                 "C library sincos: all %lld twiddles of lengths up to 2^%d are correctly "
                 "rounded here.\n",
                 static_cast<long long>(libm.angles), stages);
  else
    std::fprintf(out,
                 "C library sincos: %lld of %lld twiddles of lengths up to 2^%d differ from the "
                 "correctly rounded ones (the first: stage %d, k = %lld); results with the C "
                 "library's twiddles depend on this machine.\n",
                 static_cast<long long>(libm.differing), static_cast<long long>(libm.angles),
                 stages, libm.first_stage, static_cast<long long>(libm.first_k));
  // Differences in the C library's twiddles are only reported; they do not change the status.
  return matched == run ? 0 : 1;
}
