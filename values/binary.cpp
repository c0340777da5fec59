// The binary value format: "b", version 2, rank, type name, dimensions,
// raw little-endian elements.
#include "values/binary.h"

#include <sys/mman.h>
#include <sys/types.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checked_output.h"

namespace {

constexpr int binary_version = 2;
constexpr bool host_is_little = std::endian::native == std::endian::little;
static_assert(host_is_little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// Sets the message of a malformed value; see read_bin_array for the one
// refusal that is read_no_memory.
[[gnu::format(printf, 2, 3)]] read_status fail(std::string *error, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *error = "binary-input: ";
  *error += text;
  return read_malformed;
}

int64_t decode_i64(const unsigned char b[8]) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = v << 8 | b[i];
  }
  return static_cast<int64_t>(v);
}

void encode_i64(int64_t value, unsigned char b[8]) {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

// Turns n elements of `size` bytes between little-endian and host order;
// used on big-endian hosts only.
[[maybe_unused]] void swap_elements(unsigned char *data, int64_t n, int32_t size) {
  for (int64_t i = 0; i < n; ++i) {
    unsigned char *e = data + i * size;
    for (int32_t a = 0, b = size - 1; a < b; ++a, --b) {
      const unsigned char t = e[a];
      e[a] = e[b];
      e[b] = t;
    }
  }
}

// The byte count of an array of this shape, as the true product: a zero
// dimension makes it 0 even where the other dimensions would overflow.
// Returns false when the count does not fit in int64.
bool byte_count(const int64_t *shape, int rank, int32_t size, int64_t *n, int64_t *bytes) {
  for (int i = 0; i < rank; ++i) {
    if (shape[i] == 0) {
      *n = 0;
      *bytes = 0;
      return true;
    }
  }
  // The partial products are exact in 128 bits.  Every factor is at least
  // 1 in magnitude, so a product past 2^63 in magnitude stays out of range
  // and is held just beyond it; one of exactly 2^63 may still end at
  // INT64_MIN, as (2^62, 2, -1) does.
  constexpr __int128 limit = static_cast<__int128>(1) << 63;
  __int128 p = 1;
  for (int i = 0; i < rank; ++i) {
    p *= shape[i];
    if (p > limit) {
      p = limit + 1;
    } else if (p < -limit) {
      p = -limit - 1;
    }
  }
  if (p > INT64_MAX || p < INT64_MIN) {
    return false;
  }
  *n = static_cast<int64_t>(p);
  return !__builtin_mul_overflow(*n, static_cast<int64_t>(size), bytes);
}

// Memory for the elements, released with free().  Large buffers are
// 2 MiB-aligned and marked for transparent huge pages where the kernel
// offers them: touching 4 KiB pages for the first time costs about as much
// as reading the data.
void *take_elements(size_t bytes) {
  constexpr size_t huge_page = size_t{2} << 20;
  if (bytes < 2 * huge_page) return std::malloc(bytes > 0 ? bytes : 1);
  void *data = nullptr;
  if (posix_memalign(&data, huge_page, bytes) != 0) return nullptr;
  madvise(data, bytes & ~(huge_page - 1), MADV_HUGEPAGE);  // only a hint
  return data;
}

// A large fwrite goes straight to the file: the kernel copies from the
// caller's memory into the file's pages.  On some CPUs such a copy runs
// about 9x slower when each destination byte sits 1 to 31 bytes past its
// source modulo the page size, and the 31-byte header puts the elements
// of a buffer fresh from malloc (16 bytes into a page) exactly there.  For
// a file, whose position is known, a block in that zone goes through a
// staging buffer half a page away from both: the two copies then both run
// at memory speed.  Pipes, terminals and memory streams get the one direct
// write.  Either way the same bytes arrive in the same order.
void write_block(checked_output &out, const void *data, size_t bytes) {
  constexpr uint64_t page = 4096;
  constexpr uint64_t slow_zone = 64;         // 1 to 31 measured; a margin
  constexpr size_t chunk = size_t{1} << 18;  // a whole number of pages
  const int saved_errno = errno;             // ftello fails on pipes: no trace
  const off_t at = fileno(out.stream()) >= 0 ? ftello(out.stream()) : -1;
  errno = saved_errno;
  const uint64_t misfit = (static_cast<uint64_t>(at) - reinterpret_cast<uintptr_t>(data)) % page;
  void *block = at < 0 || bytes < 2 * chunk || misfit == 0 || misfit >= slow_zone
                    ? nullptr
                    : std::malloc(chunk + page);
  if (block == nullptr) {
    out.write(data, bytes);
    return;
  }
  // The staging buffer lies half a page before the file position modulo
  // the page size, and stays so: every chunk but the last is whole pages.
  auto *stage = static_cast<unsigned char *>(block) +
                (static_cast<uint64_t>(at) - page / 2 - reinterpret_cast<uintptr_t>(block)) % page;
  const auto *src = static_cast<const unsigned char *>(data);
  for (size_t done = 0; done < bytes && out.ok();) {
    const size_t k = bytes - done < chunk ? bytes - done : chunk;
    std::memcpy(stage, src + done, k);
    out.write(stage, k);
    done += k;
  }
  std::free(block);
}

}  // namespace

read_status read_bin_header(FILE *in, const primtype_info *type, int8_t rank, int64_t *shape,
                            int64_t *count, int64_t *bytes, std::string *error) {
  const int version = getc_unlocked(in);
  if (version == EOF) {
    return fail(error, "could not read version.\n");
  }
  if (static_cast<int8_t>(version) != binary_version) {
    return fail(error, "File uses version %i, but I only understand version %i.\n",
                static_cast<int8_t>(version), binary_version);
  }
  const int got_rank = getc_unlocked(in);
  if (got_rank == EOF) {
    return fail(error, "Couldn't get dims.\n");
  }
  if (static_cast<int8_t>(got_rank) != rank) {
    return fail(error, "Expected %i dimensions, but got array with %i dimensions.\n", rank,
                static_cast<int8_t>(got_rank));
  }
  char name[5] = {};
  if (std::fread(name, 1, 4, in) != 4) {
    return fail(error, "Couldn't read element type.\n");
  }
  const primtype_info *found = nullptr;
  for (const primtype_info *const *t = primtypes; *t != nullptr; ++t) {
    if (std::memcmp((*t)->binary_name, name, 4) == 0) {
      found = *t;
      break;
    }
  }
  if (found == nullptr) {
    return fail(error, "Did not recognize the type '%s'.\n", name);
  }
  if (found != type) {
    return fail(error,
                "Expected %iD-array with element type '%s' but got %iD-array with element "
                "type '%s'.\n",
                rank, type->type_name, rank, found->type_name);
  }
  for (int i = 0; i < rank; ++i) {
    unsigned char b[8];
    if (std::fread(b, 1, 8, in) != 8) {
      return fail(error, "Couldn't read size for dimension %i of array.\n", i);
    }
    shape[i] = decode_i64(b);
  }
  if (!byte_count(shape, rank, type->size, count, bytes)) {
    return fail(error, "Array dimensions overflow the size of a signed 64-bit integer.\n");
  }
  // A negative count (an odd number of negative dimensions) cannot be
  // allocated; 0 bytes is a valid empty array.
  if (*bytes < 0) {
    *error = bin_no_memory_message(*bytes);
    return read_malformed;
  }
  return read_ok;
}

std::string bin_no_memory_message(int64_t bytes) {
  std::string error;
  fail(&error, "Failed to allocate array of size %lld.\n", static_cast<long long>(bytes));
  return error;
}

std::string bin_short_elements_message(int64_t count, int64_t got) {
  std::string error;
  fail(&error, "tried to read %lld elements of an array, but only got %lld elements.\n",
       static_cast<long long>(count), static_cast<long long>(got));
  return error;
}

read_status read_bin_array(FILE *in, const primtype_info *type, int8_t rank, void **data,
                           int64_t *shape, std::string *error) {
  *data = nullptr;
  int64_t n = 0;
  int64_t bytes = 0;
  const read_status header = read_bin_header(in, type, rank, shape, &n, &bytes, error);
  if (header != read_ok) {
    return header;
  }
  void *buf = take_elements(static_cast<size_t>(bytes));
  if (buf == nullptr) {
    *error = bin_no_memory_message(bytes);
    return read_no_memory;
  }
  // One block read; fread counts whole elements.
  const size_t got =
      n == 0 ? 0 : std::fread(buf, static_cast<size_t>(type->size), static_cast<size_t>(n), in);
  if (got != static_cast<size_t>(n)) {
    std::free(buf);
    *error = bin_short_elements_message(n, static_cast<int64_t>(got));
    return read_malformed;
  }
  if constexpr (!host_is_little) {
    swap_elements(static_cast<unsigned char *>(buf), n, type->size);
  }
  *data = buf;
  return read_ok;
}

namespace {

void put_bin_header(checked_output &sink, const primtype_info *type, const int64_t *shape,
                    int8_t rank) {
  const unsigned char head[3] = {'b', binary_version, static_cast<unsigned char>(rank)};
  sink.write(head, sizeof head);
  sink.write(type->binary_name, 4);
  for (int i = 0; i < rank; ++i) {
    unsigned char b[8];
    encode_i64(shape[i], b);
    sink.write(b, 8);
  }
}

}  // namespace

int write_bin_header(FILE *out, const primtype_info *type, const int64_t *shape, int8_t rank) {
  checked_output sink(out);
  put_bin_header(sink, type, shape, rank);
  return sink.status();
}

int write_bin_array(FILE *out, const primtype_info *type, const void *data, const int64_t *shape,
                    int8_t rank) {
  checked_output sink(out);
  put_bin_header(sink, type, shape, rank);
  uint64_t n = 1;
  for (int i = 0; i < rank; ++i) {
    n *= static_cast<uint64_t>(shape[i]);
  }
  if (n == 0 || !sink.ok()) {
    return sink.status();
  }
  if constexpr (host_is_little) {
    write_block(sink, data, static_cast<size_t>(n) * static_cast<size_t>(type->size));
  } else {
    // Swap through a small buffer; the caller's elements stay untouched.
    unsigned char chunk[4096];
    const uint64_t per_chunk = sizeof chunk / static_cast<uint64_t>(type->size);
    const auto *src = static_cast<const unsigned char *>(data);
    for (uint64_t done = 0; done < n && sink.ok();) {
      const uint64_t k = n - done < per_chunk ? n - done : per_chunk;
      std::memcpy(chunk, src + done * type->size, k * type->size);
      swap_elements(chunk, static_cast<int64_t>(k), type->size);
      sink.write(chunk, static_cast<size_t>(k * type->size));
      done += k;
    }
  }
  return sink.status();
}
