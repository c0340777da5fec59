// The readers of --runs, --threads and --twiddles.
#include "cli/options.h"

#include <zorvik.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "format.h"

// Turns option texts into checked values: each reader stores its result on success alone, and
// otherwise leaves the target as it was, fills *refusal and returns false. Both number readers
// clear errno first, because strtol signals overflow by ERANGE and does not reset errno on
// success.
bool cli_read_runs(const char *text, int32_t *runs, std::string *refusal) {
  errno = 0;
  const long n = std::strtol(text, nullptr, 10);
  if (n <= 0) {
    *refusal = cli_format("Need a positive number of runs, not %s\n", text);
    return false;
  }
  // 4294967297 would run once if it were wrapped.
  if (errno == ERANGE || n > INT32_MAX) {
    *refusal = cli_format("Need at most %d runs, not %s\n", INT32_MAX, text);
    return false;
  }
  *runs = static_cast<int32_t>(n);
  return true;
}

bool cli_read_threads(const char *text, int *threads, std::string *refusal) {
  char *end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // strtol would accept leading blanks and a sign, so the first character must be a digit: "+4"
  // and an empty text fail there, "4x" fails at *end.
  if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno == ERANGE ||
      n > INT_MAX) {
    *refusal =
        cli_format("Need a number of threads from 0 (every available core) up, not %s\n", text);
    return false;
  }
  *threads = static_cast<int>(n);
  return true;
}

int cli_twiddle_source_named(const char *name) {
  if (std::strcmp(name, "exact") == 0) return ZORVIK_TWIDDLES_EXACT;
  if (std::strcmp(name, "libm") == 0) return ZORVIK_TWIDDLES_LIBM;
  return -1;
}

bool cli_read_twiddles(const char *text, int *source, std::string *refusal) {
  const int named = cli_twiddle_source_named(text);
  if (named < 0) {
    *refusal = cli_format("Need exact or libm for --twiddles, not %s\n", text);
    return false;
  }
  *source = named;
  return true;
}
