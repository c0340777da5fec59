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

// A row of the discrete Fourier transforms' table (selftest_dft.cpp):
// numpy's name for the call, the zorvik_dft_* function by its kind, the
// sign and norm, the input's shape (row-major), the axes (naxes 0: every
// axis, in order) and the lengths (lengths[0] == 0: the defaults), and
// the digest of the result.
struct selftest_dft_case {
  const char *call;  // "fftn", "irfft2", ...
  const char *kind;  // "c2c", "r2c" or "c2r"
  int sign, norm;
  int32_t rank;  // 1 to 3
  int64_t shape[3];
  int32_t naxes;
  int32_t axes[3];
  int64_t lengths[3];
  const char *digest;  // SHA-256 of the result's bytes, lower-case hex
};
extern const std::span<const selftest_dft_case> selftest_dft_cases;

// SHA-256 of the doubles as little-endian IEEE 754 bytes, lower-case hex.
std::string selftest_digest_of(const double *values, int64_t count);

// The row's input as selftest_input makes one: the same doubles on every
// machine, in [-1, 1), complex ones as (re, im) pairs.
void selftest_dft_input(const selftest_dft_case &c, double *values);
// The digest of the row's result computed on ctx, its doubles as
// little-endian bytes in row-major order, complex ones as (re, im) pairs;
// empty when the call fails (the context keeps the message).
std::string selftest_dft_digest(zorvik_context *ctx, const selftest_dft_case &c);
// Runs the rows on ctx, each with its verdict line; the rows that matched.
size_t selftest_dft_run_on(FILE *out, zorvik_context *ctx,
                           std::span<const selftest_dft_case> cases);
// The verdict line of a row whose result has `digest` (empty: failed,
// the context's message follows) against `want`; true when they match.
bool selftest_verdict(FILE *out, zorvik_context *ctx, const std::string &digest, const char *want);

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

// Runs the cases and the transforms' rows (the stored tables unless told
// otherwise) with correctly rounded twiddles on each kernel this CPU runs,
// one context each, and the
// C library comparison for lengths up to 2^16, and writes a short report
// to out.  Returns 0 when every row matched its digest on every kernel, 1
// otherwise.
int selftest_run(FILE *out, std::span<const selftest_case> cases = selftest_cases,
                 std::span<const selftest_dft_case> dft_cases = selftest_dft_cases);
