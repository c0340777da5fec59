// Scalar literals of the eleven primitive types and the type table.
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "f64_text.h"
#include "values/primtypes.h"

// The "%li" and "%lu" conversions fill long and unsigned long, which must
// be the 64-bit types.
static_assert(sizeof(long) == 8 && sizeof(unsigned long) == 8, "needs an LP64 platform");

namespace {

// Closes up the token over its underscores: 1_000 becomes 1000.  Returns
// whether there were any.
bool remove_underscores(char *token) {
  char *out = std::strchr(token, '_');
  if (out == nullptr) {
    return false;
  }
  for (const char *p = out; *p != '\0'; ++p) {
    if (*p != '_') {
      *out++ = *p;
    }
  }
  *out = '\0';
  return true;
}

// Converts the start of token with the C library's scanf conversion `conv`
// (which must end in "%n"), then accepts nothing or exactly `suffix` after
// the consumed characters.
template <typename T>
int scan_literal(char *token, const char *conv, const char *suffix, T *value) {
  remove_underscores(token);
  int used = 0;
  if (std::sscanf(token, conv, value, &used) != 1) {
    return 1;
  }
  const char *rest = token + used;
  return (*rest == '\0' || std::strcmp(rest, suffix) == 0) ? 0 : 1;
}

// The special words of a float type, checked after underscores are gone.
template <typename F, typename Bits>
bool float_word(const char *token, const char *nan_word, const char *inf_word,
                const char *neg_inf_word, Bits nan_bits, Bits inf_bits, Bits neg_inf_bits,
                void *dst) {
  Bits bits;
  if (std::strcmp(token, nan_word) == 0) {
    bits = nan_bits;
  } else if (std::strcmp(token, inf_word) == 0) {
    bits = inf_bits;
  } else if (std::strcmp(token, neg_inf_word) == 0) {
    bits = neg_inf_bits;
  } else {
    return false;
  }
  const F value = std::bit_cast<F>(bits);
  std::memcpy(dst, &value, sizeof value);
  return true;
}

// Stores what the conversion produced as the type's in-memory value.
template <typename Stored, typename Converted>
int scan_and_store(char *token, const char *conv, const char *suffix, void *dst) {
  Converted v{};
  if (scan_literal(token, conv, suffix, &v) != 0) {
    return 1;
  }
  const auto stored = static_cast<Stored>(v);
  std::memcpy(dst, &stored, sizeof stored);
  return 0;
}

template <typename T>
T load(const void *value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 10^0 to 10^22, all exact in binary64.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One IEEE operation on exact operands rounds once, correctly; that needs
// double arithmetic without extended precision.
constexpr bool exact_double_arithmetic = FLT_EVAL_METHOD == 0;

// The fast path of the f64 reader, for the plain decimal form
//   [-] digits [. digits] [(e|E) [+|-] digits]   then nothing or "f64"
// with at least one mantissa digit (".5" and "1." count) and at most four
// exponent digits.  On such a token sscanf("%lf%n") consumes exactly the
// number, so the suffix rule sees the same rest, and strtod rounds it
// correctly, as from_chars does and as one multiplication or division of
// exact operands does.  Returns false for everything else, which then goes
// to sscanf: underscores, a leading "+", hexadecimal, the C library's inf
// and nan words, the partial forms that scanf takes in its own way ("1e",
// "1e+f64", "1ef64"), and every result that makes strtod set ERANGE
// (overflow, underflow, subnormals, and a margin around both ends).  errno
// matters: a later bad token shows it in the message.
bool read_plain_decimal(const char *token, double *value) {
  const char *p = token;
  const bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  // The significant digits (from the first non-zero one) as an integer
  // while they fit in 19 digits, and how many came after the point.
  uint64_t significand = 0;
  int significant = 0;
  int decimals = 0;
  const char *digits = p;
  for (; is_digit(*p); ++p) {
    if (significant > 0 || *p != '0') {
      significand = significant < 19 ? significand * 10 + static_cast<uint64_t>(*p - '0') : 0;
      ++significant;
    }
  }
  bool mantissa = p != digits;
  if (*p == '.') {
    digits = ++p;
    for (; is_digit(*p); ++p) {
      if (significant > 0 || *p != '0') {
        significand = significant < 19 ? significand * 10 + static_cast<uint64_t>(*p - '0') : 0;
        ++significant;
      }
    }
    decimals = static_cast<int>(p - digits);
    mantissa |= p != digits;
  }
  if (!mantissa) {
    return false;
  }
  int exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool down = *p == '-';
    if (*p == '+' || *p == '-') {
      ++p;
    }
    digits = p;
    for (; is_digit(*p); ++p) {
      exponent = exponent * 10 + (*p - '0');
      if (p - digits == 4) {
        return false;  // five digits or more
      }
    }
    if (p == digits) {
      return false;
    }
    exponent = down ? -exponent : exponent;
  }
  const char *end = p;
  if (*p != '\0' && !(p[0] == 'f' && p[1] == '6' && p[2] == '4' && p[3] == '\0')) {
    return false;
  }
  // A zero mantissa gives an exact zero, never ERANGE, whatever the
  // exponent.
  if (significant == 0) {
    *value = negative ? -0.0 : 0.0;
    return true;
  }
  const int scale = exponent - decimals;
  if (exact_double_arithmetic && significant <= 19 && significand <= (uint64_t{1} << 53) &&
      scale >= -22 && scale <= 22) {
    // Both operands exact, so the one rounding is the correct one; the
    // result lies far inside the normal range.
    const auto w = static_cast<double>(significand);
    const double v = scale < 0 ? w / exact_powers_of_ten[-scale] : w * exact_powers_of_ten[scale];
    *value = negative ? -v : v;
    return true;
  }
  double v;
  const auto [ptr, ec] = std::from_chars(token, end, v);
  if (ec != std::errc() || ptr != end) {
    return false;
  }
  // Where strtod may round into or out of the normal range (and set
  // ERANGE), let it decide.
  const double magnitude = std::fabs(v);
  if (!(magnitude >= 0x1p-1021 && magnitude < 0x1p1023)) {
    return false;
  }
  *value = v;
  return true;
}

template <size_t N>
char *copy_text(char *dst, const char (&text)[N]) {
  std::memcpy(dst, text, N - 1);
  return dst + (N - 1);
}

}  // namespace

char *format_f64_literal(char *dst, double v) {
  if (std::isnan(v)) {
    return copy_text(dst, "f64.nan");
  }
  if (std::fabs(v) > DBL_MAX) {
    return v >= 0 ? copy_text(dst, "f64.inf") : copy_text(dst, "-f64.inf");
  }
  // Fixed notation with six decimals, exactly rounded from the binary
  // value with ties to even, as printf's "%.6f" rounds; the sign shows
  // whenever the value is negative (-0.0 and -1e-9 give -0.000000).
  if (std::fabs(v) >= 0x1p44) {
    const auto end =
        std::to_chars(dst, dst + f64_literal_capacity - 3, v, std::chars_format::fixed, 6).ptr;
    return copy_text(end, "f64");
  }
  // Below 2^44 the value is m * 2^-k with k >= 9, and m * 10^6 < 2^73:
  // the millionths round exactly in 128-bit integers, and fit in 64 bits.
  const auto bits = std::bit_cast<uint64_t>(v);
  const auto biased = static_cast<int>(bits >> 52 & 0x7ff);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int k = 1074;  // subnormals and zero
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    k = 1075 - biased;
  }
  uint64_t millionths = 0;  // k >= 75: below half a millionth
  if (k < 75) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * 1000000;
    millionths = static_cast<uint64_t>(scaled >> k);
    const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(millionths) << k);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
    if (rest > half || (rest == half && (millionths & 1) != 0)) {
      ++millionths;
    }
  }
  if (std::signbit(v)) {
    *dst++ = '-';
  }
  dst = std::to_chars(dst, dst + 20, millionths / 1000000).ptr;
  *dst++ = '.';
  auto decimals = static_cast<uint32_t>(millionths % 1000000);
  for (int i = 6; i > 0; --i) {
    dst[i - 1] = static_cast<char>('0' + decimals % 10);
    decimals /= 10;
  }
  return copy_text(dst + 6, "f64");
}

int read_str_i8(char *token, void *dst) {
  // The low 8 bits of the int.
  return scan_and_store<uint8_t, int>(token, "%i%n", "i8", dst);
}

int read_str_i16(char *token, void *dst) {
  return scan_and_store<int16_t, short>(token, "%hi%n", "i16", dst);
}

int read_str_i32(char *token, void *dst) {
  return scan_and_store<int32_t, int>(token, "%i%n", "i32", dst);
}

int read_str_i64(char *token, void *dst) {
  return scan_and_store<int64_t, long>(token, "%li%n", "i64", dst);
}

// The unsigned types but u64 use the signed conversion of their width, so
// they take hexadecimal, octal and a sign; the stored bits are the same.
int read_str_u8(char *token, void *dst) {
  // The low 8 bits of the int.
  return scan_and_store<uint8_t, int>(token, "%i%n", "u8", dst);
}

int read_str_u16(char *token, void *dst) {
  return scan_and_store<uint16_t, short>(token, "%hi%n", "u16", dst);
}

int read_str_u32(char *token, void *dst) {
  return scan_and_store<uint32_t, int>(token, "%i%n", "u32", dst);
}

int read_str_u64(char *token, void *dst) {
  return scan_and_store<uint64_t, unsigned long>(token, "%lu%n", "u64", dst);
}

int read_str_f32(char *token, void *dst) {
  remove_underscores(token);
  if (float_word<float, uint32_t>(token, "f32.nan", "f32.inf", "-f32.inf", 0x7fc00000u, 0x7f800000u,
                                  0xff800000u, dst)) {
    return 0;
  }
  return scan_and_store<float, float>(token, "%f%n", "f32", dst);
}

int read_str_f64(char *token, void *dst) {
  // The fast path first: it rejects any token with an underscore, so
  // there is nothing to remove from the tokens it takes.
  double v;
  if (read_plain_decimal(token, &v)) {
    std::memcpy(dst, &v, sizeof v);
    return 0;
  }
  if (remove_underscores(token) && read_plain_decimal(token, &v)) {
    std::memcpy(dst, &v, sizeof v);
    return 0;
  }
  if (float_word<double, uint64_t>(token, "f64.nan", "f64.inf", "-f64.inf", 0x7ff8000000000000u,
                                   0x7ff0000000000000u, 0xfff0000000000000u, dst)) {
    return 0;
  }
  return scan_and_store<double, double>(token, "%lf%n", "f64", dst);
}

// bool keeps its underscores: tr_ue is not a literal.
int read_str_bool(char *token, void *dst) {
  uint8_t v;
  if (std::strcmp(token, "true") == 0) {
    v = 1;
  } else if (std::strcmp(token, "false") == 0) {
    v = 0;
  } else {
    return 1;
  }
  std::memcpy(dst, &v, 1);
  return 0;
}

int write_str_i8(FILE *out, const void *value) {
  return std::fprintf(out, "%hhdi8", load<int8_t>(value));
}

int write_str_i16(FILE *out, const void *value) {
  return std::fprintf(out, "%hdi16", load<int16_t>(value));
}

int write_str_i32(FILE *out, const void *value) {
  return std::fprintf(out, "%di32", load<int32_t>(value));
}

int write_str_i64(FILE *out, const void *value) {
  return std::fprintf(out, "%lii64", static_cast<long>(load<int64_t>(value)));
}

int write_str_u8(FILE *out, const void *value) {
  return std::fprintf(out, "%hhuu8", load<uint8_t>(value));
}

int write_str_u16(FILE *out, const void *value) {
  return std::fprintf(out, "%huu16", load<uint16_t>(value));
}

int write_str_u32(FILE *out, const void *value) {
  return std::fprintf(out, "%uu32", load<uint32_t>(value));
}

int write_str_u64(FILE *out, const void *value) {
  return std::fprintf(out, "%luu64", static_cast<unsigned long>(load<uint64_t>(value)));
}

int write_str_f32(FILE *out, const void *value) {
  const float v = load<float>(value);
  if (std::isnan(v)) {
    return std::fprintf(out, "%s", "f32.nan");
  }
  if (std::fabs(v) > FLT_MAX) {
    return std::fprintf(out, "%s", v >= 0 ? "f32.inf" : "-f32.inf");
  }
  return std::fprintf(out, "%.6ff32", static_cast<double>(v));
}

// Returns the character count, or -1 when the stream fails, as fprintf does.
int write_str_f64(FILE *out, const void *value) {
  char text[f64_literal_capacity];
  const auto n = static_cast<size_t>(format_f64_literal(text, load<double>(value)) - text);
  return std::fwrite(text, 1, n, out) == n ? static_cast<int>(n) : -1;
}

int write_str_bool(FILE *out, const void *value) {
  return std::fprintf(out, "%s", load<uint8_t>(value) != 0 ? "true" : "false");
}

const primtype_info i8_info = {"  i8", "i8", 1, write_str_i8, read_str_i8};
const primtype_info i16_info = {" i16", "i16", 2, write_str_i16, read_str_i16};
const primtype_info i32_info = {" i32", "i32", 4, write_str_i32, read_str_i32};
const primtype_info i64_info = {" i64", "i64", 8, write_str_i64, read_str_i64};
const primtype_info u8_info = {"  u8", "u8", 1, write_str_u8, read_str_u8};
const primtype_info u16_info = {" u16", "u16", 2, write_str_u16, read_str_u16};
const primtype_info u32_info = {" u32", "u32", 4, write_str_u32, read_str_u32};
const primtype_info u64_info = {" u64", "u64", 8, write_str_u64, read_str_u64};
const primtype_info f32_info = {" f32", "f32", 4, write_str_f32, read_str_f32};
const primtype_info f64_info = {" f64", "f64", 8, write_str_f64, read_str_f64};
const primtype_info bool_info = {"bool", "bool", 1, write_str_bool, read_str_bool};

const primtype_info *const primtypes[12] = {&i8_info,  &i16_info, &i32_info,  &i64_info,
                                            &u8_info,  &u16_info, &u32_info,  &u64_info,
                                            &f32_info, &f64_info, &bool_info, nullptr};
