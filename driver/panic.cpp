// The command line's fatal exit: the program's name, the message, the
// status.  The library never ends the process; this is the driver's own.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "driver.h"

namespace {
const char *progname = "zorvik";
}

void set_progname(const char *name) { progname = name; }

void panic(int status, const char *fmt, ...) {
  std::fprintf(stderr, "%s: ", progname);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::exit(status);
}
