// Always-on assertion with the C library's standard report (program, file,
// line, function, condition), then abort, whatever NDEBUG says: the
// conditions it guards cannot be recovered from.  Internal to the library:
// the command lines have their own (CLI_ASSERT in cli/include/cli/clock.h).
#pragma once

// The C library declares this only without NDEBUG.  The GNU attribute, not
// [[noreturn]]: clang rejects [[noreturn]] on a redeclaration, and
// <assert.h> may have declared it first.
extern "C" __attribute__((__noreturn__)) void __assert_fail(const char *assertion, const char *file,
                                                            unsigned int line,
                                                            const char *function) noexcept;

#define ZRT_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : __assert_fail(#expr, __FILE__, __LINE__, __func__))
