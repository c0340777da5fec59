// Fuzz target of the binary value reader.  The first byte picks the
// expected element type (low nibble, table order) and rank (1 to 4, from
// the high nibble); the rest is the stream after the "b" marker.
//
// The reader's answer is compared with a model of the format worked out
// from the bytes alone: the exact message of the first field that fails,
// or, on success, the elements as the very bytes of the input (so their
// count is the product of the shape) and nothing read past them.
#include "values/binary.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

[[gnu::format(printf, 1, 2)]] std::string message(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::string("binary-input: ") + text;
}

struct expectation {
  bool ok = false;
  std::string error;        // when !ok
  std::string alternative;  // a second acceptable error (short input or refused memory)
  size_t header = 0;        // when ok: where the elements start
  int64_t shape[4] = {};
  int64_t bytes = 0;
};

int64_t little_endian_i64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return static_cast<int64_t>(v);
}

expectation model(const uint8_t *s, size_t len, const primtype_info *type, int rank) {
  expectation e;
  if (len < 1) {
    e.error = message("could not read version.\n");
    return e;
  }
  if (static_cast<int8_t>(s[0]) != 2) {
    e.error = message("File uses version %d, but I only understand version %d.\n",
                      static_cast<int8_t>(s[0]), 2);
    return e;
  }
  if (len < 2) {
    e.error = message("Couldn't get dims.\n");
    return e;
  }
  if (static_cast<int8_t>(s[1]) != rank) {
    e.error = message("Expected %d dimensions, but got array with %d dimensions.\n", rank,
                      static_cast<int8_t>(s[1]));
    return e;
  }
  if (len < 6) {
    e.error = message("Couldn't read element type.\n");
    return e;
  }
  const primtype_info *found = nullptr;
  for (int t = 0; t < 11 && found == nullptr; ++t)
    if (std::memcmp(primtypes[t]->binary_name, s + 2, 4) == 0) found = primtypes[t];
  if (found == nullptr) {
    const std::string name(reinterpret_cast<const char *>(s + 2), 4);
    e.error = message("Did not recognize the type '%s'.\n", name.c_str());  // up to a NUL
    return e;
  }
  if (found != type) {
    e.error = message(
        "Expected %dD-array with element type '%s' but got %dD-array with element type '%s'.\n",
        rank, type->type_name, rank, found->type_name);
    return e;
  }
  for (int i = 0; i < rank; ++i) {
    if (len < 6 + 8 * static_cast<size_t>(i + 1)) {
      e.error = message("Couldn't read size for dimension %d of array.\n", i);
      return e;
    }
    e.shape[i] = little_endian_i64(s + 6 + 8 * i);
  }
  e.header = 6 + 8 * static_cast<size_t>(rank);
  // The true product, in 128 bits.  A magnitude past 2^63 never comes back
  // into range (every factor is 0 or at least 1 in magnitude), so it is
  // held at 2^63 + 1 to keep the arithmetic in range.
  constexpr __int128 beyond = (static_cast<__int128>(1) << 63) + 1;
  __int128 n = 1;
  for (int i = 0; i < rank; ++i) {
    n *= e.shape[i];
    if (n > beyond) n = beyond;
    if (n < -beyond) n = -beyond;
  }
  const __int128 bytes = n * type->size;
  if (n > INT64_MAX || n < INT64_MIN || bytes > INT64_MAX || bytes < INT64_MIN) {
    e.error = message("Array dimensions overflow the size of a signed 64-bit integer.\n");
    return e;
  }
  e.bytes = static_cast<int64_t>(bytes);
  if (e.bytes < 0) {
    e.error = message("Failed to allocate array of size %" PRId64 ".\n", e.bytes);
    return e;
  }
  const size_t available = len - e.header;
  if (static_cast<uint64_t>(e.bytes) > available) {
    // Whether the memory for a count too big for the input is granted is
    // the allocator's business; either way the reader must say so.
    e.error = message("tried to read %" PRId64 " elements of an array, but only got %" PRId64
                      " elements.\n",
                      static_cast<int64_t>(n), static_cast<int64_t>(available / type->size));
    e.alternative = message("Failed to allocate array of size %" PRId64 ".\n", e.bytes);
    return e;
  }
  e.ok = true;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size == 0) return 0;
  const primtype_info *type = primtypes[(bytes[0] & 0x0f) % 11];
  const int rank = (bytes[0] >> 4) % 4 + 1;
  const uint8_t *stream = bytes + 1;
  const size_t len = size - 1;
  memory_input in(stream, len);

  void *data = reinterpret_cast<void *>(1);  // must come back null on failure
  int64_t shape[4] = {};
  std::string error;
  const int status = read_bin_array(in.get(), type, rank, &data, shape, &error);
  const expectation want = model(stream, len, type, rank);
  if (want.ok) {
    FUZZ_REQUIRE(status == read_ok);
    FUZZ_REQUIRE(std::memcmp(shape, want.shape, sizeof(int64_t) * rank) == 0);
    FUZZ_REQUIRE(data != nullptr);
    FUZZ_REQUIRE(std::memcmp(data, stream + want.header, static_cast<size_t>(want.bytes)) == 0);
    FUZZ_REQUIRE(in.position() == static_cast<long>(want.header) + want.bytes);
  } else {
    FUZZ_REQUIRE(data == nullptr);
    // Only the heap's refusal of the element buffer is read_no_memory.
    if (!want.alternative.empty() && error == want.alternative) {
      FUZZ_REQUIRE(status == read_no_memory);
    } else {
      FUZZ_REQUIRE(error == want.error);
      FUZZ_REQUIRE(status == read_malformed);
    }
  }
  std::free(data);
  return 0;
}
