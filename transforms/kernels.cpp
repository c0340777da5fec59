// Which batch kernel a context's transforms run on: the registry of the
// kernels, what this CPU and its operating system run, ZORVIK_KERNEL, and
// the configuration's choice; and so zorvik_context_new, which makes the
// context (runtime/context.cpp) on the kernel chosen here.
#include "kernels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dft_plan.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__)
// The state the system saves on a context switch (XCR0).  Only to be read
// when cpuid reports OSXSAVE: xgetbv faults otherwise.
uint64_t saved_state() {
  uint32_t lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}

// What cpuid and xgetbv report, or null when cpuid reports nothing.
struct cpu_report {
  bool avx, avx2, avx512f;
  uint64_t state;
};
const char *read_cpu(cpu_report *r) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return "this CPU reports no features";
  const bool osxsave = (c & bit_OSXSAVE) != 0;
  r->avx = (c & bit_AVX) != 0;
  unsigned leaf7b = 0;
  if (__get_cpuid_count(7, 0, &a, &leaf7b, &c, &d) == 0) leaf7b = 0;
  r->avx2 = (leaf7b & bit_AVX2) != 0;
  r->avx512f = (leaf7b & bit_AVX512F) != 0;
  r->state = osxsave ? saved_state() : 0;
  return nullptr;
}
constexpr uint64_t sse_ymm = 0x6, opmask_zmm = 0xe0;
#endif

// A kernel needs its instructions (cpuid) and the system to save the
// registers they use: the YMM state for AVX2, the opmask and all of the
// ZMM state for AVX-512F.
const char *avx2_lacks() {
#if defined(__x86_64__)
  cpu_report r{};
  if (const char *why = read_cpu(&r)) return why;
  if (!r.avx || !r.avx2) return "this CPU has no AVX2";
  if ((r.state & sse_ymm) != sse_ymm) return "this system does not save the AVX registers";
  return nullptr;
#else
  return "this CPU has no AVX2";
#endif
}

const char *avx512_lacks() {
#if defined(__x86_64__)
  cpu_report r{};
  if (const char *why = read_cpu(&r)) return why;
  if (!r.avx512f) return "this CPU has no AVX-512F";
  if ((r.state & (sse_ymm | opmask_zmm)) != (sse_ymm | opmask_zmm))
    return "this system does not save the AVX-512 registers";
  return nullptr;
#else
  return "this CPU has no AVX-512F";
#endif
}

// Why this build, CPU and system cannot run the kernel, or null when they
// can.
const char *why_not_here(int32_t kernel) {
  const zrt_kernel_row &k = zrt_kernels[kernel];
  if (k.cpu_lacks == nullptr) return nullptr;
  if (((zrt_kernels_hidden >> kernel) & 1) != 0) return k.hidden_reason;
  if (const char *why = k.cpu_lacks()) return why;
  const bool built = k.radix2->rows != nullptr && k.dft->run != nullptr &&
                     ((zrt_kernels_withheld >> kernel) & 1) == 0;
  return built ? nullptr : k.unbuilt_reason;
}

// "no such kernel (portable, avx2 or avx512)", every name of the
// registry; in a buffer of its own, since no heap is asked while a kernel
// is chosen.
const char *no_such_kernel() {
  static thread_local char text[128];
  size_t at = 0;
  const auto put = [&](const char *piece) {
    at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "%s", piece));
    if (at >= sizeof text) at = sizeof text - 1;
  };
  put("no such kernel (");
  for (int32_t k = 0; k < zrt_kernel_count; ++k) {
    put(k == 0 ? "" : k + 1 < zrt_kernel_count ? ", " : " or ");
    put(zrt_kernels[k].name);
  }
  put(")");
  return text;
}

// ZORVIK_KERNEL, read at every call, as the kernel it names: -1 when it
// is unset or empty, -2 when it names no kernel this CPU runs, with its
// value and the reason in *value and *why.
int32_t kernel_from_environment(const char **value, const char **why) {
  const char *name = std::getenv("ZORVIK_KERNEL");
  if (name == nullptr || name[0] == '\0') return -1;
  const int32_t kernel = zrt_kernel_named(name);
  *value = name;
  *why = kernel < 0 ? no_such_kernel() : why_not_here(kernel);
  return *why == nullptr ? kernel : -2;
}

}  // namespace

// Filled here, not as the library loads: every row's entry points are
// constants of their files.
constexpr zrt_kernel_row zrt_kernels[zrt_kernel_count] = {
    {zrt_kernel_portable, "portable", nullptr, nullptr, nullptr, &radix2_portable, &dft_portable},
    {zrt_kernel_avx2, "avx2", avx2_lacks, "this CPU has no AVX2",
     "this build of the library has no AVX2 kernel", &radix2_avx2, &dft_avx2},
    {zrt_kernel_avx512, "avx512", avx512_lacks, "this CPU has no AVX-512F",
     "this build of the library has no AVX-512 kernel", &radix2_avx512, &dft_avx512},
};

static_assert(
    [] {
      for (int32_t k = 0; k < zrt_kernel_count; ++k)
        if (zrt_kernels[k].id != k) return false;
      return true;
    }(),
    "a kernel's id is its row");

int32_t zrt_kernels_hidden = 0;
int32_t zrt_kernels_withheld = 0;

const char *zrt_kernel_name(int32_t kernel) { return zrt_kernels[kernel].name; }

int32_t zrt_kernel_named(const char *name) {
  for (const zrt_kernel_row &k : zrt_kernels)
    if (std::strcmp(name, k.name) == 0) return k.id;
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
  return kernel < 0 ? nullptr : zrt_kernels[kernel].name;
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

ZORVIK_API const char *zorvik_kernel_name(int k) noexcept {
  return k >= 0 && k < zrt_kernel_count ? zrt_kernels[k].name : nullptr;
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

ZORVIK_API zorvik_context *zorvik_context_new(const zorvik_context_config *cfg) noexcept {
  if (cfg == nullptr) return nullptr;
  // A kernel ZORVIK_KERNEL asks for and this CPU cannot give is a failure
  // (zorvik_kernel_error says why), not a silent fallback.
  const int32_t kernel = zrt_kernel_for(cfg);
  return kernel < 0 ? nullptr : zrt_context_new(cfg, kernel);
}

}  // extern "C"
