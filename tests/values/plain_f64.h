// The f64 literal done the straightforward way, with sscanf and printf: the
// oracle that the library's fast reader and writer must match to the byte
// (and to the errno), and the baseline of the I/O benchmark.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "values/primtypes.h"

inline void plain_remove_underscores(char *token) {
  char *out = token;
  for (const char *p = token; *p != '\0'; ++p) {
    if (*p != '_') {
      *out++ = *p;
    }
  }
  *out = '\0';
}

// Underscores out, the three words, then "%lf%n" and the suffix rule.
inline int plain_read_f64(char *token, void *dst) {
  plain_remove_underscores(token);
  uint64_t bits = 0;
  if (std::strcmp(token, "f64.nan") == 0) {
    bits = 0x7ff8000000000000u;
  } else if (std::strcmp(token, "f64.inf") == 0) {
    bits = 0x7ff0000000000000u;
  } else if (std::strcmp(token, "-f64.inf") == 0) {
    bits = 0xfff0000000000000u;
  } else {
    double v = 0;
    int used = 0;
    if (std::sscanf(token, "%lf%n", &v, &used) != 1) {
      return 1;
    }
    const char *rest = token + used;
    if (*rest != '\0' && std::strcmp(rest, "f64") != 0) {
      return 1;
    }
    std::memcpy(dst, &v, sizeof v);
    return 0;
  }
  std::memcpy(dst, &bits, sizeof bits);
  return 0;
}

inline int plain_write_f64(FILE *out, const void *value) {
  double v;
  std::memcpy(&v, value, sizeof v);
  if (std::isnan(v)) {
    return std::fprintf(out, "%s", "f64.nan");
  }
  if (std::fabs(v) > DBL_MAX) {
    return std::fprintf(out, "%s", v >= 0 ? "f64.inf" : "-f64.inf");
  }
  return std::fprintf(out, "%.6ff64", v);
}

// f64 with the plain reader and writer: the text array reader and writer
// take their generic per-element path through it.
inline const primtype_info plain_f64_info = {" f64", "f64", 8, plain_write_f64, plain_read_f64};
