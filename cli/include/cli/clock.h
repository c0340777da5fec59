// The wall clock of the timed runs, and the command lines' assertion.
#pragma once

#include <cstdint>

// Always-on assertion with the C library's standard report (program, file,
// line, function, condition), then abort, whatever NDEBUG says: it guards
// conditions ordinary use cannot reach (a clock that cannot be read).  The
// library keeps its own; the command lines see only the public header.
// The GNU attribute, not [[noreturn]]: <assert.h> may have declared the
// function first, and clang rejects [[noreturn]] on a redeclaration.
extern "C" __attribute__((__noreturn__)) void __assert_fail(const char *assertion, const char *file,
                                                            unsigned int line,
                                                            const char *function) noexcept;
#define CLI_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : __assert_fail(#expr, __FILE__, __LINE__, __func__))

// Wall-clock time in microseconds (gettimeofday).  A clock that cannot be
// read fails the assertion "gettimeofday(&time,NULL) == 0".
int64_t get_wall_time();
