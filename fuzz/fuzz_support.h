// Shared pieces of the fuzz targets: the sanitizer options and the check
// that turns a broken property into a crash.  The streams over the
// fuzzer's bytes (memory_input, captured) come from tests/support.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "test_support.h"

// The readers must report refused allocations like the C library does, so
// the sanitizers return null instead of ending the run.  The cap keeps a
// header that asks for gigabytes from costing real memory; a request above
// it is an allocation failure for the reader to report.  Each executable
// has one target, so this is defined once; default visibility lets a
// shared sanitizer runtime find it.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

// A property of the readers failed: say which and crash, so the fuzzer
// keeps the input and the replay test fails.
#define FUZZ_REQUIRE(cond)                                                             \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
