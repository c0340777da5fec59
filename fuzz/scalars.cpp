// Fuzz target of the scalar literal readers and writers.  The first byte
// picks the type (table order); the rest, up to a NUL and at most the 99
// characters of a token, is the token.
//
// Properties: no crash and no write past the destination or the token;
// each reader agrees with the plain C library conversion of its type
// (fast paths included) in status, stored bits and errno, which the
// command line's message shows; a literal that reads is printed by the
// writer exactly as the plain printf form, and that text reads back.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "reference.h"
#include "values/primtypes.h"
#include "values/tokens.h"

namespace {

struct reading {
  int status;
  int error_number;
  std::string value;  // the destination's bytes, only on success
};

// Reads a copy of `token` into exactly `size` bytes of fresh memory.
reading read_exact(const primtype_info *type, const std::string &token) {
  char *copy = static_cast<char *>(std::malloc(token.size() + 1));
  std::memcpy(copy, token.c_str(), token.size() + 1);
  auto *dst = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(type->size)));
  errno = 0;
  reading r{type->read_str(copy, dst), errno, {}};
  if (r.status == 0)
    r.value.assign(reinterpret_cast<const char *>(dst), static_cast<size_t>(type->size));
  std::free(dst);
  std::free(copy);
  return r;
}

reading read_plain(const primtype_info *type, const std::string &token) {
  errno = 0;
  reading r{};
  r.status = reference::read(type, token, &r.value);
  r.error_number = errno;
  if (r.status != 0) r.value.clear();
  return r;
}

void check_agreement(const primtype_info *type, const std::string &token) {
  const reading got = read_exact(type, token);
  const reading want = read_plain(type, token);
  FUZZ_REQUIRE(got.status == 0 || got.status == 1);
  FUZZ_REQUIRE(got.status == want.status);
  FUZZ_REQUIRE(got.value == want.value);
  FUZZ_REQUIRE(got.error_number == want.error_number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size == 0) return 0;
  const primtype_info *type = primtypes[bytes[0] % 11];
  const std::string token(reinterpret_cast<const char *>(bytes + 1),
                          strnlen(reinterpret_cast<const char *>(bytes + 1),
                                  std::min<size_t>(size - 1, token_capacity - 1)));
  check_agreement(type, token);

  const reading r = read_exact(type, token);
  if (r.status != 0) return 0;
  const auto *value = reinterpret_cast<const unsigned char *>(r.value.data());
  int written = 0;
  const std::string text = captured([&](FILE *out) { written = type->write_str(out, value); });
  FUZZ_REQUIRE(text == reference::write(type, value));
  FUZZ_REQUIRE(written == static_cast<int>(text.size()));
  FUZZ_REQUIRE(read_exact(type, text).status == 0);
  check_agreement(type, text);
  return 0;
}
