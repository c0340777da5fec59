// Fuzz target of the text array reader.  The first byte picks the element
// type (low nibble, table order) and the rank (1 to 4, from the high
// nibble); the rest is the input stream.
//
// Properties: no crash, no sanitizer report, no leak; a failure keeps
// nothing; a success stops right after the value's last token, every
// token of it fits in the tokenizer's buffer, and its buffer holds exactly
// the value's elements, one per element token of the consumed text, in
// order, so their count is the product of the shape.
#include "values/text_array.h"

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "values/tokens.h"

namespace {

bool is(const char *token, const char *text) { return std::strcmp(token, text) == 0; }

// Re-reads the consumed text token by token and checks it against the
// reader's result.
void check_success(const uint8_t *bytes, long consumed, const primtype_info *type, int rank,
                   const unsigned char *data, const int64_t *shape) {
  memory_input again(bytes, static_cast<size_t>(consumed));
  char tok[token_capacity];
  FUZZ_REQUIRE(next_token(again.get(), tok));
  if (is(tok, "empty")) {
    // Every token of the empty form fits too.
    while (tok[0] != '\0') FUZZ_REQUIRE(next_token(again.get(), tok));
    FUZZ_REQUIRE(data == nullptr);
    FUZZ_REQUIRE(shape[0] == 0);
    return;
  }
  int64_t product = 1;
  for (int i = 0; i < rank; ++i) {
    FUZZ_REQUIRE(shape[i] >= 0);
    FUZZ_REQUIRE(!__builtin_mul_overflow(product, shape[i], &product));
  }
  // Every token that is no bracket and no comma is an element, and each
  // must be in the buffer, in order, with the bits the type's reader gives.
  std::string last = tok;
  int64_t elements = 0;
  std::string value(static_cast<size_t>(type->size), '\0');
  for (bool whole = true; tok[0] != '\0'; whole = next_token(again.get(), tok)) {
    FUZZ_REQUIRE(whole);
    last = tok;
    if (is(tok, "[") || is(tok, "]") || is(tok, ",")) continue;
    FUZZ_REQUIRE(elements < product);
    FUZZ_REQUIRE(type->read_str(tok, value.data()) == 0);
    FUZZ_REQUIRE(std::memcmp(value.data(), data + elements * type->size, value.size()) == 0);
    ++elements;
  }
  FUZZ_REQUIRE(elements == product);
  // Nothing after the closing bracket was read.
  FUZZ_REQUIRE(last == "]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size == 0) return 0;
  const primtype_info *type = primtypes[(bytes[0] & 0x0f) % 11];
  const int rank = (bytes[0] >> 4) % 4 + 1;
  memory_input in(bytes + 1, size - 1);

  void *data = reinterpret_cast<void *>(1);  // must come back null on failure
  int64_t shape[4] = {-7, -7, -7, -7};
  std::string error;
  const int status = read_str_array(in.get(), type, rank, &data, shape, &error);
  if (status == read_ok) {
    FUZZ_REQUIRE(error.empty());
    check_success(bytes + 1, in.position(), type, rank, static_cast<unsigned char *>(data), shape);
  } else {
    FUZZ_REQUIRE(status == read_malformed || status == read_no_memory);
    FUZZ_REQUIRE(data == nullptr);
    // Every failure explains itself in one message ending in a newline.
    FUZZ_REQUIRE(!error.empty() && error.back() == '\n');
    if (status == read_malformed)
      FUZZ_REQUIRE(error.rfind("Cannot read input #0 of type []", 0) == 0);
  }
  std::free(data);
  return 0;
}
