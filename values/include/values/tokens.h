// The tokenizer of the text value format.
#pragma once

#include <cstdio>

constexpr int token_capacity = 100;  // 99 characters and the NUL

bool is_value_space(int c);  // blank, \t, \n, \v, \f, \r

// Reads the next token from in into buf (always NUL-terminated).  Skips
// whitespace and "--" line comments that start where a token would; the
// end of input gives the empty token, every time.  Returns false for a
// token that does not fit: buf then holds its first 99 characters, the
// 100th is dropped and reading resumes with the 101st.  Such a token is
// never a valid part of a value, however its first characters read.
bool next_token(FILE *in, char buf[token_capacity]);

// Reads a run of tokens as that many calls of next_token would, but holds
// the one character read past a token (or past whitespace) instead of
// pushing it back every time; finish(), or the destructor, pushes it back,
// so the stream is left just as next_token leaves it.
class token_reader {
 public:
  explicit token_reader(FILE *in) : in_(in) {}
  ~token_reader() { finish(); }
  token_reader(const token_reader &) = delete;
  token_reader &operator=(const token_reader &) = delete;

  bool next(char buf[token_capacity]);  // as next_token
  void finish();

 private:
  FILE *in_;
  int held_ = EOF;  // EOF: nothing held
};
