// Fuzz target of the scalar literal readers.  The first byte picks the
// type (table order); the rest, up to a NUL, is the token.
//
// Properties: no crash and no write past the destination or the token;
// the status is 0 or 1; a literal that reads is printed by the type's
// writer as text that reads back to the same bits (integers, bool) or, for
// floats, to the value of those six decimals, and printing that value
// again gives the same text.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "values/primtypes.h"

namespace {

// Reads a copy of `token` into exactly `size` bytes of fresh memory.
int read_exact(const primtype_info *type, const std::string &token, std::string *value) {
  char *copy = static_cast<char *>(std::malloc(token.size() + 1));
  std::memcpy(copy, token.c_str(), token.size() + 1);
  auto *dst = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(type->size)));
  std::memset(dst, 0xa5, static_cast<size_t>(type->size));
  const int status = type->read_str(copy, dst);
  value->assign(reinterpret_cast<const char *>(dst), static_cast<size_t>(type->size));
  std::free(dst);
  std::free(copy);
  return status;
}

bool is_float(const primtype_info *type) { return type == &f32_info || type == &f64_info; }

// The value the six-decimal text of a finite float stands for, computed
// with the C library's own conversions.
std::string decimal_value(const primtype_info *type, const std::string &value) {
  char text[512];
  std::string out(value.size(), '\0');
  if (type == &f64_info) {
    double v;
    std::memcpy(&v, value.data(), 8);
    std::snprintf(text, sizeof text, "%.6f", v);
    const double back = std::strtod(text, nullptr);
    std::memcpy(out.data(), &back, 8);
  } else {
    float v;
    std::memcpy(&v, value.data(), 4);
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(v));
    const float back = std::strtof(text, nullptr);
    std::memcpy(out.data(), &back, 4);
  }
  return out;
}

bool is_finite(const primtype_info *type, const std::string &value) {
  if (type == &f64_info) {
    double v;
    std::memcpy(&v, value.data(), 8);
    return std::isfinite(v);
  }
  float v;
  std::memcpy(&v, value.data(), 4);
  return std::isfinite(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size == 0) return 0;
  const primtype_info *type = primtypes[bytes[0] % 11];
  const std::string token(reinterpret_cast<const char *>(bytes + 1),
                          strnlen(reinterpret_cast<const char *>(bytes + 1), size - 1));

  std::string value;
  const int status = read_exact(type, token, &value);
  FUZZ_REQUIRE(status == 0 || status == 1);
  if (type == &bool_info) FUZZ_REQUIRE((status == 0) == (token == "true" || token == "false"));
  if (status != 0) return 0;
  if (type == &bool_info) FUZZ_REQUIRE(value[0] == (token == "true" ? 1 : 0));

  const std::string text = printed([&](FILE *out) { type->write_str(out, value.data()); });
  std::string again;
  FUZZ_REQUIRE(read_exact(type, text, &again) == 0);
  if (!is_float(type)) {
    FUZZ_REQUIRE(again == value);
    return 0;
  }
  if (is_finite(type, value)) {
    FUZZ_REQUIRE(again == decimal_value(type, value));
  } else {
    // The words: infinities keep their bits, every NaN becomes the quiet one.
    const std::string words[] = {"f64.nan", "f64.inf", "-f64.inf", "f32.nan", "f32.inf", "-f32.inf"};
    bool word = false;
    for (const std::string &w : words) word = word || text == w;
    FUZZ_REQUIRE(word);
    FUZZ_REQUIRE(!is_finite(type, again));
  }
  const std::string text_again = printed([&](FILE *out) { type->write_str(out, again.data()); });
  FUZZ_REQUIRE(text_again == text);
  return 0;
}
