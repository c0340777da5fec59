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
     "4ae9d67e40685be577fa849bfb0544dd748142e0d2a6c97ff3051ae8cbdabc5d"},
    {"ifft",
     "c2c",
     bwd,
     backward,
     1,
     {97},
     0,
     {},
     {},
     "1d335411cf54975bc9979cb4e254d45aa3e917ab0a02ee0b76e9eee424a44d55"},
    {"fft2",
     "c2c",
     fwd,
     backward,
     2,
     {16, 16},
     0,
     {},
     {},
     "1c07bb8e1638422edff9550d2a8432c7e9db8c4d770cfeec5be5456143b5643f"},
    {"fft2",
     "c2c",
     fwd,
     backward,
     2,
     {12, 20},
     0,
     {},
     {16, 15},
     "2c9743e9ac74892a8d42889decf23d3d9ad024fb2ef2c425889ccfdca0d58f4d"},
    {"fftn",
     "c2c",
     fwd,
     ortho,
     3,
     {12, 10, 9},
     0,
     {},
     {},
     "e7d5f8eddeffb82f99768b7727bf373299534c6344441bccb144d7af912f6106"},
    {"ifftn",
     "c2c",
     bwd,
     forward,
     3,
     {6, 8, 7},
     2,
     {2, 0},
     {},
     "187ae8bb891dbe972403af221776d1d4f525df52d698faef99bbc7f122d213bf"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {384},
     0,
     {},
     {},
     "be3039dff2a7887dab2b47295ed266ac01d3327fbd0d86dc3c958daf03491405"},
    {"rfft2",
     "r2c",
     fwd,
     backward,
     2,
     {24, 30},
     0,
     {},
     {},
     "b7ea0e92d9fe2e702baa22ec19ba98349f9cb7c127dd03b4dee05e0e05e16b0d"},
    {"rfftn",
     "r2c",
     fwd,
     ortho,
     3,
     {8, 9, 10},
     0,
     {},
     {},
     "f56acd8019471f1b60275ef9f660ea703f040a45ce98c626cb57ab62af6f5668"},
    {"irfft",
     "c2r",
     bwd,
     backward,
     1,
     {65},
     0,
     {},
     {},
     "5cbac2171cb2c025b375b11b6e56d0d6442cfb9177a35f482b2b6107238dbbfa"},
    {"irfft2",
     "c2r",
     bwd,
     forward,
     2,
     {20, 11},
     0,
     {},
     {},
     "8d2c20d386a4c572e6e241972757142deb816fc3abaa32fb35dfff10dfea364f"},
    {"irfftn",
     "c2r",
     bwd,
     backward,
     3,
     {6, 7, 8},
     0,
     {},
     {6, 7, 13},
     "a121b36c8e09d5005a447be951756f0aa66077fa0890b026248254639ae8a6e7"},
    {"hfft",
     "c2r",
     fwd,
     backward,
     1,
     {33},
     0,
     {},
     {},
     "6c12a087e51bf013b0d4397acb9c371eea3fbb18e436735920ba56545840ff72"},
    {"ihfft",
     "r2c",
     bwd,
     backward,
     1,
     {45},
     0,
     {},
     {},
     "b6dbf5617fb63d43c5244fd7793a95d95ba483edd9e0fd4702b9e7a3ba94cab9"},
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
