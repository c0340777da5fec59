// The tokenizer of the text value format.
#pragma once

#include <cstdio>

constexpr int token_capacity = 100;  // 99 characters and the NUL

bool is_value_space(int c);  // blank, \t, \n, \v, \f, \r

// Reads the next token from in into buf (always NUL-terminated).  Skips
// whitespace and "--" line comments that start where a token would; the
// end of input gives the empty token, every time.
void next_token(FILE *in, char buf[token_capacity]);
