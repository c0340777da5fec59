// Fatal exit of the command line, exported for hosts that want the same
// messages; the library itself never ends the process.
#include <zorvik.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
const char *progname = "zorvik";
}

extern "C" ZORVIK_API void zrt_set_progname(const char *name) noexcept {
  progname = name != nullptr ? name : "zorvik";
}

extern "C" ZORVIK_API void zrt_panic(int status, const char *fmt, ...) noexcept {
  std::fprintf(stderr, "%s: ", progname);
  if (fmt != nullptr) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
  }
  std::exit(status);
}
