#include "values/tokens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// All tokens up to the end of input, then two more calls that must both
// give the empty token again.
std::vector<std::string> tokens_of(const std::string &text) {
  memory_input in(text);
  std::vector<std::string> out;
  char buf[token_capacity];
  for (int guard = 0; guard < 1000; ++guard) {
    next_token(in.get(), buf);
    if (buf[0] == '\0') {
      next_token(in.get(), buf);
      EXPECT_STREQ(buf, "") << "end of input must stay the empty token";
      return out;
    }
    out.emplace_back(buf);
  }
  ADD_FAILURE() << "no end of input";
  return out;
}

using tokens = std::vector<std::string>;

TEST(Tokens, CutsInputIntoTokens) {
  const std::string c99(99, 'x');
  const std::string c150 = std::string(99, 'a') + "B" + std::string(50, 'c');
  struct tcase {
    std::string text;
    tokens expected;
  };
  const tcase cases[] = {
      {"[1,-2.5e3]", {"[", "1", ",", "-2.5e3", "]"}},
      {"empty([0]f64)", {"empty", "(", "[", "0", "]", "f64", ")"}},
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"A+z_9.-", {"A+z_9.-"}},
      // Comments start only where a token would.
      {"-- note\n1", {"1"}},
      {"  -- one\n\t-- two\n[", {"["}},
      {"--", {}},
      {"1 -- to the end without a newline", {"1"}},
      {"[--x\n2]", {"[", "2", "]"}},
      {"-5 a--b 1--2", {"-5", "a--b", "1--2"}},
      {"- -", {"-", "-"}},
      {"-x--", {"-x--"}},
      // Every other byte is a token of one character, non-ASCII included.
      {"ab(cd)", {"ab", "(", "cd", ")"}},
      {"x\xc3\xa9y", {"x", "\xc3", "\xa9", "y"}},
      {"a=b;", {"a", "=", "b", ";"}},
      // 99 characters fit; the 100th is dropped and reading goes on after it
      // (the token is reported as cut: ReportsATokenThatDoesNotFit).
      {c99 + ",", {c99, ","}},
      {c99, {c99}},
      {c99 + "Z]", {c99, "]"}},
      {c150, {std::string(99, 'a'), std::string(50, 'c')}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("input: " + c.text);
    EXPECT_EQ(tokens_of(c.text), c.expected);
  }
}

// A token fits when its run of constituents is at most 99 characters long;
// a longer one is reported, with its first 99 characters in the buffer and
// reading resumed after the 100th, whatever follows.
TEST(Tokens, ReportsATokenThatDoesNotFit) {
  struct tcase {
    std::string text;
    std::string token;
    bool whole;
    std::string rest;
  };
  const std::string c99(99, 'x');
  const tcase cases[] = {
      {c99, c99, true, ""},
      {c99 + "]", c99, true, "]"},
      {" " + c99 + " y", c99, true, " y"},
      {c99 + "Z", c99, false, ""},
      {c99 + "Z]", c99, false, "]"},
      {c99 + "Z--\n]", c99, false, "--\n]"},
      {c99 + "ZYX", c99, false, "YX"},
      {"-- " + c99 + "Z\n" + c99, c99, true, ""},  // a comment is no token
      {"", "", true, ""},
      {"[", "[", true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("input: " + c.text);
    memory_input in(c.text);
    char buf[token_capacity];
    EXPECT_EQ(next_token(in.get(), buf), c.whole);
    EXPECT_EQ(buf, c.token);
    EXPECT_EQ(in.rest(), c.rest);
  }
}

TEST(Tokens, LeavesTheCharacterAfterATokenUnread) {
  memory_input in("abc]  \n--x\ny");
  char buf[token_capacity];
  next_token(in.get(), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(in.rest(), "]  \n--x\ny");
}

TEST(Tokens, ValueSpaceIsTheSixAsciiBlanks) {
  for (int c = -1; c < 256; ++c) {
    const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(is_value_space(c), blank) << "byte " << c;
  }
}

// The tokenizer done one character at a time with a push-back after every
// token and every run of whitespace: the oracle for token_reader, which
// holds that character instead.
bool plain_next_token(FILE *in, char buf[token_capacity]) {
  const auto constituent = [](int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
  };
  const auto skip_space = [in] {
    int c;
    while ((c = std::getc(in)) != EOF && is_value_space(c)) {
    }
    if (c != EOF) {
      std::ungetc(c, in);
    }
  };
  skip_space();
  for (int i = 0;;) {
    const int c = std::getc(in);
    if (c == EOF) {
      buf[i] = '\0';
      return true;
    }
    buf[i] = static_cast<char>(c);
    if (i == 1 && c == '-' && buf[0] == '-') {
      int d;
      while ((d = std::getc(in)) != EOF && d != '\n') {
      }
      skip_space();
      i = 0;
      continue;
    }
    if (constituent(c)) {
      if (++i == token_capacity) {
        buf[token_capacity - 1] = '\0';
        return false;
      }
      continue;
    }
    if (i > 0) {
      std::ungetc(c, in);
    } else {
      i = 1;
    }
    buf[i] = '\0';
    return true;
  }
}

// Random texts of the pieces that matter (comments, long runs, bytes past
// ASCII, the end of input inside a token or a comment), read for a random
// number of tokens both ways: the same tokens, and the same bytes left.
TEST(Tokens, ReaderMatchesOneCallPerToken) {
  const char *const pieces[] = {"a", "Z9",       "1.5e-3", "_",    "+",  "-",   "--", "-- note\n",
                                " ", "\n",       "\t",     "\r\n", "[",  "]",   ",",  "(",
                                ")", "\xc3\xa9", "\xff",   "\v",   "--", "x--y"};
  std::mt19937_64 rng(3);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 30); n > 0; --n) {
      text +=
          rng() % 40 == 0 ? std::string(90 + rng() % 30, 'q') : pieces[rng() % std::size(pieces)];
    }
    const int stop = static_cast<int>(rng() % 40);
    memory_input fast_in(text);
    memory_input plain_in(text);
    {
      token_reader reader(fast_in.get());
      char fast[token_capacity];
      char plain[token_capacity];
      for (int k = 0; k < stop; ++k) {
        const bool fast_whole = reader.next(fast);
        const bool plain_whole = plain_next_token(plain_in.get(), plain);
        ASSERT_STREQ(fast, plain) << "token " << k << " of \"" << text << '"';
        ASSERT_EQ(fast_whole, plain_whole) << "token " << k << " of \"" << text << '"';
      }
    }
    ASSERT_EQ(fast_in.rest(), plain_in.rest())
        << "after " << stop << " tokens of \"" << text << '"';
  }
}

}  // namespace
