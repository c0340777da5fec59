// The batch kernel on eight portable lanes: the AVX-512 kernel's
// lane-count logic (row groups of eight, one batch a tile, the 8x8 and
// 2x8 moves) on any machine, held against the plain bits like the
// library's kernels.
#include <cstring>

#include "add_in_order.h"
#include "kernels_here.h"
#include "radix2_kernel.h"

namespace {

struct eight_lanes {
  static constexpr int lanes = 8;
  // Code of its own to 256, rows and tiles read and written in place from
  // 16 (columns) or 64 (rows) to 256: every path of the kernel (256 has
  // ends of four stages), at a fraction of the build time of longer fixed
  // lengths (49 s to 2^13 against 9 s to 2^6 with GCC).
  static constexpr int32_t fixed_log_max = 8;
  // 32 registers: units of four fused stages.
  static constexpr bool fuse_four = true;
  // GCC's vector extension (clang has it too): lane by lane, each
  // product and difference rounded as the scalar operation.
  typedef double type __attribute__((vector_size(64)));
  static type load(const double *p) {
    type v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static type loadu(const double *p) { return load(p); }
  static void store(double *p, type v) { std::memcpy(p, &v, sizeof v); }
  static void storeu(double *p, type v) { store(p, v); }
  // Lane by lane: 0.0 + x would make a -0.0 twiddle +0.0.
  static type bcast(const double *p) {
    type v;
    for (int l = 0; l < 8; ++l) v[l] = *p;
    return v;
  }
  static type zero() { return type{}; }
  // Each lane's sum in the written operand order: the compiler may swap
  // the operands of a vector sum, and the order decides which NaN comes
  // through.
  static type add(type a, type b) {
    for (int l = 0; l < 8; ++l) a[l] = add_in_order(a[l], b[l]);
    return a;
  }
  static type sub(type a, type b) { return a - b; }
  static type mul(type a, type b) { return a * b; }
  // r[i] takes element i of the eight pieces p + l*s, one per lane.
  template <int N>
  static void load_pieces(const double *p, int64_t s, type r[N]) {
    for (int i = 0; i < N; ++i)
      for (int l = 0; l < 8; ++l) r[i][l] = p[l * s + i];
  }
  template <int N>
  static void store_pieces(const type r[N], double *p, int64_t s) {
    for (int i = 0; i < N; ++i)
      for (int l = 0; l < 8; ++l) p[l * s + i] = r[i][l];
  }
  static void load_square(const double *p, int64_t s, type r[8]) { load_pieces<8>(p, s, r); }
  static void store_square(const type r[8], double *p, int64_t s) { store_pieces<8>(r, p, s); }
};

void eight_rows(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<eight_lanes>::rows(pass, scratch, begin, end);
}
void eight_columns(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<eight_lanes>::columns(pass, scratch, begin, end);
}

}  // namespace

const radix2_kernel eight_portable_lanes = {eight_rows, eight_columns, eight_lanes::lanes};
