// The portable batch kernel: the lane type of four plain doubles, for
// CPUs without AVX2, over the kernel template of radix2_kernel.h.  Built
// for the baseline instruction set, like the rest of the library.
#include <cstring>

#include "add_in_order.h"
#include "radix2.h"
#include "radix2_kernel.h"

namespace {

// Four vectors of a batch in plain doubles, for CPUs without AVX2.  The
// compiler may pair products and differences into SSE2 registers, which
// round exactly as scalars do.
struct four_lanes {
  static constexpr int lanes = 4;
  static constexpr int32_t fixed_log_max = 10;
  struct type {
    double x[4];
  };
  static type load(const double *p) { return {{p[0], p[1], p[2], p[3]}}; }
  static type loadu(const double *p) { return load(p); }
  static void store(double *p, type v) { std::memcpy(p, v.x, sizeof v.x); }
  static void storeu(double *p, type v) { store(p, v); }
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
  // r[i] takes element i of the four pieces p, p + s, ..., one per lane.
  static void load_square(const double *p, int64_t s, type r[4]) {
    for (int i = 0; i < 4; ++i) r[i] = {{p[i], p[s + i], p[2 * s + i], p[3 * s + i]}};
  }
  // The same for pieces of two elements.
  static void load_pairs(const double *p, int64_t s, type r[2]) {
    for (int i = 0; i < 2; ++i) r[i] = {{p[i], p[s + i], p[2 * s + i], p[3 * s + i]}};
  }
  // The inverses: lane l of r[i] to element i of piece l.
  static void store_pairs(const type r[2], double *p, int64_t s) {
    for (int i = 0; i < 2; ++i)
      for (int l = 0; l < 4; ++l) p[l * s + i] = r[i].x[l];
  }
  static void store_square(const type r[4], double *p, int64_t s) {
    for (int i = 0; i < 4; ++i)
      for (int l = 0; l < 4; ++l) p[l * s + i] = r[i].x[l];
  }
};

void portable_rows(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<four_lanes>::rows(pass, scratch, begin, end);
}
void portable_columns(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<four_lanes>::columns(pass, scratch, begin, end);
}

}  // namespace

const radix2_kernel radix2_portable = {portable_rows, portable_columns, four_lanes::lanes};
