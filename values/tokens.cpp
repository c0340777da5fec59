// The tokenizer of the text value format.
#include "values/tokens.h"

namespace {

// Letters, digits and "+-._" make up multi-character tokens; bytes outside
// 7-bit ASCII never do, whatever the locale says.
bool is_constituent(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

void skip_space(FILE *in) {
  int c;
  while ((c = getc_unlocked(in)) != EOF && is_value_space(c)) {
  }
  if (c != EOF) {
    ungetc(c, in);
  }
}

}  // namespace

bool is_value_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void next_token(FILE *in, char buf[token_capacity]) {
  skip_space(in);
  int i = 0;
  for (;;) {
    const int c = getc_unlocked(in);
    if (c == EOF) {
      buf[i] = '\0';
      return;
    }
    buf[i] = static_cast<char>(c);
    if (i == 1 && c == '-' && buf[0] == '-') {
      // "--" where a token starts is a line comment; inside a token
      // (a--b) the dashes are ordinary constituents.
      int d;
      while ((d = getc_unlocked(in)) != EOF && d != '\n') {
      }
      skip_space(in);
      i = 0;
      continue;
    }
    if (is_constituent(c)) {
      if (++i == token_capacity) {
        // The 100th character is dropped, not pushed back: reading resumes
        // with the 101st.
        buf[token_capacity - 1] = '\0';
        return;
      }
      continue;
    }
    if (i > 0) {
      ungetc(c, in);
    } else {
      i = 1;  // a lone punctuation character is a token of its own
    }
    buf[i] = '\0';
    return;
  }
}
