// The scalar literals done the plain way, straight from the C library's
// conversions, for the fuzz targets to hold the real readers and writers
// (with their fast paths) against.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "values/primtypes.h"

namespace reference {

// Converts `token` with `conv` (ending in "%n") and accepts nothing or
// exactly `suffix` after the consumed characters.
template <typename Converted, typename Stored>
int scan(const std::string &token, const char *conv, const char *suffix, std::string *value) {
  Converted v{};
  // "%n" stores how many characters were consumed but does not add to sscanf's result, so 1 means
  // the value was converted.
  int used = 0;
  if (std::sscanf(token.c_str(), conv, &v, &used) != 1) return 1;
  // For "12i32" the conversion consumes 2 characters and leaves "i32", which must equal the suffix
  // in full; "12i3" or "12 i32" is refused.
  const std::string rest = token.substr(static_cast<size_t>(used));
  if (!rest.empty() && rest != suffix) return 1;
  // The cast narrows without a range check: "300u8" converts to the int 300 and is stored as 44,
  // so an oversized literal still reads as a success.
  const Stored stored = static_cast<Stored>(v);
  value->resize(sizeof stored);
  std::memcpy(value->data(), &stored, sizeof stored);
  return 0;
}

template <typename Bits>
std::string bits_of(Bits b) {
  return std::string(reinterpret_cast<const char *>(&b), sizeof b);
}

// What a literal reads as: 0 with the value's bytes, or 1.
inline int read(const primtype_info *type, std::string token, std::string *value) {
  if (type == &bool_info) {
    if (token != "true" && token != "false") return 1;
    *value = std::string(1, token == "true" ? '\1' : '\0');
    return 0;
  }
  // Underscores go wherever they stand, even inside a suffix, and before the special names are
  // compared. Bool literals were matched above with theirs still in place.
  std::erase(token, '_');
  if (type == &f64_info || type == &f32_info) {
    const bool f64 = type == &f64_info;
    const std::string name = f64 ? "f64" : "f32";
    // The special values have to match whole, and only the infinity has a negative form. Their
    // bits are spelled out, so a NaN always reads as the same pattern.
    if (token == name + ".nan") {
      *value = f64 ? bits_of(uint64_t{0x7ff8000000000000}) : bits_of(uint32_t{0x7fc00000});
      return 0;
    }
    if (token == name + ".inf") {
      *value = f64 ? bits_of(uint64_t{0x7ff0000000000000}) : bits_of(uint32_t{0x7f800000});
      return 0;
    }
    if (token == "-" + name + ".inf") {
      *value = f64 ? bits_of(uint64_t{0xfff0000000000000}) : bits_of(uint32_t{0xff800000});
      return 0;
    }
    // Each width has its own conversion, so an f32 literal is rounded once, straight to float, and
    // not first to double.
    return f64 ? scan<double, double>(token, "%lf%n", "f64", value)
               : scan<float, float>(token, "%f%n", "f32", value);
  }
  // "%i" takes the base from the prefix: "0x10i8" reads as 16 and "010i8" as 8. Storing through
  // uint8_t keeps the same byte an int8_t would have, 0xff for -1.
  if (type == &i8_info) return scan<int, uint8_t>(token, "%i%n", "i8", value);
  if (type == &u8_info) return scan<int, uint8_t>(token, "%i%n", "u8", value);
  if (type == &i16_info) return scan<short, int16_t>(token, "%hi%n", "i16", value);
  if (type == &u16_info) return scan<short, uint16_t>(token, "%hi%n", "u16", value);
  if (type == &i32_info) return scan<int, int32_t>(token, "%i%n", "i32", value);
  if (type == &u32_info) return scan<int, uint32_t>(token, "%i%n", "u32", value);
  if (type == &i64_info) return scan<long, int64_t>(token, "%li%n", "i64", value);
  // "%lu" is decimal only, unlike "%i" above: for "0x10u64" it consumes just the "0", and the
  // rest, "x10u64", is not the suffix, so the literal is refused.
  return scan<unsigned long, uint64_t>(token, "%lu%n", "u64", value);
}

// Copying the bytes avoids any demand on the alignment of `p`, which may point anywhere into a
// byte buffer.
template <typename T>
T load(const unsigned char *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The literal a value prints as.
inline std::string write(const primtype_info *type, const unsigned char *p) {
  // The longest text is the largest negative double under "%.6f": a sign, 309 digits, the point
  // and 6 decimals, 317 characters.
  char text[512];
  if (type == &bool_info) return p[0] != 0 ? "true" : "false";
  if (type == &f64_info || type == &f32_info) {
    const bool f64 = type == &f64_info;
    // Widening a float to double is exact, so the decimals printed are those of the float itself.
    const double v = f64 ? load<double>(p) : static_cast<double>(load<float>(p));
    const std::string name = f64 ? "f64" : "f32";
    // The sign and payload of a NaN are dropped here, so its bits do not survive printing.
    if (std::isnan(v)) return name + ".nan";
    if (std::isinf(v)) return v >= 0 ? name + ".inf" : "-" + name + ".inf";
    std::snprintf(text, sizeof text, "%.6f", v);
    return text + name;
  }
  if (type == &i8_info) std::snprintf(text, sizeof text, "%hhdi8", load<int8_t>(p));
  if (type == &u8_info) std::snprintf(text, sizeof text, "%hhuu8", load<uint8_t>(p));
  if (type == &i16_info) std::snprintf(text, sizeof text, "%hdi16", load<int16_t>(p));
  if (type == &u16_info) std::snprintf(text, sizeof text, "%huu16", load<uint16_t>(p));
  if (type == &i32_info) std::snprintf(text, sizeof text, "%di32", load<int32_t>(p));
  if (type == &u32_info) std::snprintf(text, sizeof text, "%uu32", load<uint32_t>(p));
  if (type == &i64_info)
    std::snprintf(text, sizeof text, "%lii64", static_cast<long>(load<int64_t>(p)));
  if (type == &u64_info)
    std::snprintf(text, sizeof text, "%luu64", static_cast<unsigned long>(load<uint64_t>(p)));
  return text;
}

// The text form of an array of rank >= 1.
inline std::string write_array(const primtype_info *type, const unsigned char *data,
                               const int64_t *shape, int rank) {
  int64_t count = 1;
  for (int i = 0; i < rank; ++i) count *= shape[i];
  // One zero dimension anywhere empties the whole array. The first dimension is left out of the
  // text: shape {0, 4} gives "empty([4]" and then the type name.
  if (count == 0) {
    std::string text = "empty(";
    for (int i = 1; i < rank; ++i) {
      text += '[';
      text += std::to_string(shape[i]);
      text += ']';
    }
    return text + type->type_name + ")";
  }
  // The count is not zero here, so neither is shape[0]. For shape {2, 3} the count is 6 and a
  // slice 3 elements, so row 1 starts at element 3.
  const int64_t slice = count / shape[0];
  std::string text = "[";
  for (int64_t i = 0; i < shape[0]; ++i) {
    if (i > 0) text += ", ";
    const unsigned char *item = data + i * slice * type->size;
    // The recursion drops the leading dimension until one is left. No inner dimension is zero at
    // this point, so the inner calls never produce the empty form.
    text += rank == 1 ? write(type, item) : write_array(type, item, shape + 1, rank - 1);
  }
  return text + "]";
}

}  // namespace reference
