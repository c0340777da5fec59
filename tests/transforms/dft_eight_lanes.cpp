// The discrete Fourier transforms on eight portable lanes: the AVX-512
// kernel's lane count on any machine, held against the plain bits like the
// library's kernels.
#include "dft_kernel.h"
#include "lanes_scalar.h"

namespace {

struct eight_doubles {
  static constexpr int lanes = 8;
  // GCC's vector extension (clang has it too): lane by lane, each product
  // and difference rounded as the scalar operation.
  typedef double type __attribute__((vector_size(64)));
  static type load(const double *p) {
    type v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double *p, type v) { std::memcpy(p, &v, sizeof v); }
  // Lane by lane: 0.0 + x would make a -0.0 root +0.0.
  static type bcast(const double *p) {
    type v;
    for (int l = 0; l < 8; ++l) v[l] = *p;
    return v;
  }
  static type zero() { return type{}; }
  // Each lane's sum in the written operand order (add_in_order.h).
  static type add(type a, type b) {
    for (int l = 0; l < 8; ++l) a[l] = add_in_order(a[l], b[l]);
    return a;
  }
  static type sub(type a, type b) { return a - b; }
  static type mul(type a, type b) { return a * b; }
  static type neg(type a) {
    for (int l = 0; l < 8; ++l) a[l] = negated(a[l]);
    return a;
  }
  static type loadu(const double *p) { return load(p); }
  static void storeu(double *p, type v) { store(p, v); }
  // The moves of the vector kernels, lane by lane.
  static void load_square(const double *p, int64_t s, type r[8]) {
    for (int i = 0; i < 8; ++i)
      for (int l = 0; l < 8; ++l) r[i][l] = p[l * s + i];
  }
  static void store_square(const type r[8], double *p, int64_t s) {
    for (int i = 0; i < 8; ++i)
      for (int l = 0; l < 8; ++l) p[l * s + i] = r[i][l];
  }
  static void load_complex(const double *p, int64_t s, type &re, type &im) {
    for (int l = 0; l < 8; ++l) re[l] = p[l * s], im[l] = p[l * s + 1];
  }
  static void deinterleave(const double *p, type &re, type &im) {
    for (int l = 0; l < 8; ++l) re[l] = p[2 * l], im[l] = p[2 * l + 1];
  }
  static void interleave(type re, type im, double *p) {
    for (int l = 0; l < 8; ++l) p[2 * l] = re[l], p[2 * l + 1] = im[l];
  }
};

void eight_run(const dft_job &job, double *work, int64_t begin, int64_t end) {
  dft_run_range<eight_doubles, one_double>(job, work, begin, end);
}

}  // namespace

extern const dft_kernel dft_eight_portable_lanes;
const dft_kernel dft_eight_portable_lanes = {eight_run, dft_one_core<one_double>,
                                             eight_doubles::lanes};
