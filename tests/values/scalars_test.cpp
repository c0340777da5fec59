/*
 * Checks the table of primitive types and the text readers and writers its entries carry. A
 * literal is copied into a local token buffer, the type's reader turns it into raw bytes, and its
 * writer turns such bytes back into text that a memory stream collects. Integer and bool results
 * are compared as that text, float results as bit patterns. The last test runs the other way, from
 * bytes to text and back, and walks the table up to its null entry, which the first test pins
 * down.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "test_support.h"
#include "values/primtypes.h"

namespace {

// Runs the type's own writer on a memory stream and gives back the text it printed. The writer's
// return value would otherwise be lost inside the callback, so it is stored through `result` when
// the caller passes one.
std::string written(const primtype_info &type, const void *value, int *result = nullptr) {
  return captured([&](FILE *out) {
    const int r = type.write_str(out, value);
    if (result != nullptr) {
      *result = r;
    }
  });
}

// Pins the order, names and sizes of the eleven entries. Positions count here: `primtypes[i]` must
// be the very object in row i, not just an equal one.
TEST(Primtypes, TableInLookupOrder) {
  struct row {
    const primtype_info *info;
    const char *binary_name;
    const char *type_name;
    int32_t size;
  };
  const row rows[] = {
      {&i8_info, "  i8", "i8", 1},   {&i16_info, " i16", "i16", 2},   {&i32_info, " i32", "i32", 4},
      {&i64_info, " i64", "i64", 8}, {&u8_info, "  u8", "u8", 1},     {&u16_info, " u16", "u16", 2},
      {&u32_info, " u32", "u32", 4}, {&u64_info, " u64", "u64", 8},   {&f32_info, " f32", "f32", 4},
      {&f64_info, " f64", "f64", 8}, {&bool_info, "bool", "bool", 1},
  };
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(rows[i].type_name);
    // Fatal on a mismatch, since the lines below dereference the entry and it could be null.
    ASSERT_EQ(primtypes[i], rows[i].info);
    // Five bytes take in the four characters, padded with spaces on the left, and the closing NUL:
    // "  i8" must match in its padding too.
    EXPECT_EQ(std::memcmp(primtypes[i]->binary_name, rows[i].binary_name, 5), 0);
    EXPECT_STREQ(primtypes[i]->type_name, rows[i].type_name);
    EXPECT_EQ(primtypes[i]->size, rows[i].size);
  }
  // The null entry ends the table; the loop in EveryTypeReadsBackWhatItWrites stops on it.
  EXPECT_EQ(primtypes[11], nullptr);
}

// Integer and bool literals, read through the table and shown with the
// type's own writer, so the stored bits show in the expected text.
TEST(Scalars, ReadsIntegerAndBoolLiterals) {
  struct tcase {
    const primtype_info *type;
    const char *text;
    const char *shown;  // null: the reader must fail
  };
  // Values too large for the type wrap instead of failing: 300i8 keeps 300 - 256 = 44, -129
  // becomes 127 and -1u8 becomes 255. A leading 0 means octal for i32 (010 is 8) but not for u64
  // (010 is 10). Underscores are dropped from numbers, yet "tr_ue" is no bool.
  const tcase cases[] = {
      {&i32_info, "1_0i32", "10i32"},
      {&i32_info, "1__0", "10i32"},
      {&i32_info, "_", nullptr},
      {&i32_info, "", nullptr},
      {&i32_info, "i32", nullptr},
      {&i32_info, "0x10i32", "16i32"},
      {&i32_info, "010i32", "8i32"},
      {&i32_info, "+7", "7i32"},
      {&i32_info, "-0x1F", "-31i32"},
      {&i32_info, "10i64", nullptr},
      {&i32_info, "10i32x", nullptr},
      {&i32_info, "10I32", nullptr},
      {&i32_info, "1.5", nullptr},
      {&i8_info, "300i8", "44i8"},
      {&i8_info, "-129", "127i8"},
      {&i8_info, "5u8", nullptr},
      {&u8_info, "-1u8", "255u8"},
      {&u8_info, "0xffu8", "255u8"},
      {&i16_info, "0x7fffi16", "32767i16"},
      {&i16_info, "-32768i16", "-32768i16"},
      {&u16_info, "-1u16", "65535u16"},
      {&u32_info, "-1u32", "4294967295u32"},
      {&i64_info, "-9223372036854775808i64", "-9223372036854775808i64"},
      {&i64_info, "0x7fff_ffff_ffff_ffff", "9223372036854775807i64"},
      {&u64_info, "010u64", "10u64"},
      {&u64_info, "18446744073709551615u64", "18446744073709551615u64"},
      {&u64_info, "0x10u64", nullptr},  // u64 reads decimal digits only
      {&bool_info, "true", "true"},
      {&bool_info, "false", "false"},
      {&bool_info, "True", nullptr},
      {&bool_info, "tr_ue", nullptr},
      {&bool_info, "1", nullptr},
      {&bool_info, "truex", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type->type_name) + " " + c.text);
    // The reader takes a writable token, so the literal is copied rather than passed directly.
    // Each text above is far shorter than the 100 bytes.
    char token[100];
    std::strcpy(token, c.text);
    unsigned char value[8] = {};
    const int status = c.type->read_str(token, value);
    if (c.shown == nullptr) {
      EXPECT_EQ(status, 1);
    } else {
      // Fatal, because after a failed read there is no value worth printing.
      ASSERT_EQ(status, 0);
      EXPECT_EQ(written(*c.type, value), c.shown);
    }
  }
}

// Compares bit patterns, because NaN is unequal to itself and == cannot tell -0.0 from 0.0.
TEST(Scalars, ReadsFloatLiteralsToTheBit) {
  struct tcase {
    const char *text;
    int status;
    // Looked at only when `status` is 0; the failing rows just fill it with 0.
    uint64_t bits;
  };
  // "f_64.nan" passes because underscores go before the special words are compared. Those words
  // must match exactly, in case and length, and NaN has no form with a minus sign.
  const tcase f64_cases[] = {
      {"1.0f64", 0, std::bit_cast<uint64_t>(1.0)},
      {"1.0", 0, std::bit_cast<uint64_t>(1.0)},
      {"1e0", 0, std::bit_cast<uint64_t>(1.0)},
      {"-2.5e3", 0, std::bit_cast<uint64_t>(-2500.0)},
      {"1_000.5", 0, std::bit_cast<uint64_t>(1000.5)},
      {"0.1", 0, std::bit_cast<uint64_t>(0.1)},
      {"0x1p3f64", 0, std::bit_cast<uint64_t>(8.0)},  // the C library's hex floats
      {"f64.nan", 0, 0x7ff8000000000000u},
      {"f_64.nan", 0, 0x7ff8000000000000u},
      {"f64.inf", 0, 0x7ff0000000000000u},
      {"-f64.inf", 0, 0xfff0000000000000u},
      {"inf", 0, 0x7ff0000000000000u},  // the C library's own word
      {"1.0f32", 1, 0},
      {"1.0f64x", 1, 0},
      {"-f64.nan", 1, 0},
      {"F64.NAN", 1, 0},
      {"f64.nanx", 1, 0},
      {"f64", 1, 0},
      {"", 1, 0},
  };
  for (const auto &c : f64_cases) {
    SCOPED_TRACE(std::string("f64 ") + c.text);
    char token[100];
    std::strcpy(token, c.text);
    double v = 0;
    ASSERT_EQ(read_str_f64(token, &v), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::bit_cast<uint64_t>(v), c.bits);
    }
  }
  // The 32-bit patterns are widened with zeros into `bits`, so the comparison below still holds.
  // The suffix and the words belong to one type: f32 refuses both "1.5f64" and "f64.nan".
  const tcase f32_cases[] = {
      {"1.5f32", 0, std::bit_cast<uint32_t>(1.5f)},
      {"0.1", 0, std::bit_cast<uint32_t>(0.1f)},
      {"f32.nan", 0, 0x7fc00000u},
      {"f32.inf", 0, 0x7f800000u},
      {"-f32.inf", 0, 0xff800000u},
      {"1.5f64", 1, 0},
      {"f64.nan", 1, 0},
  };
  for (const auto &c : f32_cases) {
    SCOPED_TRACE(std::string("f32 ") + c.text);
    char token[100];
    std::strcpy(token, c.text);
    float v = 0;
    ASSERT_EQ(read_str_f32(token, &v), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::bit_cast<uint32_t>(v), c.bits);
    }
  }
}

TEST(Scalars, WritesLiteralsAndReturnsTheCount) {
  const double inf = std::numeric_limits<double>::infinity();
  // Paired by index with the texts below. Six decimals round 0.1234567 to 0.123457 and shrink
  // -0.0000001 to zero with its sign kept. The negative NaN with other payload bits prints like
  // the plain one.
  const double f64s[] = {
      1.5,  -0.0000001, 1e-9,         0.1234567,
      inf,  -inf,       std::nan(""), -std::bit_cast<double>(0x7ff0000000000123u),
      -0.0, 1e20};
  const char *f64_texts[] = {"1.500000f64",  "-0.000000f64",
                             "0.000000f64",  "0.123457f64",
                             "f64.inf",      "-f64.inf",
                             "f64.nan",      "f64.nan",
                             "-0.000000f64", "100000000000000000000.000000f64"};
  for (int i = 0; i < 10; ++i) {
    int result = 0;
    EXPECT_EQ(written(f64_info, &f64s[i], &result), f64_texts[i]);
    // The count covers the whole literal with its suffix: "1.500000f64" gives 11.
    EXPECT_EQ(result, static_cast<int>(std::strlen(f64_texts[i])));
  }
  const float finf = std::numeric_limits<float>::infinity();
  const float f32s[] = {0.1f, finf, -finf, std::nanf(""), std::numeric_limits<float>::max()};
  const char *f32_texts[] = {"0.100000f32", "f32.inf", "-f32.inf", "f32.nan",
                             "340282346638528859811704183484516925440.000000f32"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(written(f32_info, &f32s[i]), f32_texts[i]);
  }

  const int8_t i8 = -5;
  // Bools are held as bytes so that `b2` can be 2: any nonzero byte like this one must print as
  // true, not only 1.
  const uint8_t u8 = 255, b2 = 2, b0 = 0;
  const int16_t i16 = -32768;
  const uint16_t u16 = 65535;
  const int32_t i32 = INT32_MIN;
  const uint32_t u32 = UINT32_MAX;
  const int64_t i64 = INT64_MIN;
  const uint64_t u64 = UINT64_MAX;
  EXPECT_EQ(written(i8_info, &i8), "-5i8");
  EXPECT_EQ(written(u8_info, &u8), "255u8");
  EXPECT_EQ(written(i16_info, &i16), "-32768i16");
  EXPECT_EQ(written(u16_info, &u16), "65535u16");
  EXPECT_EQ(written(i32_info, &i32), "-2147483648i32");
  EXPECT_EQ(written(u32_info, &u32), "4294967295u32");
  EXPECT_EQ(written(i64_info, &i64), "-9223372036854775808i64");
  EXPECT_EQ(written(u64_info, &u64), "18446744073709551615u64");
  EXPECT_EQ(written(bool_info, &b2), "true");
  EXPECT_EQ(written(bool_info, &b0), "false");
  int result = 0;
  EXPECT_EQ(written(u64_info, &u64, &result), "18446744073709551615u64");
  // Twenty digits and the three characters of the suffix.
  EXPECT_EQ(result, 23);
}

// What each writer appends, its reader accepts: a literal written through
// the table reads back to the same bytes for every type.
TEST(Scalars, EveryTypeReadsBackWhatItWrites) {
  // Integer types take the first `size` bytes of this. The bytes all differ, so a swapped or
  // dropped one shows up in the comparison.
  const unsigned char pattern[8] = {0xfe, 0x01, 0x80, 0x7f, 0x12, 0x34, 0x56, 0x78};
  for (int i = 0; primtypes[i] != nullptr; ++i) {
    const primtype_info &t = *primtypes[i];
    SCOPED_TRACE(t.type_name);
    unsigned char value[8] = {};
    // The text says only true or false, so a byte such as 0xfe could not be recovered from it; 1
    // is used instead.
    if (&t == &bool_info) {
      value[0] = 1;
    } else if (&t == &f32_info) {
      // This value and the double below are exact in binary and need at most two decimals, so
      // printing six loses nothing and the bytes can match.
      const float f = -1234.5f;
      std::memcpy(value, &f, 4);
    } else if (&t == &f64_info) {
      const double d = 98765.25;
      std::memcpy(value, &d, 8);
    } else {
      std::memcpy(value, pattern, t.size);
    }
    std::string text = written(t, value);
    // Guards the copy below: 99 characters and the NUL just fill the token.
    ASSERT_LT(text.size(), 100u);
    char token[100];
    std::strcpy(token, text.c_str());
    unsigned char back[8] = {};
    ASSERT_EQ(t.read_str(token, back), 0) << text;
    EXPECT_EQ(std::memcmp(back, value, t.size), 0) << text;
  }
}

}  // namespace
