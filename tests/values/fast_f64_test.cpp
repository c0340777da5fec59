// The fast f64 reader and writer against sscanf and printf (plain_f64.h):
// same status, same bits, same errno, same text, over a large generated
// set of tokens and doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "f64_text.h"
#include "plain_f64.h"
#include "test_support.h"
#include "values/primtypes.h"
#include "values/text_array.h"

namespace {

using rng_t = std::mt19937_64;

// Uniform enough over 0 to n - 1. n must be positive, since 0 would divide by zero; callers that
// use a size add 1 to it.
int below(rng_t &rng, int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
bool chance(rng_t &rng, int percent) { return below(rng, 100) < percent; }

// A string listed several times in the table is drawn that much more often, which is how the
// tables below set their weights.
template <size_t N>
const char *pick(rng_t &rng, const char *const (&options)[N]) {
  return options[below(rng, static_cast<int>(N))];
}

std::string digits(rng_t &rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // Mostly zeros and nines now and then: long runs of them sit next to
    // rounding boundaries.
    const int k = below(rng, 14);
    // k runs from 0 to 13: 10 and 11 give another zero, 12 and 13 another nine. So 0 and 9 come up
    // three times in 14 each, the other digits once.
    s.push_back(k < 10 ? static_cast<char>('0' + k) : k < 12 ? '0' : '9');
  }
  return s;
}

// Short lengths mostly, long ones sometimes.
int length(rng_t &rng, int most, int longest) {
  // Both bounds are included and 0 is possible, so a part of a number can be missing altogether.
  return chance(rng, 85) ? below(rng, most + 1) : below(rng, longest + 1);
}

// Numbers in and around the plain decimal form: signs, dots, exponents and
// suffixes, complete and truncated, with underscores sprinkled in.
std::string decimal_like(rng_t &rng) {
  static const char *const heads[] = {"", "", "", "", "", "-", "-", "+", "--", "+-", "-+", " "};
  static const char *const exps[] = {"e", "E", "e+", "e-", "E-", "e", "e", "ee", "e+-"};
  static const char *const tails[] = {"",   "",   "",     "",  "f64",    "f64", "f64", "f32",
                                      "f",  "f6", "f64x", "x", "e",      ".",   "_",   "f_64",
                                      "e5", "p3", "F64",  " ", "f64f64", "-",   "+",   "0x"};
  std::string s = pick(rng, heads);
  // With no digits here and none after the dot, tokens such as ".", "-" or "e5" arise, which lie
  // right at the edge of what counts as a number.
  s += digits(rng, length(rng, 4, 40));
  if (chance(rng, 60)) {
    s += '.';
    s += digits(rng, length(rng, 7, 40));
  }
  if (chance(rng, 40)) {
    s += pick(rng, exps);
    // Up to seven exponent digits, far past the range of a double, so overflow and underflow are
    // reached too.
    s += digits(rng, length(rng, 3, 7));
  }
  s += pick(rng, tails);
  if (chance(rng, 10)) {
    for (int k = below(rng, 3) + 1; k > 0; --k) {
      // The position may be the very front or the very end. The + 1 also keeps the argument of
      // below positive for an empty string.
      s.insert(s.begin() + below(rng, static_cast<int>(s.size()) + 1), '_');
    }
  }
  return s;
}

// Anything made of the characters that matter to scanf's float conversion.
std::string scramble(rng_t &rng) {
  static const char alphabet[] = "0123456789012345.-+_eEfx64pPinatyINFAX()";
  std::string s;
  for (int n = below(rng, 14); n > 0; --n) {
    // sizeof counts the terminating zero, and the - 1 keeps it out of the draw; a zero byte would
    // cut the token short.
    s.push_back(alphabet[below(rng, static_cast<int>(sizeof alphabet) - 1)]);
  }
  return s;
}

std::string printed(const char *format, double v) {
  // The longest text comes from "%.25f" on -DBL_MAX: a sign, 309 digits, a dot and 25 decimals,
  // 336 characters.
  char text[512];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The decimal expansion of the point halfway between v and the next double
// up (exact in long double), cut to 60 digits: right beside a tie.
std::string halfway(double v) {
  // For v = 1 the midpoint is 1 + 2^-53. Its 53 decimals fit in the 60 printed, so the text is an
  // exact tie, which has to round to the even neighbour 1.
  const long double mid =
      (static_cast<long double>(v) + std::nextafter(v, std::numeric_limits<double>::infinity())) /
      2;
  char text[512];
  std::snprintf(text, sizeof text, "%.60Le", mid);
  return text;
}

// Any 64-bit pattern can come out, including infinities and NaNs of either sign with arbitrary
// payloads.
double random_bits(rng_t &rng) { return std::bit_cast<double>(rng()); }

// Doubles from every class and the places where printing or parsing turns:
// both ends of the normal range, subnormals, integers, and 1/128 steps
// (whose sixth decimal is an exact tie).
double interesting_double(rng_t &rng) {
  switch (below(rng, 8)) {
    case 0:
      return random_bits(rng);
    case 1:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 2:
      // An odd number over 128 has seven decimals, the last a 5: 1/128 is 0.0078125 and 3/128 is
      // 0.0234375. Rounded to even at six decimals they give 0.007812 and 0.023438, one down and
      // one up.
      return std::ldexp(static_cast<double>(below(rng, 1 << 20) * 2 + 1), -7) *
             (chance(rng, 50) ? 1 : -1);
    case 3: {
      static const double ends[] = {
          DBL_MAX, DBL_MIN, 0x1p-1021, 0x1p1023, std::numeric_limits<double>::denorm_min(),
          1.0,     0.0};
      double v = ends[below(rng, 7)];
      // Takes up to three steps to neighbouring doubles, which crosses the boundaries: one step up
      // from DBL_MAX is infinity, one step down from DBL_MIN is the largest subnormal.
      for (int k = below(rng, 4); k > 0; --k) {
        v = std::nextafter(v, chance(rng, 50) ? 0.0 : std::numeric_limits<double>::infinity());
      }
      return chance(rng, 50) ? v : -v;
    }
    case 4:
      return std::bit_cast<double>(rng() & 0x800fffffffffffffu);  // subnormal or zero
    case 5:
      // Magnitudes from 2^-71 up to 2^69, so some have integer parts too large for 64 bits and
      // others vanish at six decimals.
      return std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(rng), below(rng, 140) - 70);
    case 6:
      // Near n + 0.0000005, where the sixth decimal rounds up or down.
      return std::nextafter((below(rng, 2000000) + 0.5) * 1e-6,
                            chance(rng, 50) ? 0.0 : std::numeric_limits<double>::infinity());
    default:
      // The random shift varies the number of bits, so small integers are as likely as large ones.
      // An unshifted draw can turn negative, and values above 2^53 are rounded in the conversion.
      return static_cast<double>(static_cast<int64_t>(rng() >> below(rng, 64)));
  }
}

std::string number_text(rng_t &rng) {
  // "%.17g" is enough to give back the same double, "%.6f" and "%.3e" drop digits, "%a" gives
  // hexadecimal and "%.25f" long digit strings. Infinities and NaNs print as words, sometimes with
  // the suffix attached.
  static const char *const formats[] = {"%.17g", "%.6f", "%.20e", "%a", "%.3e", "%g", "%.25f"};
  const double v = interesting_double(rng);
  if (chance(rng, 15)) {
    return halfway(v);
  }
  return printed(pick(rng, formats), v) + (chance(rng, 30) ? "f64" : "");
}

// No expected results are listed; the plain reader supplies them. Several neighbours straddle a
// rounding limit: 1.7976931348623158e308 still rounds to DBL_MAX and ...159e308 overflows;
// 2.4703282292062328e-324 rounds to the smallest subnormal and ...327e-324 to zero;
// 9007199254740993 is a tie that goes to the even ...992, until a distant 1 after the dot tips it
// to ...994.
const char *const fixed_tokens[] = {
    "1e",
    "1e+",
    "1e-",
    "1E",
    "1.e5",
    ".5",
    "-.5",
    "1.",
    "-1.",
    ".",
    "-.",
    "-",
    "+",
    "",
    "0x",
    "0X",
    "0x1p3",
    "0x.8p1",
    "0x1.8p1f64",
    "0xf64",
    "1e5f64",
    "1f64",
    "1ef64",
    "1e+f64",
    "1.f64",
    ".5f64",
    "f64",
    "-f64",
    "e5",
    "E5",
    "+1",
    "+.5",
    "+1e5f64",
    "-0",
    "-0.0",
    "0",
    "00012",
    "1e0005",
    "1e00005",
    "0e99999",
    "0e-99999",
    "0.0e-99999999",
    "-0e400",
    "1e309",
    "-1e309",
    "1e308",
    "1.7976931348623157e308",
    "1.7976931348623158e308",
    "1.7976931348623159e308",
    "8.98846567431158e307",
    "2.2250738585072014e-308",
    "2.2250738585072011e-308",
    "4.4501477170144028e-308",
    "4.4501477170144023e-308",
    "1e-310",
    "5e-324",
    "4.9406564584124654e-324",
    "2.4703282292062328e-324",
    "2.4703282292062327e-324",
    "1e-400",
    "-1e-400",
    "inf",
    "-inf",
    "+inf",
    "infinity",
    "INF",
    "nan",
    "-nan",
    "NaN",
    "nan(123)",
    "nanf64",
    "inff64",
    "f64.nan",
    "f64.inf",
    "-f64.inf",
    "f_64.nan",
    "-f64.nan",
    "F64.NAN",
    "f64.inff64",
    "1_000.5",
    "_1",
    "1_",
    "_",
    "__",
    "1__0f_64",
    "1.5f32",
    "1.0f64x",
    "1.5.3",
    "1..",
    "..5",
    "1e5e3",
    "1-2",
    "1+2",
    "12abc",
    " 1",
    "1 ",
    "1e99999999999999999999",
    "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
    "123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890",
    "9007199254740993",
    "9007199254740993.00000000000000000000000000000000000000000000000001",
};

// What one reader did with one token. The value is kept as bits so that NaNs compare equal to
// themselves and the two zeros stay apart.
struct outcome {
  int status;
  uint64_t bits;
  int error;
  std::string token;  // as the reader left it
};

// The reader gets its own writable, zero-terminated copy, because it may change the token; the
// caller's text stays intact for the second reader.
outcome read_with(text_reader reader, const std::string &text, int errno_before) {
  std::vector<char> token(text.begin(), text.end());
  token.push_back('\0');
  uint64_t bits = 0x5a5a5a5a5a5a5a5au;  // stays when the reader fails
  errno = errno_before;
  const int status = reader(token.data(), &bits);
  // Saved before the return statement builds a string, as an allocation could change errno.
  const int error = errno;
  return {status, bits, error, token.data()};
}

// One token through both readers, errno starting at 0 and at a value that
// no conversion sets; returns whether the plain reader accepted it.
bool same_reading(const std::string &text) {
  bool accepted = false;
  // Starting from 0 shows an errno that a reader sets. Starting from EDOM also shows one that it
  // clears, which the first round could not tell from one left alone.
  for (const int before : {0, EDOM}) {
    const outcome fast = read_with(read_str_f64, text, before);
    const outcome plain = read_with(plain_read_f64, text, before);
    EXPECT_EQ(fast.status, plain.status) << '"' << text << '"';
    EXPECT_EQ(fast.bits, plain.bits) << '"' << text << '"';
    EXPECT_EQ(fast.error, plain.error) << '"' << text << "\" errno before " << before;
    EXPECT_EQ(fast.token, plain.token) << '"' << text << '"';
    accepted = plain.status == 0;
    // HasFailure covers the whole running test, so the first difference ends the comparison; the
    // calling loops check it too, and one fault does not fill the log.
    if (::testing::Test::HasFailure()) {
      return accepted;
    }
  }
  return accepted;
}

TEST(FastF64Reader, MatchesScanfOnEdgeCases) {
  for (const char *text : fixed_tokens) {
    same_reading(text);
    if (HasFailure()) {
      return;
    }
  }
}

TEST(FastF64Reader, MatchesScanfOnGeneratedTokens) {
  // The fixed seed makes a failing token come up again on the next run.
  rng_t rng(20240501);
  int accepted = 0;
  constexpr int rounds = 200000;
  for (int i = 0; i < rounds; ++i) {
    // A braced list is evaluated from left to right, so the three generators draw from the shared
    // rng in a fixed order.
    for (const std::string &text : {decimal_like(rng), scramble(rng), number_text(rng)}) {
      accepted += same_reading(text) ? 1 : 0;
      if (HasFailure()) {
        return;
      }
    }
  }
  // The generators reach both sides of the accept/reject line.
  EXPECT_GT(accepted, rounds / 2);
  // There are three tokens a round, 600000 in all: more than 100000 must be accepted and more than
  // 100000 refused, or the comparison would exercise mainly one side.
  EXPECT_LT(accepted, 3 * rounds - rounds / 2);
}

std::string plain_text(double v) {
  return captured([&](FILE *out) { plain_write_f64(out, &v); });
}

TEST(FastF64Writer, PrintsWhatPrintfPrints) {
  rng_t rng(77);
  // Hand-picked values come first: both zeros, a negative that rounds to zero but keeps its sign,
  // exact ties such as 0.0078125, the extremes, and NaNs that differ in sign and payload.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.5,
                                -0.0000001,
                                1e-9,
                                0.0000005,
                                -0.0000005,
                                0.0078125,
                                -0.0234375,
                                2.5,
                                0.1234567,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_MIN,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::bit_cast<double>(0x7ff0000000000001u),
                                std::bit_cast<double>(0xfff8dead0000beefu)};
  for (int i = 0; i < 300000; ++i) {
    values.push_back(interesting_double(rng));
  }
  for (const double v : values) {
    char text[f64_literal_capacity];
    // The returned value marks where the text ends, so the buffer needs no terminating zero.
    const std::string fast(text, format_f64_literal(text, v));
    // Hexfloat names the failing double exactly, where a rounded decimal might not.
    ASSERT_EQ(fast, plain_text(v)) << std::hexfloat << v;
  }
}

TEST(FastF64Writer, ReturnsTheCountAsFprintfDoes) {
  // A short text, the longest finite one and one without digits.
  for (const double v : {0.5, -DBL_MAX, -std::numeric_limits<double>::infinity()}) {
    int fast = 0;
    int plain = 0;
    const std::string fast_text = captured([&](FILE *out) { fast = write_str_f64(out, &v); });
    const std::string plain_text = captured([&](FILE *out) { plain = plain_write_f64(out, &v); });
    EXPECT_EQ(fast_text, plain_text);
    EXPECT_EQ(fast, plain);
    // Agreement between the two counts is not enough: the count must also be the number of bytes
    // that reached the stream.
    EXPECT_EQ(fast, static_cast<int>(fast_text.size()));
  }
}

// Whole arrays: the block-buffered writer against the per-element fprintf
// path, with long literals so the text crosses many buffer boundaries.
TEST(FastF64Writer, WritesArraysByteForByte) {
  rng_t rng(5);
  for (const std::vector<int64_t> &shape :
       std::vector<std::vector<int64_t>>{{3, 170, 101}, {1, 1, 1}, {2, 1, 3000}, {4000}}) {
    int64_t n = 1;
    for (const int64_t d : shape) {
      n *= d;
    }
    std::vector<double> data(static_cast<size_t>(n));
    for (double &v : data) {
      // About 3 in 100 are powers of two up to 2^1023, which has 308 digits before the dot, so
      // literals of very different lengths meet the buffer's end.
      v = chance(rng, 3) ? std::ldexp(1.0, below(rng, 1024)) : interesting_double(rng);
    }
    const auto rank = static_cast<int8_t>(shape.size());
    const std::string fast = captured(
        [&](FILE *out) { write_str_array(out, &f64_info, data.data(), shape.data(), rank); });
    // Both runs go through write_str_array and differ just in the type's description, so a
    // difference in the text comes from how f64 is written.
    const std::string plain = captured(
        [&](FILE *out) { write_str_array(out, &plain_f64_info, data.data(), shape.data(), rank); });
    // Equal sizes must be settled first: std::mismatch below walks plain for as long as fast lasts
    // and would run past a shorter one.
    ASSERT_EQ(fast.size(), plain.size());
    ASSERT_TRUE(fast == plain) << "first difference at byte "
                               << std::mismatch(fast.begin(), fast.end(), plain.begin()).first -
                                      fast.begin();
  }
}

// shape and bits stay empty when the read fails, so failed reads are compared by status, errno,
// remaining input and message.
struct array_outcome {
  int status;
  std::vector<int64_t> shape;
  std::vector<uint64_t> bits;
  int error;
  std::string rest;
  std::string message;
};

array_outcome read_array_with(const primtype_info *type, const std::string &text) {
  memory_input in(text);
  void *data = nullptr;
  int64_t shape[3] = {};
  std::string message;
  errno = 0;  // as the command line starts
  // Members in braces are initialised in order, so errno is taken right after read_str_array
  // returns and before later work can change it. The message is copied further down.
  array_outcome r{read_str_array(in.get(), type, 3, &data, shape, &message), {}, {}, errno, {}, {}};
  if (r.status == read_ok) {
    r.shape.assign(shape, shape + 3);
    const auto *bits = static_cast<const uint64_t *>(data);
    r.bits.assign(bits, bits + shape[0] * shape[1] * shape[2]);
  }
  // Runs on failure as well; data starts as null, which free accepts.
  std::free(data);
  r.rest = in.rest();
  r.message = message;
  return r;
}

// Whole values through read_str_array: a failing read must show the errno
// that the plain reader leaves, e.g. ERANGE from an earlier subnormal.
TEST(FastF64Reader, ReadsArraysAsThePlainReaderDoes) {
  rng_t rng(11);
  int failed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = "[[[";
    // k counts down to 0 inclusive, giving 1 to 40 elements; the last one gets no comma.
    for (int k = below(rng, 40); k >= 0; --k) {
      std::string token = chance(rng, 50) ? decimal_like(rng) : number_text(rng);
      if (chance(rng, 97)) {
        // Keep most values readable so that reads get far.
        std::vector<char> probe(token.begin(), token.end());
        probe.push_back('\0');
        double v;
        // Tries the token on a copy, since the reader may change it. An errno left by this trial
        // does no harm, because read_array_with clears it before reading.
        if (plain_read_f64(probe.data(), &v) != 0) {
          token = number_text(rng);
        }
      }
      text += token;
      text += k > 0 ? ", " : "";
    }
    text += "]]] rest";
    const array_outcome fast = read_array_with(&f64_info, text);
    const array_outcome plain = read_array_with(&plain_f64_info, text);
    ASSERT_EQ(fast.status, plain.status) << text;
    ASSERT_EQ(fast.shape, plain.shape) << text;
    ASSERT_EQ(fast.bits, plain.bits) << text;
    ASSERT_EQ(fast.error, plain.error) << text;
    ASSERT_EQ(fast.rest, plain.rest) << text;
    // Comparing the remaining input and the message shows that both readers stopped at the same
    // place for the same reason.
    ASSERT_EQ(fast.message, plain.message) << text;
    failed += fast.status != read_ok ? 1 : 0;
  }
  // Of 3000 arrays more than 100 must fail and more than 100 must be read, so neither path goes
  // untested.
  EXPECT_GT(failed, 100);
  EXPECT_LT(failed, 2900);
}

}  // namespace
