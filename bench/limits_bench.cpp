// The machine's own limits, measured where the benchmark runs: how many
// double additions a second each kernel's instructions give, how many
// bytes a second a copy moves on one thread and on all, how large the
// last-level cache is; and the two floors of the one-thread table that
// follow from them.
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <zorvik.h>

#include "harness.h"
#include "zrt.h"

namespace bench {

namespace {

// Additions per timing of a rate: about 20 ms at the rates measured here.
constexpr int64_t chain_rounds = int64_t{1} << 22;

// Twelve independent chains of the additions a kernel's lanes make, each
// one instruction of its lane type, written as instructions so that the
// compiler neither drops nor merges them: enough chains to cover the
// latency of an addition on every core measured (4 cycles, two adders).
// The operands never leave [1, 2), so no result is subnormal or infinite.
// Each times itself rather than through seconds_of: a lambda does not
// take its function's target.
#if defined(__x86_64__)
// The body of each: twelve chains of ADD (an instruction text on one
// operand) in T registers of constraint R, set up with SET.
#define ZB_CHAIN_SECONDS(T, SET, ADD, R)                                                          \
  T a[12];                                                                                        \
  for (int i = 0; i < 12; ++i) a[i] = SET(1.0 + i / 16.0);                                        \
  const T b = SET(0x1p-60);                                                                       \
  const auto t0 = std::chrono::steady_clock::now();                                               \
  for (int64_t r = 0; r < chain_rounds; ++r)                                                      \
    asm volatile(ADD("%0") ADD("%1") ADD("%2") ADD("%3") ADD("%4") ADD("%5") ADD("%6") ADD("%7")  \
                     ADD("%8") ADD("%9") ADD("%10") ADD("%11")                                    \
                 : "+" R(a[0]), "+" R(a[1]), "+" R(a[2]), "+" R(a[3]), "+" R(a[4]), "+" R(a[5]),  \
                   "+" R(a[6]), "+" R(a[7]), "+" R(a[8]), "+" R(a[9]), "+" R(a[10]), "+" R(a[11]) \
                 : R(b));                                                                         \
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
#define ZB_ADDSD(x) "addsd %12, " x "\n\t"
#define ZB_VADDPD(x) "vaddpd %12, " x ", " x "\n\t"

double same(double x) { return x; }

// The portable kernel's additions: one double each (add_in_order's addsd).
double scalar_seconds() { ZB_CHAIN_SECONDS(double, same, ZB_ADDSD, "x") }

// The AVX2 kernel's: four doubles each (vaddpd on ymm registers).
__attribute__((target("avx2"))) double avx2_seconds() {
  ZB_CHAIN_SECONDS(__m256d, _mm256_set1_pd, ZB_VADDPD, "x")
}

// The AVX-512 kernel's: eight doubles each (vaddpd on zmm registers).
__attribute__((target("avx512f"))) double avx512_seconds() {
  ZB_CHAIN_SECONDS(__m512d, _mm512_set1_pd, ZB_VADDPD, "v")
}
#undef ZB_CHAIN_SECONDS
#undef ZB_ADDSD
#undef ZB_VADDPD
#endif

// Double additions a second with `lanes` doubles an instruction: the
// median of five timings.
double rate_of(double (*seconds)(), int lanes) {
  std::vector<double> t;
  for (int r = 0; r < 5; ++r) t.push_back(seconds());
  return 12.0 * lanes * static_cast<double>(chain_rounds) / median(t);
}

// Bytes a second that `threads` threads move together, each copying a
// buffer of `bytes` into another with memcpy: the bytes read plus the
// bytes written (glibc writes copies this large past the cache, so no line
// is read before it is written).  The median of five rounds, each timed
// from the moment all threads are ready until the last is done.
double copy_rate(int threads, size_t bytes) {
  std::vector<std::vector<char>> from(threads), to(threads);
  for (int t = 0; t < threads; ++t) {
    from[t].assign(bytes, static_cast<char>(t + 1));
    to[t].assign(bytes, 0);  // every page touched before the clock starts
  }
  std::vector<double> rounds;
  for (int r = 0; r < 6; ++r) {
    std::barrier start(threads + 1), done(threads + 1);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        start.arrive_and_wait();
        std::memcpy(to[t].data(), from[t].data(), bytes);
        done.arrive_and_wait();
      });
    start.arrive_and_wait();
    const double s = seconds_of([&] { done.arrive_and_wait(); });
    for (std::thread &th : pool) th.join();
    if (r > 0) rounds.push_back(s);  // the first round warms the threads up
  }
  return 2.0 * static_cast<double>(bytes) * threads / median(rounds);
}

// The last-level cache in bytes, as the kernel reports it (sysconf's
// figure is cpuid's, which a virtual machine may fill in wrongly); 0 when
// unknown.
int64_t last_level_cache() {
  for (int index = 4; index >= 0; --index) {
    const std::string path =
        "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) continue;
    long long size = 0;
    char unit = 0;
    const int got = std::fscanf(f, "%lld%c", &size, &unit);
    std::fclose(f);
    if (got >= 1 && size > 0) return size * (unit == 'K' ? 1024 : unit == 'M' ? 1 << 20 : 1);
  }
  const long size = sysconf(_SC_LEVEL3_CACHE_SIZE);
  return size > 0 ? size : 0;
}

bool cpu_has(const char *feature) {
#if defined(__x86_64__)
  if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (std::strcmp(feature, "avx512f") == 0) return __builtin_cpu_supports("avx512f");
#endif
  (void)feature;
  return false;
}

// Additions of the radix-2 stages of one vector of length n: floor(n/2)
// butterflies a stage, floor(log2 n) stages, six additions or subtractions
// a butterfly (one each in the twiddled product's two parts, two in each
// of the outputs a + t and a - t).  Every butterfly counts, those whose
// second output is skipped too: the kernel computes them all.
double vector_additions(int64_t n) {
  int64_t stages = 0;
  for (int64_t t = n; t > 1; t /= 2) ++stages;
  return 6.0 * static_cast<double>(n / 2) * static_cast<double>(stages);
}

}  // namespace

machine_limits measure_limits() {
  machine_limits m{};
  m.threads = zrt_available_cpus();
  m.last_level_cache = last_level_cache();
#if defined(__x86_64__)
  m.portable_adds = rate_of(scalar_seconds, 1);
  m.avx2_adds = cpu_has("avx2") ? rate_of(avx2_seconds, 4) : NAN;
  m.avx512_adds = cpu_has("avx512f") ? rate_of(avx512_seconds, 8) : NAN;
#else
  m.portable_adds = m.avx2_adds = m.avx512_adds = NAN;
#endif
  // Buffers well past the last-level cache: four times it in all for one
  // thread (at least 128 MiB each), and as much over every thread.
  const size_t llc = static_cast<size_t>(m.last_level_cache > 0 ? m.last_level_cache : 32 << 20);
  const size_t one = std::max<size_t>(size_t{128} << 20, 2 * llc);
  m.copy_one = copy_rate(1, one);
  m.copy_all = copy_rate(m.threads, std::max<size_t>(size_t{16} << 20, 2 * one / m.threads));
  return m;
}

void print_limits(const machine_limits &m, const char *kernel) {
  std::printf(
      "Machine limits, measured here: double additions a second (12 independent chains of one "
      "core) %.2e portable (addsd), %.2e AVX2 (ymm), %.2e AVX-512 (zmm); copy %.1f GB/s on one "
      "thread, %.1f GB/s on %d (read plus written); last-level cache %lld MiB.  Kernel: %s.\n\n",
      m.portable_adds, m.avx2_adds, m.avx512_adds, m.copy_one * 1e-9, m.copy_all * 1e-9, m.threads,
      static_cast<long long>(m.last_level_cache >> 20), kernel);
}

const char *kernel_in_use() {
  const char *kernel = zorvik_kernel();
  return kernel != nullptr ? kernel : "none";
}

double additions_per_second(const machine_limits &m, const char *kernel) {
  if (std::strcmp(kernel, "avx512") == 0) return m.avx512_adds;
  if (std::strcmp(kernel, "avx2") == 0) return m.avx2_adds;
  return m.portable_adds;
}

// The arithmetic floor: the additions of the four passes (a row pass over
// d1 rows of d2, two column passes over d2 columns of d1, a row pass again,
// for each of the d0 matrices; the same for both entries) at the kernel's
// measured rate.  Products are left out: they go to other units, and the
// additions are the larger count.
//
// The memory floor, only where the data is larger than the last-level
// cache (more than half of it: a cache shared with other cores does not
// keep a set of its own size): the bytes the four passes must move at
// least, at the one-thread copy rate.  Where a matrix's own passes fit in
// half the cache (fouriertest: its input, two planes between passes and
// its output; fft2D: two planes each), only the stack's input and output
// must travel: 2 planes of d0*d1*d2 doubles for fouriertest, 4 for fft2D.
// Otherwise every pass reads its source and writes its destination from
// and to memory: fouriertest 1 + 2 (first row pass), 2 + 2 (both column
// passes, which run tile by tile in cache), 2 + 1 (the last): 10 planes;
// fft2D 4 + 4 + 4: 12 planes.
floors floors_of(const machine_limits &m, const char *kernel, bool fft2d, shape s) {
  const double matrices = s.d0;
  const double additions =
      matrices * (2.0 * s.d1 * vector_additions(s.d2) + 2.0 * s.d2 * vector_additions(s.d1));
  floors f{additions / additions_per_second(m, kernel), NAN};
  const double plane = 8.0 * s.d0 * s.d1 * s.d2, matrix_plane = 8.0 * s.d1 * s.d2;
  const double half_cache = m.last_level_cache / 2.0;
  const double per_matrix = (fft2d ? 8 : 4) * matrix_plane;
  const double io = (fft2d ? 4 : 2) * plane;
  if (m.last_level_cache <= 0 || io + per_matrix <= half_cache) return f;
  const double bytes = per_matrix <= half_cache ? io : (fft2d ? 12 : 10) * plane;
  f.memory = bytes / m.copy_one;
  return f;
}

}  // namespace bench
