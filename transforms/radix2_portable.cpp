// The portable batch kernel: the lane type of four plain doubles, for
// CPUs without AVX2, over the kernel template of radix2_kernel.h.  Built
// for the baseline instruction set, like the rest of the library.
#include "lanes_scalar.h"
#include "radix2.h"
#include "radix2_kernel.h"

namespace {

// Four vectors of a batch in plain doubles, for CPUs without AVX2: the
// DFT's portable lane type with the pieces of two elements the radix-2
// rows take.  The compiler may pair products and differences into SSE2
// registers, which round exactly as scalars do.
struct four_lanes : four_doubles {
  static constexpr int32_t fixed_log_max = 10;
  // r[i] takes element i of the four pieces of two elements p, p + s, ...,
  // one per lane.
  static void load_pairs(const double *p, int64_t s, type r[2]) {
    for (int i = 0; i < 2; ++i) r[i] = {{p[i], p[s + i], p[2 * s + i], p[3 * s + i]}};
  }
  // The inverses: lane l of r[i] to element i of piece l.
  static void store_pairs(const type r[2], double *p, int64_t s) {
    for (int i = 0; i < 2; ++i)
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
