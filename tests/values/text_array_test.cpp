#include "values/text_array.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "refusing_output.h"
#include "test_support.h"

namespace {

using shape3 = std::vector<int64_t>;
using values = std::vector<double>;

struct read_result {
  int status = -1;
  shape3 shape;
  values elements;
  bool null_buffer = false;
  std::string rest;   // what the reader left unread
  std::string error;  // the message of a failure
};

read_result read_f64_3d(const std::string &text) {
  memory_input in(text);
  read_result r;
  void *data = reinterpret_cast<void *>(1);
  int64_t shape[3] = {-7, -7, -7};
  errno = 0;  // as the command line starts
  r.status = read_str_array(in.get(), &f64_info, 3, &data, shape, &r.error);
  EXPECT_EQ(r.error.empty(), r.status == read_ok) << r.error;
  if (r.status == read_ok) {
    r.shape.assign(shape, shape + 3);
    r.null_buffer = data == nullptr;
    const int64_t n = shape[0] * shape[1] * shape[2];
    if (n > 0) {
      const auto *d = static_cast<const double *>(data);
      r.elements.assign(d, d + n);
    }
    r.rest = in.rest();
  } else {
    EXPECT_EQ(data, nullptr) << "a failed read keeps no buffer";
  }
  std::free(data);
  return r;
}

TEST(TextArrayReader, ReadsBracketAndEmptyForms) {
  struct tcase {
    std::string text;
    shape3 shape;
    values elements;
    bool null_buffer;
    std::string rest;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const tcase cases[] = {
      {"[[[1.0, 2.0], [3.0, 4.0]]]", {1, 2, 2}, {1, 2, 3, 4}, false, ""},
      {"[[[1f64,2f64,3f64]],[[4,5,6]]]", {2, 1, 3}, {1, 2, 3, 4, 5, 6}, false, ""},
      {"[[[]]]", {1, 1, 0}, {}, false, ""},
      {"[[[], []]]", {1, 2, 0}, {}, false, ""},
      {"[[[1_000.5]]]", {1, 1, 1}, {1000.5}, false, ""},
      {"[[[,1]]]", {1, 1, 1}, {1}, false, ""},
      {"[[[f64.inf, -f64.inf, -0.5e1]]]", {1, 1, 3}, {inf, -inf, -5}, false, ""},
      {"-- head\n [ [\t[ 1 -- mid\n, 2 ] ]\n]", {1, 1, 2}, {1, 2}, false, ""},
      // Reading stops right after the last token of the value.
      {"[[[1]]] junk ]]", {1, 1, 1}, {1}, false, " junk ]]"},
      {"[[[1]]]\n", {1, 1, 1}, {1}, false, "\n"},
      {"empty([4][8]f64)", {0, 4, 8}, {}, true, ""},
      {" empty ( [ 4 ] [ 8 ] f64 ) x", {0, 4, 8}, {}, true, " x"},
      {"empty([-2][3]f64)", {0, -2, 3}, {}, true, ""},
      {"empty([4x][8]f64)", {0, 4, 8}, {}, true, ""},
      {"empty([2147483647][0x5]f64)", {0, 2147483647, 0}, {}, true, ""},
      // Dimensions are read in 64 bits: what the writer prints comes back.
      {"empty([4294967297][2]f64)", {0, 4294967297, 2}, {}, true, ""},
      {"empty([9223372036854775807][-9223372036854775808]f64)",
       {0, INT64_MAX, INT64_MIN},
       {},
       true,
       ""},
      {"empty([+7][007]f64)", {0, 7, 7}, {}, true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("input: " + c.text);
    const read_result r = read_f64_3d(c.text);
    ASSERT_EQ(r.status, read_ok);
    EXPECT_EQ(r.shape, c.shape);
    EXPECT_EQ(r.elements, c.elements);
    EXPECT_EQ(r.null_buffer, c.null_buffer);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(TextArrayReader, RejectsMalformedInput) {
  const char *cases[] = {
      "",
      "  \n -- only a comment\n\t",
      "[[[1, 2], [3]]]",      // a shorter row
      "[[[1], [2, 3]]]",      // a longer row
      "[[[1]], [[2, 3]]]",    // the check holds across outer rows
      "[[[1], [2]], [[3]]]",  // and at the middle depth
      "[[[1, 2]]",            // end of input
      "[1, 2]",               // too few opening brackets
      "[[1]]",
      "[[[1,]]]",   // a comma before no element
      "[[[1] 2]]",  // an item without a comma
      "[[[1 2]]]",
      "[[[1][2]]]",
      "[[[1, [2]]]]",  // a row where an element belongs
      "[[[1], 2]]",    // an element where a row belongs
      "[[[1.5f32]]]",
      "[[[x]]]",
      "[[[1]]",
      "]",
      "(",
      "empty([4]f64)",
      "empty([4][8]f32)",
      "empty([4][8][2]f64)",
      "empty([x][8]f64)",
      "empty([4][8]f64",
      "empty[4][8]f64)",
      "empty(4][8]f64)",
      "Empty([4][8]f64)",
  };
  const std::string message =
      std::string("Cannot read input #0 of type [][][]f64 (errno: ") + std::strerror(0) + ").\n";
  for (const char *text : cases) {
    SCOPED_TRACE(std::string("input: ") + text);
    const read_result r = read_f64_3d(text);
    EXPECT_EQ(r.status, read_malformed);
    EXPECT_EQ(r.error, message);
  }
}

// A token that does not fit in the tokenizer's buffer is no value, however
// its first 99 characters read: at exactly 100 characters they would
// otherwise pass for the number (1 and 99 zeros read as 1e98), and past
// 100 the rest can hide behind a comment.
TEST(TextArrayReader, RefusesTokensTooLongToHold) {
  const std::string digits99 = "1" + std::string(98, '0');
  const std::string digits100 = digits99 + "0";
  ASSERT_EQ(read_f64_3d("[[[" + digits99 + "]]]").elements, values{1e98});
  const std::string message =
      std::string("Cannot read input #0 of type [][][]f64 (errno: ") + std::strerror(0) + ").\n";
  const std::string cases[] = {
      "[[[" + digits100 + "]]]",     "[[[1, " + digits100 + "]]]",
      "[[[" + digits100 + "--\n]]]", "[[[" + digits99 + "x--\n]]]",
      "[[[" + digits99 + "f64]]]",   "empty([" + std::string(99, '0') + "4][8]f64)",
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text);
    const read_result r = read_f64_3d(text);
    EXPECT_EQ(r.status, read_malformed);
    EXPECT_EQ(r.error, message);
  }
  // A long literal that fits is read whole, here in 99 characters.
  const std::string fits = "1" + std::string(95, '_') + "f64";
  ASSERT_EQ(fits.size(), 99u);
  EXPECT_EQ(read_f64_3d("[[[" + fits + "]]]").elements, values{1});
}

// A dimension past int64 is refused, and errno tells why.
TEST(TextArrayReader, RefusesDimensionsPastInt64) {
  for (const char *text :
       {"empty([9223372036854775808][1]f64)", "empty([1][-9223372036854775809]f64)",
        "empty([99999999999999999999][1]f64)"}) {
    SCOPED_TRACE(text);
    const read_result r = read_f64_3d(text);
    EXPECT_EQ(r.status, read_malformed);
    EXPECT_EQ(r.error, std::string("Cannot read input #0 of type [][][]f64 (errno: ") +
                           std::strerror(ERANGE) + ").\n");
  }
}

// The message carries errno as reading left it: an element out of range
// sets ERANGE before a later token makes the value fail.  Rank and type
// name the value.
TEST(TextArrayReader, MessageNamesTheValueAndCarriesErrno) {
  EXPECT_EQ(read_f64_3d("[[[1e999, x]]]").error,
            std::string("Cannot read input #0 of type [][][]f64 (errno: ") + std::strerror(ERANGE) +
                ").\n");
  memory_input in("[1, x]");
  void *data = nullptr;
  int64_t shape[1] = {};
  std::string error;
  errno = 0;
  EXPECT_EQ(read_str_array(in.get(), &i32_info, 1, &data, shape, &error), read_malformed);
  EXPECT_EQ(error,
            std::string("Cannot read input #0 of type []i32 (errno: ") + std::strerror(0) + ").\n");
  EXPECT_EQ(data, nullptr);
}

// The buffer starts at 16 elements and doubles: rows across 16, 32 and 64
// elements must keep every value.
TEST(TextArrayReader, KeepsEveryElementAcrossGrowth) {
  for (int64_t rows : {1, 16, 17, 33, 65, 300}) {
    std::string text = "[[";
    values expected;
    for (int64_t i = 0; i < rows; ++i) {
      text += i == 0 ? "[" : ", [";
      for (int j = 0; j < 3; ++j) {
        const double v = static_cast<double>(i * 3 + j) + 0.25;
        expected.push_back(v);
        if (j > 0) {
          text += ",";
        }
        text += std::to_string(v);
      }
      text += "]";
    }
    text += "]]";
    SCOPED_TRACE(rows);
    const read_result r = read_f64_3d(text);
    ASSERT_EQ(r.status, read_ok);
    EXPECT_EQ(r.shape, (shape3{1, rows, 3}));
    EXPECT_EQ(r.elements, expected);
  }
}

TEST(TextArrayReader, ReadsOtherRanksAndTypes) {
  memory_input in("[3i32, -4, 0x10] rest");
  void *data = nullptr;
  int64_t shape[1] = {};
  std::string error;
  ASSERT_EQ(read_str_array(in.get(), &i32_info, 1, &data, shape, &error), read_ok);
  EXPECT_EQ(shape[0], 3);
  const auto *v = static_cast<const int32_t *>(data);
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[1], -4);
  EXPECT_EQ(v[2], 16);
  std::free(data);
  EXPECT_EQ(in.rest(), " rest");

  memory_input empty1("empty(bool)");
  ASSERT_EQ(read_str_array(empty1.get(), &bool_info, 1, &data, shape, &error), read_ok);
  EXPECT_EQ(shape[0], 0);
  EXPECT_EQ(data, nullptr);
}

std::string text_of(const primtype_info &type, const void *data, shape3 shape) {
  return captured([&](FILE *out) {
    EXPECT_EQ(write_str_array(out, &type, data, shape.data(), static_cast<int8_t>(shape.size())),
              0);
  });
}

TEST(TextArrayWriter, WritesEveryRankAndTheEmptyForm) {
  const double nan = std::nan("");
  const double e[] = {1, 2.5, 3, 4, 0.5, nan, -0.0000001, 0.1234567};
  struct tcase {
    shape3 shape;
    const double *data;
    const char *text;
  };
  const tcase cases[] = {
      {{}, &e[1], "2.500000f64"},
      {{2}, e, "[1.000000f64, 2.500000f64]"},
      {{2, 2}, e, "[[1.000000f64, 2.500000f64], [3.000000f64, 4.000000f64]]"},
      {{1, 1, 2}, &e[4], "[[[0.500000f64, f64.nan]]]"},
      {{2, 1, 2}, e, "[[[1.000000f64, 2.500000f64]], [[3.000000f64, 4.000000f64]]]"},
      {{1, 2, 1, 2}, &e[4], "[[[[0.500000f64, f64.nan]], [[-0.000000f64, 0.123457f64]]]]"},
      {{0, 4, 8}, nullptr, "empty([4][8]f64)"},
      {{3, 2, 0}, nullptr, "empty([2][0]f64)"},
      {{2, 0, 3}, nullptr, "empty([0][3]f64)"},
      {{0}, nullptr, "empty(f64)"},
      {{0, 3000000000, 1}, nullptr, "empty([3000000000][1]f64)"},
      {{0, -2, INT64_MAX}, nullptr, "empty([-2][9223372036854775807]f64)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_of(f64_info, c.data, c.shape), c.text);
  }
  const int32_t ints[] = {1, -2, 3};
  EXPECT_EQ(text_of(i32_info, ints, {3}), "[1i32, -2i32, 3i32]");
  EXPECT_EQ(text_of(i32_info, nullptr, {0, 5}), "empty([5]i32)");
}

// A stream that stops taking bytes is reported, in every form of the
// value, and nothing more is offered to it.
TEST(TextArrayWriter, ReportsAStreamThatRefusesBytes) {
  const values many = random_values(20000, 7, 1e6);  // several blocks of the writer
  const shape3 big = {4, 50, 100};
  const int32_t ints[] = {1, -2, 3, 4};
  struct tcase {
    const char *name;
    const primtype_info &type;
    const void *data;
    shape3 shape;
  };
  const tcase cases[] = {
      {"f64 blocks", f64_info, many.data(), big},
      {"one f64", f64_info, many.data(), {1, 1, 1}},
      {"rank 0", f64_info, many.data(), {}},
      {"empty form", f64_info, nullptr, {0, 3000000000, 1}},
      {"i32 through its own writer", i32_info, ints, {2, 2}},
  };
  for (const tcase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto rank = static_cast<int8_t>(c.shape.size());
    expect_refusals_reported(text_of(c.type, c.data, c.shape), [&](FILE *out) {
      return write_str_array(out, &c.type, c.data, c.shape.data(), rank);
    });
  }
}

// Written text reads back with the same shape (first dimension 0 for an
// empty array) and the values to six decimals.
TEST(TextArrayRoundTrip, ReadsBackWhatIsWritten) {
  const shape3 shapes[] = {{1, 1, 1},          {2, 3, 4},         {3, 1, 17},
                           {1, 40, 3},         {0, 4, 8},         {2, 0, 3},
                           {0, 3000000000, 1}, {0, INT64_MAX, 2}, {0, 1, INT64_MIN}};
  for (const auto &s : shapes) {
    const int64_t n = s[0] * s[1] * s[2];
    values v;
    for (int64_t i = 0; i < n; ++i) {
      v.push_back(std::sin(static_cast<double>(i)) * 1000.0);
    }
    const std::string text = text_of(f64_info, v.data(), s);
    SCOPED_TRACE(text);
    const read_result r = read_f64_3d(text);
    ASSERT_EQ(r.status, read_ok);
    EXPECT_EQ(r.shape, n == 0 ? (shape3{0, s[1], s[2]}) : s);
    ASSERT_EQ(r.elements.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_NEAR(r.elements[i], v[i], 0.0000005 + 1e-12 * std::fabs(v[i]));
    }
  }
}

}  // namespace
