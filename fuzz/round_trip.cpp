// Fuzz target of the writers against the readers.  The first byte picks
// the element type (table order), the second the rank (1 to 4), the next
// rank bytes the dimensions (0 to 5 each); the remaining bytes, repeated
// as needed, are the elements' in-memory bits.
//
// Properties: the text writer prints exactly the plain printf form of
// every element, with ", " between items and the empty form for an array
// without elements; the binary writer's output reads back with the same shape
// and bits, and nothing of it is left unread; the text writer's output
// reads back with the same shape (an empty array keeps only its inner
// dimensions) and each element with its exact bits (integers, bool as 0
// or 1) or as the value of its six printed decimals (floats), unless a
// literal is too long for a token, and then the read fails.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reference.h"
#include "values/binary.h"
#include "values/text_array.h"
#include "values/tokens.h"

namespace {

// What the text reader gives back for one element written as text, in
// the element's size; false when its literal does not fit in a token.
bool text_image(const primtype_info *type, const unsigned char *element, std::string *out) {
  const size_t size = static_cast<size_t>(type->size);
  out->assign(reinterpret_cast<const char *>(element), size);
  char text[512];
  if (type == &f64_info) {
    double v;
    std::memcpy(&v, element, 8);
    if (std::isnan(v)) {
      v = std::bit_cast<double>(uint64_t{0x7ff8000000000000});
    } else if (std::isfinite(v)) {
      // "%.6f" and the "f64" suffix make up the literal.
      if (std::snprintf(text, sizeof text, "%.6f", v) + 3 >= token_capacity) return false;
      v = std::strtod(text, nullptr);
    }
    std::memcpy(out->data(), &v, 8);
  } else if (type == &f32_info) {
    float v;
    std::memcpy(&v, element, 4);
    if (std::isnan(v)) {
      v = std::bit_cast<float>(uint32_t{0x7fc00000});
    } else if (std::isfinite(v)) {
      std::snprintf(text, sizeof text, "%.6f", static_cast<double>(v));
      v = std::strtof(text, nullptr);
    }
    std::memcpy(out->data(), &v, 4);
  } else if (type == &bool_info) {
    (*out)[0] = element[0] != 0 ? 1 : 0;
  }
  return true;
}

void check_binary(const primtype_info *type, int rank, const int64_t *shape,
                  const std::vector<unsigned char> &elements) {
  const std::string bytes = captured([&](FILE *out) {
    write_bin_array(out, type, elements.data(), shape, static_cast<int8_t>(rank));
  });
  FUZZ_REQUIRE(bytes.size() == 7 + 8 * static_cast<size_t>(rank) + elements.size());
  memory_input in(bytes);
  FUZZ_REQUIRE(std::getc(in.get()) == 'b');
  void *data = nullptr;
  int64_t back[4] = {};
  std::string error;
  FUZZ_REQUIRE(read_bin_array(in.get(), type, rank, &data, back, &error) == read_ok);
  FUZZ_REQUIRE(std::memcmp(back, shape, sizeof(int64_t) * rank) == 0);
  FUZZ_REQUIRE(elements.empty() || std::memcmp(data, elements.data(), elements.size()) == 0);
  FUZZ_REQUIRE(std::getc(in.get()) == EOF);
  std::free(data);
}

void check_text(const primtype_info *type, int rank, const int64_t *shape,
                const std::vector<unsigned char> &elements) {
  const std::string text = captured([&](FILE *out) {
    write_str_array(out, type, elements.data(), shape, static_cast<int8_t>(rank));
  });
  FUZZ_REQUIRE(text == reference::write_array(type, elements.data(), shape, rank));
  const size_t size = static_cast<size_t>(type->size);
  std::string expected;
  bool fits = true;
  for (size_t at = 0; at < elements.size(); at += size) {
    std::string image;
    fits = text_image(type, elements.data() + at, &image) && fits;
    expected += image;
  }
  memory_input in(text);
  void *data = nullptr;
  int64_t back[4] = {};
  std::string error;
  const int status = read_str_array(in.get(), type, rank, &data, back, &error);
  if (!fits) {
    FUZZ_REQUIRE(status == read_malformed);
    return;
  }
  FUZZ_REQUIRE(status == read_ok);
  if (elements.empty()) {
    // The empty form cannot show the first dimension.
    FUZZ_REQUIRE(back[0] == 0);
    FUZZ_REQUIRE(std::memcmp(back + 1, shape + 1, sizeof(int64_t) * (rank - 1)) == 0);
  } else {
    FUZZ_REQUIRE(std::memcmp(back, shape, sizeof(int64_t) * rank) == 0);
    FUZZ_REQUIRE(std::memcmp(data, expected.data(), expected.size()) == 0);
  }
  FUZZ_REQUIRE(std::getc(in.get()) == EOF);
  std::free(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size < 2) return 0;
  const primtype_info *type = primtypes[bytes[0] % 11];
  const int rank = bytes[1] % 4 + 1;
  if (size < 2 + static_cast<size_t>(rank)) return 0;
  int64_t shape[4] = {};
  size_t count = 1;
  for (int i = 0; i < rank; ++i) {
    shape[i] = bytes[2 + i] % 6;
    count *= static_cast<size_t>(shape[i]);
  }
  const uint8_t *bits = bytes + 2 + rank;
  const size_t nbits = size - 2 - static_cast<size_t>(rank);
  std::vector<unsigned char> elements(count * static_cast<size_t>(type->size));
  for (size_t i = 0; i < elements.size(); ++i) elements[i] = nbits == 0 ? 0 : bits[i % nbits];

  check_binary(type, rank, shape, elements);
  check_text(type, rank, shape, elements);
  return 0;
}
