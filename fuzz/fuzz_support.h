// Shared pieces of the fuzz targets: input streams over the fuzzer's
// bytes and the check that turns a broken property into a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The readers must report refused allocations like the C library does, so
// the sanitizers return null instead of ending the run.  The cap keeps a
// header that asks for gigabytes from costing real memory; a request above
// it is an allocation failure for the reader to report.  Each executable
// has one target, so this is defined once; default visibility lets a
// shared sanitizer runtime find it.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

// A property of the readers failed: say which and crash, so the fuzzer
// keeps the input and the replay test fails.
#define FUZZ_REQUIRE(cond)                                                             \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// A read stream over its own copy of some bytes (NULs included).
class byte_stream {
 public:
  byte_stream(const uint8_t *data, size_t size) : bytes_(data, data + size) {
    // fmemopen needs a buffer even for no bytes.
    bytes_.push_back(0);
    file_ = fmemopen(bytes_.data(), size, "r");
    FUZZ_REQUIRE(file_ != nullptr);
  }
  explicit byte_stream(const std::string &s)
      : byte_stream(reinterpret_cast<const uint8_t *>(s.data()), s.size()) {}
  ~byte_stream() { std::fclose(file_); }
  byte_stream(const byte_stream &) = delete;
  byte_stream &operator=(const byte_stream &) = delete;

  FILE *get() const { return file_; }
  long position() const { return std::ftell(file_); }

 private:
  std::vector<uint8_t> bytes_;
  FILE *file_ = nullptr;
};

// Everything `write` prints on a stream.
template <typename Write>
std::string printed(Write write) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  FUZZ_REQUIRE(out != nullptr);
  write(out);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}
