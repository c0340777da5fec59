// The self-test: a fixed table of generated inputs run through the public
// interface with correctly rounded twiddles, each result's SHA-256 digest
// compared with the one stored here; and a comparison of the C library's
// twiddles with the correctly rounded ones.
#pragma once

#include <zorvik.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "cli/entries.h"

// One row of the table: an entry point, a shape ([d0][d1][d2] for
// fouriertest, [d1][d2] for fft2D, whose d0 is 1) and the digest of its
// result with correctly rounded twiddles.
struct selftest_case {
  cli_entry_id entry;
  int64_t d0, d1, d2;
  const char *digest;  // SHA-256 of the result's bytes, lower-case hex
};
extern const std::span<const selftest_case> selftest_cases;

// The case's input, generated in integer arithmetic (the same doubles on
// every machine): d0*d1*d2 values in [-1, 1), and for fft2D as many more
// for the imaginary parts.
void selftest_input(const selftest_case &c, double *values);

// The digest of the case's result computed on ctx: the result's doubles as
// little-endian IEEE 754 bytes, row-major, for fft2D all real parts and
// then all imaginary parts.  Empty when the computation fails (the
// context keeps the message).
std::string selftest_digest(zorvik_context *ctx, const selftest_case &c);

// How the C library's twiddles compare with the correctly rounded ones
// over every angle of the stages below `stages` (lengths up to 2^stages).
struct selftest_libm_check {
  int64_t angles;
  int64_t differing;
  int32_t first_stage;  // the first differing angle, when there is one
  int64_t first_k;
};
selftest_libm_check selftest_check_libm(int32_t stages);

// SHA-256 of the twiddle table of one source for the stages below
// `stages`: (cos, sin) of every angle, stage after stage, as little-endian
// bytes.
std::string selftest_twiddle_digest(int source, int32_t stages);

// Runs the cases (the stored table unless told otherwise) with correctly
// rounded twiddles on each kernel this CPU runs, one context each, and the
// C library comparison for lengths up to 2^16, and writes a short report
// to out.  Returns 0 when every row matched its digest on every kernel, 1
// otherwise.
int selftest_run(FILE *out, std::span<const selftest_case> cases = selftest_cases);
