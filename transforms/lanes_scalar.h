// Lane types of plain doubles: one lane (the transforms' single vectors,
// on every kernel) and four (the portable kernel).  Each operation is the
// scalar one, the compiler free to pair them in SSE2 registers, which
// round exactly as scalars do.  Internal linkage: each kernel's file
// includes these and compiles them with its own flags.
#pragma once

#include <cstdint>
#include <cstring>

#include "add_in_order.h"

namespace {

// -x, hidden from the optimiser: compilers take a NaN's sign for
// unspecified and fold a negation into the operation that uses it (a -
// (-b) into a + b, (-b) * c into -(b * c)), which passes on another NaN
// than the written operations do.
inline double negated(double x) {
  x = -x;
#if defined(__x86_64__)
  asm("" : "+x"(x));
#else
  asm("" : "+g"(x));
#endif
  return x;
}

struct one_double {
  static constexpr int lanes = 1;
  using type = double;
  static type load(const double *p) { return *p; }
  static void store(double *p, type v) { *p = v; }
  static type bcast(const double *p) { return *p; }
  static type zero() { return 0.0; }
  static type add(type a, type b) { return add_in_order(a, b); }
  static type sub(type a, type b) { return a - b; }
  static type mul(type a, type b) { return a * b; }
  static type neg(type a) { return negated(a); }
};

struct four_doubles {
  static constexpr int lanes = 4;
  struct type {
    double x[4];
  };
  static type load(const double *p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store(double *p, type v) { std::memcpy(p, v.x, sizeof v.x); }
  static type bcast(const double *p) { return {{*p, *p, *p, *p}}; }
  static type zero() { return {{0.0, 0.0, 0.0, 0.0}}; }
  static type add(type a, type b) {
    return {{add_in_order(a.x[0], b.x[0]), add_in_order(a.x[1], b.x[1]),
             add_in_order(a.x[2], b.x[2]), add_in_order(a.x[3], b.x[3])}};
  }
  static type sub(type a, type b) {
    return {{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2], a.x[3] - b.x[3]}};
  }
  static type mul(type a, type b) {
    return {{a.x[0] * b.x[0], a.x[1] * b.x[1], a.x[2] * b.x[2], a.x[3] * b.x[3]}};
  }
  static type neg(type a) {
    return {{negated(a.x[0]), negated(a.x[1]), negated(a.x[2]), negated(a.x[3])}};
  }
  static type loadu(const double *p) { return load(p); }
  static void storeu(double *p, type v) { store(p, v); }
  // Lane l of r[i] takes p[l*s + i]; store_square is the inverse.
  static void load_square(const double *p, int64_t s, type r[4]) {
    for (int i = 0; i < 4; ++i)
      for (int l = 0; l < 4; ++l) r[i].x[l] = p[l * s + i];
  }
  static void store_square(const type r[4], double *p, int64_t s) {
    for (int i = 0; i < 4; ++i)
      for (int l = 0; l < 4; ++l) p[l * s + i] = r[i].x[l];
  }
  // Lane l takes the complex value at p + l*s.
  static void load_complex(const double *p, int64_t s, type &re, type &im) {
    for (int l = 0; l < 4; ++l) re.x[l] = p[l * s], im.x[l] = p[l * s + 1];
  }
  // Four interleaved complex values to their parts, and back.
  static void deinterleave(const double *p, type &re, type &im) {
    for (int l = 0; l < 4; ++l) re.x[l] = p[2 * l], im.x[l] = p[2 * l + 1];
  }
  static void interleave(type re, type im, double *p) {
    for (int l = 0; l < 4; ++l) p[2 * l] = re.x[l], p[2 * l + 1] = im.x[l];
  }
};

}  // namespace
