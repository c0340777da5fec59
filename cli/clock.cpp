// The wall clock of the timed runs.
#include "cli/clock.h"

#include <sys/time.h>

#include <cstddef>

int64_t get_wall_time() {
  timeval time;
  // The assertion's text is its report: keep it as written.
  // clang-format off
  CLI_ASSERT(gettimeofday(&time,NULL) == 0);
  // clang-format on
  return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}
