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
// padded axes.  Then fft and rfft of each odd radix alone (7, 3^5, 25,
// 49), of mixed lengths (96, 1000, 1536, and 2^10 * 3^5, whose fft takes
// the four steps) and of primes that take the chirp (97, 1009, 65537).
// They hold on every machine: a change here means the results changed.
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
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {7},
     0,
     {},
     {},
     "acec79319e2cb50f9d7a35703b642fa059b1c6622123f93bf487d5486e2ea25c"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {7},
     0,
     {},
     {},
     "31b99d4c3d6065e2714630857ed5b8bf189f91d2ae4aa69d6fcf9033cddf721f"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {243},
     0,
     {},
     {},
     "4856209dff355e1828dccef41ab359430333455baa9631f0b47840ee92601b71"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {25},
     0,
     {},
     {},
     "1db364c561688ff9dc2c364e3d7b0586ee7f87463a7e377c2d919c1b37424aef"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {25},
     0,
     {},
     {},
     "6286096dd155132e5702d47ed10375b52ef42ad031d03d69f8c39593a1f00f9c"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {49},
     0,
     {},
     {},
     "96ce52c1429cf80084403df0efa136ab9ab67b6420d4d1692370ad83e224d331"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {96},
     0,
     {},
     {},
     "b4608dc09a16bf56924b8b980ccf9a4d3a20016527aa5b6a94eb7ca29191c6d4"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {96},
     0,
     {},
     {},
     "ddb3c2c28c41d29f0fa9d549e447756575d9a483979bda5c50d267676204aa84"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {1000},
     0,
     {},
     {},
     "f9675b03d92aa8a926a5e9ce8c708d3a7c439afabdbde214c07f2443e0fbacd9"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {1536},
     0,
     {},
     {},
     "dacd5a09b373221808cff91f0687293006454f3e86111d36ed0ce53562d07a8d"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {1536},
     0,
     {},
     {},
     "c190ddf2e86cd97b1596f4fae3cca04bd0de6c503643763c7b2859a40fdb2684"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {248832},
     0,
     {},
     {},
     "dc5fba21981d1e54a6555f9b0be118a4c7f4bbd48f4050e5df50437aea02d1fe"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {248832},
     0,
     {},
     {},
     "564baf55d808aa9834c9ba7b88d33b451e5cc39e87a49c7c26b3de62f4c977de"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {97},
     0,
     {},
     {},
     "39a40dbedd5a2f21089cdf892b7cb2b734e94ca3ad39b4d2a436353d668895ac"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {1009},
     0,
     {},
     {},
     "998c53d71f231a1062fca9c58caf1c018aff16fe441cb12484ef9a4d1e3f8388"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {1009},
     0,
     {},
     {},
     "cdf4c6e993d107f7687c5429e3028d69e18d3f41cf671828a3b17d2a2c4a8683"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {65537},
     0,
     {},
     {},
     "a8861f18975c7edcb40c5f8fec2b2ef1e5bc2b4a7618f3120ea955f4f117c1cb"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {65537},
     0,
     {},
     {},
     "8d76a67e182f2208e2ae53610f31ef44a91b440906c7f48f65e72ac0a49a2a64"},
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
