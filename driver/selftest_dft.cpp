// The self-test's rows of the discrete Fourier transforms: numpy.fft's
// calls through zorvik_dft_* on generated inputs, with correctly rounded
// twiddles, and the digests of their results.
#include <cstdio>
#include <cstring>
#include <vector>

#include "selftest.h"

namespace {

constexpr int fwd = ZORVIK_DFT_FORWARD, bwd = ZORVIK_DFT_BACKWARD;
constexpr int backward = ZORVIK_NORM_BACKWARD, ortho = ZORVIK_NORM_ORTHO,
              forward = ZORVIK_NORM_FORWARD;

// Every kind, sign and norm; lengths with factors 2, 3, 5 and 7, odd and
// even real lengths, a prime past the stages' 61 (the chirp), cut and
// padded axes.  They hold on every machine: a change here means the
// results changed.
const selftest_dft_case stored_dft_cases[] = {
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {1000},
     0,
     {},
     {},
     "84b34de93d6f08fee76a0d407dfe8582f355a91083faa2989cf391d4069db2ec"},
    {"ifft",
     "c2c",
     bwd,
     backward,
     1,
     {97},
     0,
     {},
     {},
     "6e9f5c09fc216083e279862b0d722372adf5bc37a1a489bcad4426814a0b0c0e"},
    {"fft2",
     "c2c",
     fwd,
     backward,
     2,
     {16, 16},
     0,
     {},
     {},
     "7679798f52bc5a4874d2ef2d1fa799be3c6cab107bd91884e49b2acee5bb4ed9"},
    {"fft2",
     "c2c",
     fwd,
     backward,
     2,
     {12, 20},
     0,
     {},
     {16, 15},
     "208859751e4045935a6ff6b4e07a13a99e3ec651e81ab3cba693b5a6826da13f"},
    {"fftn",
     "c2c",
     fwd,
     ortho,
     3,
     {12, 10, 9},
     0,
     {},
     {},
     "7f7777a879bf2b5b0ec94c9680ca44815fc1a41d2d1fe3936f0dca1e63e34b34"},
    {"ifftn",
     "c2c",
     bwd,
     forward,
     3,
     {6, 8, 7},
     2,
     {2, 0},
     {},
     "13ce983efed13ee07d999067255e756bd49c4ca101f511d8ea5a5a7d14e362fb"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {384},
     0,
     {},
     {},
     "02a68b7273e5e63553eec6fd2d777b4f6b8ec6930669942bf0a8aeb6f26116b6"},
    {"rfft2",
     "r2c",
     fwd,
     backward,
     2,
     {24, 30},
     0,
     {},
     {},
     "94f2d8477f65ad80ca562bc4012029a30c980471f6e273d25f0884706ef851d1"},
    {"rfftn",
     "r2c",
     fwd,
     ortho,
     3,
     {8, 9, 10},
     0,
     {},
     {},
     "ce75e5a777d6386ab0de8a50f0e746347ee15f770742ca8f9c2b7adecd7ffa7a"},
    {"irfft",
     "c2r",
     bwd,
     backward,
     1,
     {65},
     0,
     {},
     {},
     "8b13e87a54cccbb2e3f1710f9f8767972b95a4db89a0e8ea1047857c1c05da2b"},
    {"irfft2",
     "c2r",
     bwd,
     forward,
     2,
     {20, 11},
     0,
     {},
     {},
     "e2c8d44754444916555f338e3b97954554b70f78c8eca9be353192998230ec99"},
    {"irfftn",
     "c2r",
     bwd,
     backward,
     3,
     {6, 7, 8},
     0,
     {},
     {6, 7, 13},
     "081d8506267978854094268e5854bc7ae560985d95041e91b107d71ec4483875"},
    {"hfft",
     "c2r",
     fwd,
     backward,
     1,
     {33},
     0,
     {},
     {},
     "85daa693a450a935cfa379f4f323085936c7c6c5dacd7008053144560bb2fdf2"},
    {"ihfft",
     "r2c",
     bwd,
     backward,
     1,
     {45},
     0,
     {},
     {},
     "7ce1d15b25e8e12175f4b4cb8bac172446c873a80aeafa95a075d93c371ae587"},
};

bool complex_input(const selftest_dft_case &c) { return std::strcmp(c.kind, "r2c") != 0; }
bool complex_output(const selftest_dft_case &c) { return std::strcmp(c.kind, "c2r") != 0; }
int32_t axes_of(const selftest_dft_case &c) { return c.naxes > 0 ? c.naxes : c.rank; }

int64_t count_of(const int64_t *shape, int32_t rank) {
  int64_t n = 1;
  for (int32_t k = 0; k < rank; ++k) n *= shape[k];
  return n;
}

// The result's shape, as zorvik.h gives it.
void result_shape(const selftest_dft_case &c, int64_t *shape) {
  std::memcpy(shape, c.shape, sizeof c.shape);
  const int32_t k = axes_of(c);
  for (int32_t j = 0; j < k; ++j) {
    const int32_t a = c.naxes > 0 ? c.axes[j] : j;
    const int64_t m = c.shape[a];
    int64_t n = c.lengths[0] != 0 ? c.lengths[j] : m;
    if (c.lengths[0] == 0 && j == k - 1 && !complex_output(c)) n = 2 * (m - 1);
    shape[a] = j == k - 1 && std::strcmp(c.kind, "r2c") == 0 ? n / 2 + 1 : n;
  }
}

}  // namespace

const std::span<const selftest_dft_case> selftest_dft_cases = stored_dft_cases;

void selftest_dft_input(const selftest_dft_case &c, double *values) {
  // selftest_input's generator, seeded by the shape and the call's name.
  uint64_t state = 0xd1b54a32d192ed03u;
  for (int32_t k = 0; k < c.rank; ++k) state = state * 31 + static_cast<uint64_t>(c.shape[k]);
  for (const char *p = c.call; *p != '\0'; ++p) state = state * 131 + static_cast<uint8_t>(*p);
  const int64_t count = count_of(c.shape, c.rank) * (complex_input(c) ? 2 : 1);
  for (int64_t t = 0; t < count; ++t) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const int64_t centred = static_cast<int64_t>(state >> 11) - (int64_t{1} << 52);
    values[t] = static_cast<double>(centred) * 0x1p-52;
  }
}

std::string selftest_dft_digest(zorvik_context *ctx, const selftest_dft_case &c) {
  std::vector<double> x(
      static_cast<size_t>(count_of(c.shape, c.rank) * (complex_input(c) ? 2 : 1)));
  selftest_dft_input(c, x.data());
  int64_t shape[3];
  result_shape(c, shape);
  std::vector<double> y(static_cast<size_t>(count_of(shape, c.rank) * (complex_output(c) ? 2 : 1)));
  const int32_t *axes = c.naxes > 0 ? c.axes : nullptr;
  const int64_t *lengths = c.lengths[0] != 0 ? c.lengths : nullptr;
  const int32_t k = axes_of(c);
  const auto call = std::strcmp(c.kind, "c2c") == 0   ? zorvik_dft_c2c
                    : std::strcmp(c.kind, "r2c") == 0 ? zorvik_dft_r2c
                                                      : zorvik_dft_c2r;
  if (call(ctx, c.rank, x.data(), c.shape, nullptr, y.data(), shape, nullptr, k, axes, lengths,
           c.sign, c.norm) != 0)
    return "";
  return selftest_digest_of(y.data(), static_cast<int64_t>(y.size()));
}

size_t selftest_dft_run_on(FILE *out, zorvik_context *ctx,
                           std::span<const selftest_dft_case> cases) {
  size_t matched = 0;
  for (const selftest_dft_case &c : cases) {
    char shape[80];
    int at = 0;
    for (int32_t d = 0; d < c.rank; ++d)
      at += std::snprintf(shape + at, sizeof shape - at, "[%lld]",
                          static_cast<long long>(c.shape[d]));
    std::fprintf(out, "  %-11s %-15s ", c.call, shape);
    if (selftest_verdict(out, ctx, selftest_dft_digest(ctx, c), c.digest)) ++matched;
  }
  return matched;
}
