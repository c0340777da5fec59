// Which batch kernel a context's transforms run on: what this CPU and its
// operating system run, ZORVIK_KERNEL, and the configuration's choice.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zrt.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

const char *const kernel_names[zrt_kernel_count] = {"portable", "avx2", "avx512"};

#if defined(__x86_64__)
// The state the system saves on a context switch (XCR0).  Only to be read
// when cpuid reports OSXSAVE: xgetbv faults otherwise.
uint64_t saved_state() {
  uint32_t lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}
#endif

// Null when the library holds the kernel, else why not: a compiler or
// target without its instruction set.
const char *built(int32_t kernel) {
  if (((zrt_kernels_built >> kernel) & 1) != 0) return nullptr;
  return kernel == zrt_kernel_avx2 ? "this build of the library has no AVX2 kernel"
                                   : "this build of the library has no AVX-512 kernel";
}

// Why this CPU and system cannot run the kernel, or null when they can.
// A kernel needs its instructions (cpuid) and the system to save the
// registers they use: the YMM state for AVX2, the opmask and all of the
// ZMM state for AVX-512F.
const char *why_not_here(int32_t kernel) {
  if (kernel == zrt_kernel_portable) return nullptr;
  if (((zrt_kernels_hidden >> kernel) & 1) != 0)
    return kernel == zrt_kernel_avx2 ? "this CPU has no AVX2" : "this CPU has no AVX-512F";
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return "this CPU reports no features";
  const bool osxsave = (c & bit_OSXSAVE) != 0, avx = (c & bit_AVX) != 0;
  unsigned leaf7b = 0;
  if (__get_cpuid_count(7, 0, &a, &leaf7b, &c, &d) == 0) leaf7b = 0;
  const uint64_t state = osxsave ? saved_state() : 0;
  constexpr uint64_t sse_ymm = 0x6, opmask_zmm = 0xe0;
  if (kernel == zrt_kernel_avx2) {
    if (!avx || (leaf7b & bit_AVX2) == 0) return "this CPU has no AVX2";
    if ((state & sse_ymm) != sse_ymm) return "this system does not save the AVX registers";
    return built(kernel);
  }
  if ((leaf7b & bit_AVX512F) == 0) return "this CPU has no AVX-512F";
  if ((state & (sse_ymm | opmask_zmm)) != (sse_ymm | opmask_zmm))
    return "this system does not save the AVX-512 registers";
  return built(kernel);
#else
  return kernel == zrt_kernel_avx2 ? "this CPU has no AVX2" : "this CPU has no AVX-512F";
#endif
}

// ZORVIK_KERNEL, read at every call, as the kernel it names: -1 when it
// is unset or empty, -2 when it names no kernel this CPU runs, with its
// value and the reason in *value and *why.
int32_t kernel_from_environment(const char **value, const char **why) {
  const char *name = std::getenv("ZORVIK_KERNEL");
  if (name == nullptr || name[0] == '\0') return -1;
  const int32_t kernel = zrt_kernel_named(name);
  *value = name;
  *why = kernel < 0 ? "no such kernel (portable, avx2 or avx512)" : why_not_here(kernel);
  return *why == nullptr ? kernel : -2;
}

}  // namespace

int32_t zrt_kernels_hidden = 0;
int32_t zrt_kernels_built = 1 << zrt_kernel_portable;

const char *zrt_kernel_name(int32_t kernel) { return kernel_names[kernel]; }

int32_t zrt_kernel_named(const char *name) {
  for (int32_t k = 0; k < zrt_kernel_count; ++k)
    if (std::strcmp(name, kernel_names[k]) == 0) return k;
  return -1;
}

bool zrt_kernel_runs_here(int32_t kernel) { return why_not_here(kernel) == nullptr; }

int32_t zrt_kernel_for(const zorvik_context_config *cfg) {
  if (cfg != nullptr && cfg->kernel >= 0) return cfg->kernel;
  const char *value = nullptr, *why = nullptr;
  const int32_t forced = kernel_from_environment(&value, &why);
  if (forced != -1) return forced < 0 ? -1 : forced;
  for (int32_t k = zrt_kernel_count - 1; k > 0; --k)
    if (zrt_kernel_runs_here(k)) return k;
  return zrt_kernel_portable;
}

extern "C" {

ZORVIK_API const char *zorvik_kernel(void) noexcept {
  const int32_t kernel = zrt_kernel_for(nullptr);
  return kernel < 0 ? nullptr : kernel_names[kernel];
}

ZORVIK_API const char *zorvik_kernel_error(void) noexcept {
  const char *value = nullptr, *why = nullptr;
  if (kernel_from_environment(&value, &why) != -2) return nullptr;
  // The value may be anything: a long one is cut, so that the reason
  // always shows, and control characters become '?', so that the text
  // stays one line.
  constexpr size_t shown = 64;
  const size_t length = std::strlen(value);
  char head[shown + 1];
  size_t i = 0;
  for (; i < shown && i < length; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    head[i] = c < 0x20 || c == 0x7f ? '?' : value[i];
  }
  head[i] = '\0';
  char cut[48] = "";
  if (length > shown) std::snprintf(cut, sizeof cut, "... (%zu bytes)", length);
  static thread_local char text[256];
  std::snprintf(text, sizeof text, "ZORVIK_KERNEL=%s%s: %s", head, cut, why);
  return text;
}

ZORVIK_API int zorvik_context_config_set_kernel(zorvik_context_config *cfg,
                                                const char *name) noexcept {
  if (cfg == nullptr) return 1;
  if (name == nullptr) {
    cfg->kernel = -1;
    return 0;
  }
  const int32_t kernel = zrt_kernel_named(name);
  if (kernel < 0 || !zrt_kernel_runs_here(kernel)) return 1;
  cfg->kernel = kernel;
  return 0;
}

}  // extern "C"
