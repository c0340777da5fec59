// The discrete Fourier transforms on AVX-512 registers: eight vectors of
// a batch in the eight lanes of a register.  Built like radix2_avx512.cpp
// (-mavx512f, no contraction); only dft_kernel_of calls into it, on CPUs
// and systems that run AVX-512F.
#include "dft_plan.h"

#if defined(__x86_64__) && defined(__AVX512F__)

#include "dft_kernel.h"
#include "lanes_avx512.h"
#include "lanes_scalar.h"

namespace {

void avx512_run(const dft_job &job, double *work, int64_t begin, int64_t end) {
  dft_run_range<avx512_doubles, one_double>(job, work, begin, end);
}

}  // namespace

const dft_kernel dft_avx512 = {avx512_run, dft_one_core<one_double>, avx512_doubles::lanes};

#else

const dft_kernel dft_avx512 = {nullptr, nullptr, 8};

#endif
