// The library's heap requests.  Every request of the library (records,
// count cells, block memory, scratch, twiddle tables, error texts and
// their slots) goes through zrt_malloc or zrt_memalign, so that the test
// hook below reaches each of them; releases go straight to free().
#include <cstdlib>

#include "zrt.h"

std::atomic<int64_t> zrt_fail_heap_after{-1};
std::atomic<bool> zrt_fail_heap_stays{false};

namespace {

// True when the hook refuses this request.  Counting down is a
// compare-and-swap, so that requests from several threads each take one
// step; with the hook off (-1) it is a single load.
bool refused_by_hook() {
  int64_t n = zrt_fail_heap_after.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (n == 0) {
      if (zrt_fail_heap_stays.load(std::memory_order_relaxed)) return true;
      if (zrt_fail_heap_after.compare_exchange_weak(n, -1, std::memory_order_relaxed)) return true;
    } else if (zrt_fail_heap_after.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
      return false;
    }
  }
  return false;
}

}  // namespace

void *zrt_malloc(size_t bytes) {
  if (refused_by_hook()) return nullptr;
  // Never a request for 0 bytes, whose result the C library may give as
  // null, which would read as a refusal.
  return std::malloc(bytes > 0 ? bytes : 1);
}

void *zrt_memalign(size_t alignment, size_t bytes) {
  if (refused_by_hook()) return nullptr;
  void *data = nullptr;
  if (posix_memalign(&data, alignment, bytes > 0 ? bytes : 1) != 0) return nullptr;
  return data;
}
