// The tokenizer of the text value format.
#include "values/tokens.h"

#include <array>

namespace {

enum : unsigned char { other_char, space_char, constituent_char };

// Letters, digits and "+-._" make up multi-character tokens; bytes outside
// 7-bit ASCII never do, whatever the locale says.
constexpr std::array<unsigned char, 256> char_classes = [] {
  std::array<unsigned char, 256> classes{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
    classes[static_cast<unsigned char>(c)] = space_char;
  }
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '-' || c == '.' || c == '_') {
      classes[c] = constituent_char;
    }
  }
  return classes;
}();

unsigned char class_of(int c) { return char_classes[static_cast<unsigned char>(c)]; }

}  // namespace

bool is_value_space(int c) { return c != EOF && class_of(c) == space_char; }

bool token_reader::next(char buf[token_capacity]) {
  const auto skip_space = [this](int c) {
    while (c != EOF && class_of(c) == space_char) {
      c = getc_unlocked(in_);
    }
    return c;
  };
  int c = held_;
  held_ = EOF;
  c = skip_space(c != EOF ? c : getc_unlocked(in_));
  int i = 0;
  for (;;) {
    if (c == EOF) {
      buf[i] = '\0';
      return true;
    }
    buf[i] = static_cast<char>(c);
    if (i == 1 && c == '-' && buf[0] == '-') {
      // "--" where a token starts is a line comment; inside a token
      // (a--b) the dashes are ordinary constituents.
      while ((c = getc_unlocked(in_)) != EOF && c != '\n') {
      }
      c = skip_space(getc_unlocked(in_));
      i = 0;
      continue;
    }
    if (class_of(c) == constituent_char) {
      if (++i == token_capacity) {
        // The 100th character is dropped, not pushed back: reading resumes
        // with the 101st.  What follows may well look like the end of the
        // token (a "]", or "--" opening a comment), so the caller is told.
        buf[token_capacity - 1] = '\0';
        return false;
      }
      c = getc_unlocked(in_);
      continue;
    }
    if (i > 0) {
      held_ = c;  // ends the token and comes next
    } else {
      i = 1;  // a lone punctuation character is a token of its own
    }
    buf[i] = '\0';
    return true;
  }
}

void token_reader::finish() {
  if (held_ != EOF) {
    ungetc(held_, in_);
    held_ = EOF;
  }
}

bool next_token(FILE *in, char buf[token_capacity]) {
  token_reader tokens(in);
  return tokens.next(buf);
}
