// The self-test's rows of the discrete Fourier transforms: numpy.fft's
// calls through zorvik_dft_* on generated inputs, with correctly rounded
// twiddles, and the digests of their results.
#include <cstdio>
#include <cstring>
#include <vector>

#include "selftest.h"

namespace {

// Runs each table row as one complete transform call and checks the hash of what comes back.
// selftest_dft_run_on walks the rows and prints them; selftest_dft_digest sizes the buffers,
// generates the input, picks the library function by the row's kind and hashes the output.
// result_shape has to work out the output's shape beforehand, because the buffer's size and the
// call both depend on it. A failed call becomes an empty digest, which selftest_verdict turns into
// a message taken from the same context.
constexpr int fwd = ZORVIK_DFT_FORWARD, bwd = ZORVIK_DFT_BACKWARD;
// These are norms, while fwd and bwd above are signs. All of them are plain ints, so the compiler
// does not notice when a row has the two fields swapped.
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
     "e0e09eff94416266242fab62aff2763a735ebcc663a7cbb05147e5aec1476b73"},
    {"ifft",
     "c2c",
     bwd,
     backward,
     1,
     {97},
     0,
     {},
     {},
     "1f7cf83559089ed1dad9e53eb33468c1dafb926b92aec50d887fef6660e3f528"},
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
     "2ab2990898436cf51d4bee3143246c3a646bfa54608fa2d71488afa0af3cbf9f"},
    {"fftn",
     "c2c",
     fwd,
     ortho,
     3,
     {12, 10, 9},
     0,
     {},
     {},
     "246c948f1c2c771485902d0846f64e1910a855b2c7033118926c2b4bff131721"},
    {"ifftn",
     "c2c",
     bwd,
     forward,
     3,
     {6, 8, 7},
     2,
     {2, 0},
     {},
     "da4e31232f48bcbc519631fa15c64108408856c208bfadf4baf69244f1ac9822"},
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
     "cf54433ee1a92afc43226771cf0503ad4f745fdf3ca891180d05b32c6fb8eec4"},
    {"rfftn",
     "r2c",
     fwd,
     ortho,
     3,
     {8, 9, 10},
     0,
     {},
     {},
     "d8a4263a709926f7a456d85f8035320e6ec2d73f504cf3d47341237e4da342aa"},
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
     "cdc6f5609f2aaa21633d5d271bd33a2bd9a24535f435a208242b0663ed92f723"},
    {"irfftn",
     "c2r",
     bwd,
     backward,
     3,
     {6, 7, 8},
     0,
     {},
     {6, 7, 13},
     "33fadf5fc52419d44fce87dd5e4aaf26a5c00e9cdf32896e7c1f8ca437fe86e7"},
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
     "807656c398c13a0f9d5c96fa02043166d3df3efb9e2674815762a4e2b6f15a81"},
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
     "62a83af88289aca1dd068484b9234b6947a89436ac14e02282aa5d8f2017130e"},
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
     "ea2a6b5b125a84a763d75853fac4b72cc3890e4276580a9ff663eefde6248133"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {25},
     0,
     {},
     {},
     "fbe976e4b6994f0bca732ac74c6d9311f49d403ca770f39888655bc164e8d319"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {49},
     0,
     {},
     {},
     "a02cb7ff1918b2714296067a59ad174a6bc5de2ce3c516bdc8eb9697a05bb9ba"},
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
     "f782316a3cef57974b6f0929e7d56c45a75b4a258aa830f26ef799b3692a9831"},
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
     "8f126529fedc32d930a08e87f19ea816d401b57e976ff595c61660e22cabf45d"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {1009},
     0,
     {},
     {},
     "36405f176ea6e7ff2d3405c9a275d96392dfb2afc94d5e82c3f7db670b6409fa"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {1009},
     0,
     {},
     {},
     "1cb9359e6e6f511ccd5858dedd95c3353eb5d4497ed06a6f24a16d1bcdd70ee6"},
    {"fft",
     "c2c",
     fwd,
     backward,
     1,
     {65537},
     0,
     {},
     {},
     "f81890c186f0872a37b72c0d023aab39c2cb87a635cacfa10c76b83638414fd0"},
    {"rfft",
     "r2c",
     fwd,
     backward,
     1,
     {65537},
     0,
     {},
     {},
     "a2ca1d8397de0eaedfa1ecbdb0eded78171bc51b9f1c7bf56012a5b9f560728c"},
};

// Complex elements take two doubles each, so this decides the factor 2 in the input's size. Only
// r2c reads real numbers.
bool complex_input(const selftest_dft_case &c) { return std::strcmp(c.kind, "r2c") != 0; }
// The same for the result: only c2r writes real numbers.
bool complex_output(const selftest_dft_case &c) { return std::strcmp(c.kind, "c2r") != 0; }
// The number of transformed axes, with naxes 0 standing for all of them. The ifftn row transforms
// 2 of its 3 axes.
int32_t axes_of(const selftest_dft_case &c) { return c.naxes > 0 ? c.naxes : c.rank; }

// Multiplies the first rank extents only. A row of rank 1 written {1000} has zeros in the other
// two places, which must not enter the product.
int64_t count_of(const int64_t *shape, int32_t rank) {
  int64_t n = 1;
  for (int32_t k = 0; k < rank; ++k) n *= shape[k];
  return n;
}

// The result's shape, as zorvik.h gives it.
void result_shape(const selftest_dft_case &c, int64_t *shape) {
  // Copies all three extents, so shape must have room for three whatever the rank. Axes that are
  // not transformed keep these lengths.
  std::memcpy(shape, c.shape, sizeof c.shape);
  const int32_t k = axes_of(c);
  for (int32_t j = 0; j < k; ++j) {
    // j is the position in the list of axes and a is the axis itself. Lengths go by j; with axes
    // {2, 0} the last one transformed is axis 0.
    const int32_t a = c.naxes > 0 ? c.axes[j] : j;
    const int64_t m = c.shape[a];
    // A nonzero first length means that every transformed axis has its length given: {12, 20} with
    // lengths {16, 15} gives a 16 by 15 result.
    int64_t n = c.lengths[0] != 0 ? c.lengths[j] : m;
    // A real result comes from half a spectrum, so by default m stored values stand for 2(m - 1):
    // irfft of 65 gives 128 and hfft of 33 gives 64. An odd length such as irfftn's 13 has to be
    // given explicitly.
    if (c.lengths[0] == 0 && j == k - 1 && !complex_output(c)) n = 2 * (m - 1);
    // A real input yields only the non-redundant half along the last transformed axis: 384 gives
    // 193, and the odd 45 gives 23.
    shape[a] = j == k - 1 && std::strcmp(c.kind, "r2c") == 0 ? n / 2 + 1 : n;
  }
}

}  // namespace

// Like the table of entry points, this takes its size from the array, so added rows are run
// without further changes.
const std::span<const selftest_dft_case> selftest_dft_cases = stored_dft_cases;

// values must have room for two doubles per complex element and one per real element. Sign, norm,
// axes and lengths do not enter the seed, so rows that differ only in those get the same input.
void selftest_dft_input(const selftest_dft_case &c, double *values) {
  // selftest_input's generator, seeded by the shape and the call's name.
  uint64_t state = 0xd1b54a32d192ed03u;
  // Each step multiplies before adding, so the order of the extents matters: {12, 20} and {20, 12}
  // give different seeds.
  for (int32_t k = 0; k < c.rank; ++k) state = state * 31 + static_cast<uint64_t>(c.shape[k]);
  // The name keeps fft and rfft of the same length on different inputs. The cast makes the
  // character's value independent of whether char is signed.
  for (const char *p = c.call; *p != '\0'; ++p) state = state * 131 + static_cast<uint8_t>(*p);
  const int64_t count = count_of(c.shape, c.rank) * (complex_input(c) ? 2 : 1);
  for (int64_t t = 0; t < count; ++t) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Changing the shift or the scaling changes the inputs, and with them the stored digests of
    // the whole table.
    const int64_t centred = static_cast<int64_t>(state >> 11) - (int64_t{1} << 52);
    values[t] = static_cast<double>(centred) * 0x1p-52;
  }
}

std::string selftest_dft_digest(zorvik_context *ctx, const selftest_dft_case &c) {
  // The size is in doubles: the fftn row of 12 by 10 by 9 has 1080 complex elements and needs
  // 2160.
  std::vector<double> x(
      static_cast<size_t>(count_of(c.shape, c.rank) * (complex_input(c) ? 2 : 1)));
  selftest_dft_input(c, x.data());
  int64_t shape[3];
  result_shape(c, shape);
  // Sized from the result's shape, which can be smaller or larger than the input's. Real input of
  // length 384 gives 193 complex values, so 386 doubles.
  std::vector<double> y(static_cast<size_t>(count_of(shape, c.rank) * (complex_output(c) ? 2 : 1)));
  // The row's zeros become null pointers here, which ask the library for its defaults; k still
  // carries the number of axes.
  const int32_t *axes = c.naxes > 0 ? c.axes : nullptr;
  const int64_t *lengths = c.lengths[0] != 0 ? c.lengths : nullptr;
  const int32_t k = axes_of(c);
  // The three functions share one signature, so a single call below serves them all. Any kind
  // other than c2c and r2c falls through to c2r.
  const auto call = std::strcmp(c.kind, "c2c") == 0   ? zorvik_dft_c2c
                    : std::strcmp(c.kind, "r2c") == 0 ? zorvik_dft_r2c
                                                      : zorvik_dft_c2r;
  // On failure y is dropped, and the message stays in ctx until selftest_verdict fetches it.
  if (call(ctx, c.rank, x.data(), c.shape, nullptr, y.data(), shape, nullptr, k, axes, lengths,
           c.sign, c.norm) != 0)
    return "";
  return selftest_digest_of(y.data(), static_cast<int64_t>(y.size()));
}

size_t selftest_dft_run_on(FILE *out, zorvik_context *ctx,
                           std::span<const selftest_dft_case> cases) {
  size_t matched = 0;
  for (const selftest_dft_case &c : cases) {
    // Three extents of at most 19 digits with their brackets take 63 characters, so the row's text
    // fits.
    char shape[80];
    // The next write position, moved on by the length of each piece: for [12][10][9] it goes from
    // 0 to 4, 8 and 11.
    int at = 0;
    for (int32_t d = 0; d < c.rank; ++d)
      at += std::snprintf(shape + at, sizeof shape - at, "[%lld]",
                          static_cast<long long>(c.shape[d]));
    // Uses the same column widths as run_cases_on, so the rows of both tables line up.
    std::fprintf(out, "  %-11s %-15s ", c.call, shape);
    // The digest is computed while the line is still open; a failed row is reported, and the loop
    // goes on to the next.
    if (selftest_verdict(out, ctx, selftest_dft_digest(ctx, c), c.digest)) ++matched;
  }
  return matched;
}
