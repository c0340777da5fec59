// The discrete Fourier transforms on AVX2 registers: four vectors of a
// batch in the four lanes of a register.  Built like radix2_avx2.cpp, with
// -mavx2 and without FMA; only dft_kernel_of calls into it, on CPUs that
// have AVX2.
#include "dft_plan.h"

#if defined(__x86_64__) && defined(__AVX2__) && !defined(__FMA__)

#include "dft_kernel.h"
#include "lanes_avx2.h"
#include "lanes_scalar.h"

namespace {

void avx2_run(const dft_job &job, double *work, int64_t begin, int64_t end) {
  dft_run_range<avx2_doubles, one_double>(job, work, begin, end);
}

}  // namespace

const dft_kernel dft_avx2 = {avx2_run, dft_one_core<one_double>, avx2_doubles::lanes};

#else

const dft_kernel dft_avx2 = {nullptr, nullptr, 4};

#endif
