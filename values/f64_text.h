// The f64 literal without a stream: the text array writer formats into its
// own buffer and writes it out in large blocks.
#pragma once

// Room for the longest literal: "-", the 309 integer digits of the largest
// finite double, ".", six decimals and "f64" make 320 characters.
constexpr int f64_literal_capacity = 320;

// Writes the text that write_str_f64 prints for v (no NUL) at dst, which
// has room for f64_literal_capacity characters; returns the end.
char *format_f64_literal(char *dst, double v);
