#include "values/tokens.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_streams.h"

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
      // 99 characters fit; the 100th is dropped and reading goes on after it.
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

}  // namespace
