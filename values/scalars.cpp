// Scalar literals of the eleven primitive types and the type table.
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "values/f64_text.h"
#include "values/primtypes.h"

// The "%li" and "%lu" conversions fill long and unsigned long, which must
// be the 64-bit types.
static_assert(sizeof(long) == 8 && sizeof(unsigned long) == 8, "needs an LP64 platform");

namespace {

// Closes up the token over its underscores: 1_000 becomes 1000.
void remove_underscores(char *token) {
  char *out = std::strchr(token, '_');
  if (out == nullptr) {
    return;
  }
  for (const char *p = out; *p != '\0'; ++p) {
    if (*p != '_') {
      *out++ = *p;
    }
  }
  *out = '\0';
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

// The fast path of the f64 reader, for the plain decimal form
//   [-] digits [. digits] [(e|E) [+|-] digits]   then nothing or "f64"
// with at least one mantissa digit (".5" and "1." count) and at most four
// exponent digits.  On such a token sscanf("%lf%n") consumes exactly the
// number, so the suffix rule sees the same rest, and both strtod and
// from_chars round correctly, so the value is the same.  Returns false for
// everything else, which then goes to sscanf: a leading "+", hexadecimal,
// the C library's inf and nan words, the partial forms that scanf takes in
// its own way ("1e", "1e+f64", "1ef64"), and every result that makes strtod
// set ERANGE (overflow, underflow, subnormals, and a margin around both
// ends).  errno matters: a later bad token shows it in the message.
bool read_plain_decimal(const char *token, double *value) {
  const char *p = token;
  if (*p == '-') {
    ++p;
  }
  bool nonzero = false;  // a non-zero mantissa digit: the value is not 0
  const char *digits = p;
  for (; is_digit(*p); ++p) {
    nonzero |= *p != '0';
  }
  bool mantissa = p != digits;
  if (*p == '.') {
    digits = ++p;
    for (; is_digit(*p); ++p) {
      nonzero |= *p != '0';
    }
    mantissa |= p != digits;
  }
  if (!mantissa) {
    return false;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') {
      ++p;
    }
    digits = p;
    while (is_digit(*p)) {
      ++p;
    }
    if (p == digits || p - digits > 4) {
      return false;
    }
  }
  const char *end = p;
  if (*p != '\0' && std::strcmp(p, "f64") != 0) {
    return false;
  }
  double v;
  const auto [ptr, ec] = std::from_chars(token, end, v);
  if (ec != std::errc() || ptr != end) {
    return false;
  }
  // Where strtod may round into or out of the normal range (and set
  // ERANGE), let it decide.  A zero mantissa gives an exact zero, never
  // ERANGE, whatever the exponent.
  const double magnitude = std::fabs(v);
  if (nonzero && !(magnitude >= 0x1p-1021 && magnitude < 0x1p1023)) {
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
  // value with ties to even: the same digits as printf's "%.6f".
  const auto end =
      std::to_chars(dst, dst + f64_literal_capacity - 3, v, std::chars_format::fixed, 6).ptr;
  return copy_text(end, "f64");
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
  if (float_word<float, uint32_t>(token, "f32.nan", "f32.inf", "-f32.inf", 0x7fc00000u,
                                  0x7f800000u, 0xff800000u, dst)) {
    return 0;
  }
  return scan_and_store<float, float>(token, "%f%n", "f32", dst);
}

int read_str_f64(char *token, void *dst) {
  remove_underscores(token);
  double v;
  if (read_plain_decimal(token, &v)) {
    std::memcpy(dst, &v, sizeof v);
    return 0;
  }
  if (float_word<double, uint64_t>(token, "f64.nan", "f64.inf", "-f64.inf",
                                   0x7ff8000000000000u, 0x7ff0000000000000u,
                                   0xfff0000000000000u, dst)) {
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

const primtype_info *const primtypes[12] = {&i8_info,  &i16_info, &i32_info, &i64_info,
                                            &u8_info,  &u16_info, &u32_info, &u64_info,
                                            &f32_info, &f64_info, &bool_info, nullptr};
