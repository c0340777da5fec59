// Helpers shared by the tests, the fuzz targets and the benchmarks; no
// test framework needed.  The contexts come from the public interface, so
// whatever links the runtime (libzorvik.so or its object libraries)
// provides them; a target that makes no context needs no runtime.
#pragma once

#include <zorvik.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// A context with the memory log on (debug_switch non-zero) or off, the
// given twiddle source and thread count; null when it cannot be made.
// The configuration is released at once.
zorvik_context *make_context(int debug_switch = 0, int twiddles = ZORVIK_TWIDDLES_LIBM,
                             int threads = 1);

// The context's pending error text, taken and released; "(none)" when
// there is none.
std::string take_error(zorvik_context *ctx);

// count values drawn uniformly from [-bound, bound) by a 64-bit Mersenne
// twister seeded with seed: every mantissa bit in use, so that any change
// in the order of operations shows in a result.  The same arguments give
// the same values on every run.
std::vector<double> random_values(size_t count, uint64_t seed, double bound = 1.0);

// Bit-for-bit equality of n doubles (NaN payloads and signed zeros
// included).
bool same_bits(const double *a, const double *b, size_t n);

// A read stream over its own copy of some bytes (NULs included), for
// driving the readers in-process.  A stream that cannot be opened ends the
// process: nothing can be tested without it.
class memory_input {
 public:
  explicit memory_input(std::string bytes);
  memory_input(const uint8_t *data, size_t size)
      : memory_input(std::string(reinterpret_cast<const char *>(data), size)) {}
  ~memory_input();
  memory_input(const memory_input &) = delete;
  memory_input &operator=(const memory_input &) = delete;

  FILE *get() const { return file_; }
  // Bytes consumed so far.
  long position() const { return std::ftell(file_); }
  // Everything the reader left in the stream (read to its end).
  std::string rest() const;

 private:
  std::string bytes_;
  FILE *file_ = nullptr;
};

// What `write` prints on a stream, byte for byte.
std::string captured(const std::function<void(FILE *)> &write);
