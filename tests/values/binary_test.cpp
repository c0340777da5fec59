/*
 * Checks the binary array reader and writer byte by byte. le64, header and f64_bytes build input
 * by hand, without help from the writer, and read_f64_3d runs the reader over it from memory;
 * bin_of runs the writer into a captured stream and returns the bytes. Malformed input must give
 * an exact message and a null pointer, while good input must leave what follows it unread. The
 * writer is also driven into refusing streams, a full device, real files at awkward offsets and a
 * pipe, where the errno it leaves counts as well as the bytes.
 */
#include "values/binary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "refusing_output.h"
#include "test_support.h"

// Under AddressSanitizer a refused huge malloc must come back as null, as
// it does in a plain build, so the reader's own message shows.
extern "C" [[gnu::visibility("default"), gnu::used]] const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

// Shifts the value as unsigned, lowest byte first, so the result does not depend on the host's
// byte order and a negative value gives its two's complement: -2 becomes fe followed by seven ff.
std::string le64(int64_t v) {
  std::string b;
  for (int i = 0; i < 8; ++i) {
    b.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i)));
  }
  return b;
}

// The header after the marker: version 2, rank 3, " f64", then dimensions.
std::string header(std::vector<int64_t> dims) {
  // The rank byte is 3 however many dimensions are passed, so a shorter list yields a header cut
  // off before the next dimension; header({1}) ends where dimension 1 should start.
  std::string b = std::string("\x02\x03", 2) + " f64";
  for (int64_t d : dims) {
    b += le64(d);
  }
  return b;
}

// Goes through the bit pattern, so NaN payloads and the sign of -0.0 reach the reader unchanged.
std::string f64_bytes(std::vector<double> v) {
  std::string b;
  for (double d : v) {
    b += le64(std::bit_cast<int64_t>(d));
  }
  return b;
}

// After a successful read, data is a heap block that the test must release with std::free.
struct bin_result {
  int status = -1;
  std::string error;
  std::vector<int64_t> shape;
  void *data = nullptr;
  std::string rest;
};

// Takes the bytes after the "b" marker. The data pointer starts as the bogus address 1, so a
// reader that fails without setting it to null is caught by the caller's check.
bin_result read_f64_3d(const std::string &bytes) {
  memory_input in(bytes);
  bin_result r;
  r.data = reinterpret_cast<void *>(1);
  int64_t shape[3] = {};
  r.status = read_bin_array(in.get(), &f64_info, 3, &r.data, shape, &r.error);
  r.shape.assign(shape, shape + 3);
  r.rest = in.rest();
  return r;
}

TEST(BinaryReader, ReportsTheFirstBadField) {
  struct tcase {
    std::string bytes;  // after the "b" marker
    const char *message;
    read_status status = read_malformed;
  };
  // 2^62 puts the cases on either side of the limit: big / 8 elements of 8 bytes make 2^62 bytes,
  // which fits in int64 and so reaches malloc, while big / 4 elements make 2^63 bytes, one past
  // the largest int64.
  const int64_t big = int64_t{1} << 62;
  // The rows follow the order in which fields are checked: version, rank, type, dimensions,
  // elements. A row may stop right after the field it spoils: "\x02\xfe" has no type at all and
  // must still get the message about its rank, read as signed -2.
  const tcase cases[] = {
      {"", "binary-input: could not read version.\n"},
      {"\x01", "binary-input: File uses version 1, but I only understand version 2.\n"},
      {"\xff\x03 f64", "binary-input: File uses version -1, but I only understand version 2.\n"},
      {"\x02", "binary-input: Couldn't get dims.\n"},
      {"\x02\x02 f64", "binary-input: Expected 3 dimensions, but got array with 2 dimensions.\n"},
      {"\x02\xfe", "binary-input: Expected 3 dimensions, but got array with -2 dimensions.\n"},
      {"\x02\x03 f6", "binary-input: Couldn't read element type.\n"},
      {"\x02\x03 i32" + le64(1) + le64(1) + le64(1) + "\0\0\0\0",
       "binary-input: Expected 3D-array with element type 'f64' but got 3D-array with element "
       "type 'i32'.\n"},
      {"\x02\x03"
       "bool",
       "binary-input: Expected 3D-array with element type 'f64' but got 3D-array with element "
       "type 'bool'.\n"},
      {"\x02\x03"
       "f64 ",
       "binary-input: Did not recognize the type 'f64 '.\n"},
      {"\x02\x03"
       " F64",
       "binary-input: Did not recognize the type ' F64'.\n"},
      {"\x02\x03"
       "\n f64",
       "binary-input: Did not recognize the type '\n f6'.\n"},
      {header({}), "binary-input: Couldn't read size for dimension 0 of array.\n"},
      {header({1}), "binary-input: Couldn't read size for dimension 1 of array.\n"},
      {header({1, 1}) + "\x01\0\0\0",
       "binary-input: Couldn't read size for dimension 2 of array.\n"},
      {header({2, 2, 1}) + f64_bytes({1, 2, 3}) + "\0\0\0\0",
       "binary-input: tried to read 4 elements of an array, but only got 3 elements.\n"},
      {header({1, 1, 1}),
       "binary-input: tried to read 1 elements of an array, but only got 0 elements.\n"},
      {header({-1, 1, 1}), "binary-input: Failed to allocate array of size -8.\n"},
      {header({-1, -1, -3}), "binary-input: Failed to allocate array of size -24.\n"},
      // The heap refuses: the one failure that is no fault of the input.
      {header({big / 8, 1, 1}),
       "binary-input: Failed to allocate array of size 4611686018427387904.\n", read_no_memory},
      // Products past int64, in elements or in bytes, are caught before any
      // allocation.
      {header({big, 4, 1}),
       "binary-input: Array dimensions overflow the size of a signed 64-bit integer.\n"},
      {header({big / 4, 1, 1}),
       "binary-input: Array dimensions overflow the size of a signed 64-bit integer.\n"},
      {header({INT64_MIN, 1, 1}),
       "binary-input: Array dimensions overflow the size of a signed 64-bit integer.\n"},
      {header({-big, -big, 1}),
       "binary-input: Array dimensions overflow the size of a signed 64-bit integer.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const bin_result r = read_f64_3d(c.bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(r.data, nullptr);
  }
}

TEST(BinaryReader, ReadsValuesAndLeavesWhatFollows) {
  struct tcase {
    std::vector<int64_t> shape;
    std::vector<double> elements;
  };
  // With a zero dimension the product is 0 wherever the zero stands. In {big, big, 0} the first
  // two factors alone would overflow, so a check that gives up midway through the product would
  // refuse a valid empty array.
  const int64_t big = int64_t{1} << 62;
  const tcase cases[] = {
      {{1, 1, 1}, {1.0}},
      {{2, 1, 3}, {1, -2, 0.1, -0.0, std::bit_cast<double>(uint64_t{0xfff8000000000abc}), 5e-324}},
      {{2, 0, 5}, {}},
      {{0, big, big}, {}},  // a zero dimension: no overflow, nothing to read
      {{big, big, 0}, {}},
      {{-2, -2, 1}, {1, 2, 3, 4}},  // negative dimensions are not rejected as such
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    // The newline stands for whatever follows the array in the input; it must still be there after
    // the read, which shows that the reader takes exactly the bytes the shape calls for.
    const bin_result r = read_f64_3d(header(c.shape) + f64_bytes(c.elements) + "\n");
    ASSERT_EQ(r.status, read_ok) << r.error;
    EXPECT_EQ(r.shape, c.shape);
    // Success gives a non-null pointer even for an array without elements, so null is left to mean
    // failure.
    ASSERT_NE(r.data, nullptr);
    // An empty vector may return a null data(), which memcmp must not be given even for zero
    // bytes.
    if (!c.elements.empty()) {
      // Compares bytes because == would fail on the NaN and would take -0.0 for 0.0.
      EXPECT_EQ(std::memcmp(r.data, c.elements.data(), c.elements.size() * 8), 0);
    }
    EXPECT_EQ(r.rest, "\n");
    std::free(r.data);
  }
}

// The rank is the length of shape, so {} writes a scalar without dimensions. A refused write is
// reported here, and the callers then compare the bytes.
std::string bin_of(const primtype_info &type, const void *data, std::vector<int64_t> shape) {
  return captured([&](FILE *out) {
    EXPECT_EQ(write_bin_array(out, &type, data, shape.data(), static_cast<int8_t>(shape.size())),
              0);
  });
}

TEST(BinaryWriter, WritesTheLittleEndianLayout) {
  const double one = 1.0;
  // 39 bytes: 7 for marker, version, rank and type, 24 for three dimensions, 8 for the element,
  // whose bits 0x3ff0000000000000 end in f0 3f. The explicit lengths are needed because a plain
  // conversion from a literal stops at its first zero byte.
  const std::string expected39 =
      std::string("b\x02\x03 f64", 7) + std::string("\x01\0\0\0\0\0\0\0", 8) +
      std::string("\x01\0\0\0\0\0\0\0", 8) + std::string("\x01\0\0\0\0\0\0\0", 8) +
      std::string("\0\0\0\0\0\0\xf0\x3f", 8);
  EXPECT_EQ(bin_of(f64_info, &one, {1, 1, 1}), expected39);

  const int32_t ints[] = {0x01020304, -2};
  EXPECT_EQ(bin_of(i32_info, ints, {2}),
            std::string("b\x02\x01 i32\x02\0\0\0\0\0\0\0\x04\x03\x02\x01\xfe\xff\xff\xff", 23));
  const uint16_t shorts[] = {0xabcd};
  EXPECT_EQ(bin_of(u16_info, shorts, {1, 1}),
            std::string("b\x02\x02 u16", 7) + le64(1) + le64(1) + "\xcd\xab");
  // The zero dimension means there are no elements, so a null data pointer is allowed. The -1 is
  // written as it stands: the writer does not reject or change dimensions.
  EXPECT_EQ(bin_of(f64_info, nullptr, {3, 0, -1}),
            std::string("b\x02\x03 f64", 7) + le64(3) + le64(0) + le64(-1));
  // Rank 0 goes straight from the type to the element. The literal is split because b is a hex
  // digit and would otherwise become part of the \x00 escape.
  EXPECT_EQ(bin_of(bool_info, "\x01", {}), std::string("b\x02\x00"
                                                       "bool\x01",
                                                       8));
}

// A stream that stops taking bytes is reported, in the header or among
// the elements, and nothing more is offered to it.
TEST(BinaryWriter, ReportsAStreamThatRefusesBytes) {
  const std::vector<double> many = random_values(3 * 50 * 100, 8);
  const int32_t ints[] = {1, -2};
  // The captured output of a willing stream serves as the reference. The three calls cover a long
  // run of elements, an array shorter than its own header, and a header with nothing after it.
  expect_refusals_reported(bin_of(f64_info, many.data(), {3, 50, 100}), [&](FILE *out) {
    const int64_t shape[3] = {3, 50, 100};
    return write_bin_array(out, &f64_info, many.data(), shape, 3);
  });
  expect_refusals_reported(bin_of(i32_info, ints, {2}), [&](FILE *out) {
    const int64_t shape[1] = {2};
    return write_bin_array(out, &i32_info, ints, shape, 1);
  });
  expect_refusals_reported(bin_of(f64_info, nullptr, {0, 4, 4}), [&](FILE *out) {
    const int64_t shape[3] = {0, 4, 4};
    return write_bin_array(out, &f64_info, nullptr, shape, 3);
  });
}

// A full disk under a real file, past the staging buffer of large blocks.
TEST(BinaryWriter, ReportsAFullDevice) {
  FILE *full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // 2^18 doubles match the 1 by 512 by 512 shape and make 2 MiB, too much to sit unnoticed in a
  // stdio buffer until fclose.
  const std::vector<double> many = random_values(1 << 18, 9);
  const int64_t shape[3] = {1, 512, 512};
  errno = 0;
  // The failure has to come from the write call itself; the result of the fclose below is not
  // looked at.
  EXPECT_EQ(write_bin_array(full, &f64_info, many.data(), shape, 3), -1);
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(full);
}

// Binary output read back as binary input gives the same bits.
TEST(BinaryRoundTrip, KeepsEveryBit) {
  std::vector<double> v;
  for (int i = 0; i < 5 * 7 * 3; ++i) {
    // The exponents run from -20 to 19, and the sines supply both signs and full mantissas.
    v.push_back(std::ldexp(std::sin(i + 1.0), i % 40 - 20));
  }
  v[3] = std::bit_cast<double>(uint64_t{0x7ff0000000000001});  // signalling-looking NaN
  v[4] = -0.0;
  const std::vector<int64_t> shape = {5, 7, 3};
  const std::string bytes = bin_of(f64_info, v.data(), shape);
  // 31 header bytes: marker, version and rank take one each, the type four and the three
  // dimensions 24.
  ASSERT_EQ(bytes.size(), 31u + 8u * v.size());
  ASSERT_EQ(bytes[0], 'b');
  // The reader starts after the marker, so the leading b is dropped.
  const bin_result r = read_f64_3d(bytes.substr(1) + "tail");
  ASSERT_EQ(r.status, read_ok) << r.error;
  EXPECT_EQ(r.shape, shape);
  EXPECT_EQ(std::memcmp(r.data, v.data(), v.size() * 8), 0);
  EXPECT_EQ(r.rest, "tail");
  std::free(r.data);
}

// Large blocks into a real file take a staging buffer when the file
// position and the elements sit at an unlucky distance modulo the page
// size; every placement must give the same bytes.
TEST(BinaryWriter, WritesLargeBlocksToFilesAtAnyAlignment) {
  constexpr size_t page = 4096;
  constexpr int64_t count = 150000;  // 1.2 MB: several staging chunks and a partial one
  // One spare page lets the data start on a page boundary, the other makes room for the offsets,
  // which go up to 2048.
  std::vector<unsigned char> memory(count * 8 + 2 * page);
  for (size_t i = 0; i < memory.size(); ++i) {
    // i * 131 alone repeats every 256 bytes; the i / 977 term makes bytes one page apart differ,
    // so a chunk written twice or out of place shows.
    memory[i] = static_cast<unsigned char>(i * 131 + i / 977);
  }
  // The outer remainder turns a full page into 0 when the memory is already aligned.
  const auto page_start = (page - reinterpret_cast<uintptr_t>(memory.data()) % page) % page;
  const int64_t shape[3] = {3, 50, 1000};
  // The elements land at file position prefix + 31, after the header. So page - 31 puts them
  // exactly on a page boundary, and prefix 0 with offset 31 gives file and memory the same
  // distance from one.
  for (const size_t prefix : {size_t{0}, size_t{1}, size_t{17}, page - 31}) {
    for (const size_t offset :
         {size_t{0}, size_t{8}, size_t{15}, size_t{16}, size_t{31}, size_t{40}, size_t{2048}}) {
      SCOPED_TRACE(::testing::Message()
                   << "prefix " << prefix << ", elements at page offset " << offset);
      const unsigned char *data = memory.data() + page_start + offset;
      FILE *file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      const std::string before(prefix, 'p');
      std::fwrite(before.data(), 1, before.size(), file);
      errno = 0;
      write_bin_array(file, &f64_info, data, shape, 3);
      EXPECT_EQ(errno, 0);
      std::fflush(file);
      std::rewind(file);
      // One byte more than expected, so that a file that is too long shows up as a size mismatch
      // instead of being cut to fit.
      std::string got(prefix + 31 + count * 8 + 1, '\0');
      got.resize(std::fread(got.data(), 1, got.size(), file));
      std::fclose(file);
      const std::string expected = before + std::string("b\x02\x03 f64", 7) + le64(3) + le64(50) +
                                   le64(1000) +
                                   std::string(reinterpret_cast<const char *>(data), count * 8);
      ASSERT_EQ(got.size(), expected.size());
      // A plain truth check keeps a failure from printing two strings of 1.2 MB.
      ASSERT_TRUE(got == expected);
    }
  }
}

// On a pipe the position cannot be asked for; that failure leaves errno
// as it was.
TEST(BinaryWriter, LeavesErrnoAloneOnAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  const double v[2] = {1.5, -2};
  const int64_t shape[3] = {1, 1, 2};
  errno = 0;
  // Header and elements come to 47 bytes, which a pipe holds without a reader, so writing first
  // and reading later in one thread does not block.
  write_bin_array(out, &f64_info, v, shape, 3);
  EXPECT_EQ(errno, 0);
  // Flushes the stream and closes the write end. Without it the read below could wait for ever on
  // bytes still in the stdio buffer.
  std::fclose(out);
  std::string got(64, '\0');
  got.resize(static_cast<size_t>(read(fds[0], got.data(), got.size())));
  close(fds[0]);
  EXPECT_EQ(got, bin_of(f64_info, v, {1, 1, 2}));
}

}  // namespace
