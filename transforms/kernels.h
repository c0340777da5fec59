// The kernel registry: one row per batch kernel, what a context's passes
// may run on.  The tests, the self-test (through zorvik_kernel_name) and
// the benchmark go over its rows; a new kernel is a new row.  (Kernel:
// the glossary in CONTRIBUTING.md.)
#pragma once

#include <cstdint>

#include "radix2.h"
#include "zrt.h"

struct dft_kernel;  // transforms/dft_plan.h

// A kernel's id: its row in zrt_kernels, and the value of
// zorvik_context::kernel.  Narrowest first: the widest a CPU runs is the
// default.
enum zrt_kernel_id : int32_t {
  zrt_kernel_portable = 0,
  zrt_kernel_avx2 = 1,
  zrt_kernel_avx512 = 2,
};
constexpr int32_t zrt_kernel_count = 3;

struct zrt_kernel_row {
  zrt_kernel_id id;
  const char *name;  // as ZORVIK_KERNEL, zorvik_kernel and zorvik_kernel_name give it
  // The CPU check: null when this CPU has the kernel's instructions and
  // the system saves the registers they use (cpuid and xgetbv), else why
  // not.  Null for a kernel that runs anywhere.
  const char *(*cpu_lacks)();
  // Why not, when the test hook hides the kernel, and why not when this
  // build holds no code for it (a target without its instruction set).
  const char *hidden_reason;
  const char *unbuilt_reason;
  // The entry points, one table per engine, read only once the kernel is
  // chosen: code built for an instruction set must not run before the
  // CPU check.  A table of null functions: not in this build.
  const radix2_kernel *radix2;
  const dft_kernel *dft;
};
extern const zrt_kernel_row zrt_kernels[zrt_kernel_count];

// zrt_kernels[kernel].name; zrt_kernel_named gives -1 for a name of no
// row.
const char *zrt_kernel_name(int32_t kernel);
int32_t zrt_kernel_named(const char *name);
// True when this build holds the kernel and this CPU and system run it.
bool zrt_kernel_runs_here(int32_t kernel);
// Test hooks: bit k set makes kernel k (not the portable one) one this
// CPU lacks (zrt_kernels_hidden), or one this build lacks
// (zrt_kernels_withheld).
extern int32_t zrt_kernels_hidden;
extern int32_t zrt_kernels_withheld;
// The kernel of a context made from cfg: the one cfg names; else the one
// ZORVIK_KERNEL names, when it is set and not empty; else the widest this
// CPU runs.  -1 when ZORVIK_KERNEL decides and names no kernel this CPU
// runs.  A null cfg stands for one that names none.
int32_t zrt_kernel_for(const zorvik_context_config *cfg);
