// The discrete Fourier transforms' portable kernel: four plain doubles a
// batch, a single vector on one.
#include "dft_kernel.h"
#include "lanes_scalar.h"

namespace {

void portable_run(const dft_job &job, double *work, int64_t begin, int64_t end) {
  dft_run_range<four_doubles, one_double>(job, work, begin, end);
}

}  // namespace

const dft_kernel dft_portable = {portable_run, dft_one_core<one_double>, four_doubles::lanes};
