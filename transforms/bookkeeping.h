// The bookkeeping of both entry computations, written once for the
// library's fast arithmetic and for the plain arithmetic the tests hold it
// against: which blocks each computation allocates in which phase, the
// exchanges of roles its radix2_fft calls make, the blocks each phase
// releases, the one cleanup path (bookkeeping.cpp), and the entry
// functions around it, the lock, the 32-bit extents, the result records
// (entry_wrapping.cpp).  An arithmetic supplies only the sweeps, as a
// table: a job record in, its buffers written.  Swapping that table is all
// that tells the plain computations from the library's.
//
// Sweep, phase, work pair and exchange of roles are the words of the
// glossary in CONTRIBUTING.md.  The exchanges of roles that the plain
// radix2_fft makes after every stage are replayed on the variables after
// the phase's sweeps, in the order the plain sweeps make them, so the
// memory log and the tags the blocks are released under do not depend on
// how a sweep computes.
#pragma once

#include <cstdint>

#include "radix2.h"
#include "zrt.h"

// The arithmetic of a computation: its sweeps over matrix i of the job
// (fft2D has one matrix, i = 0), in this order: `rows`, the first row
// pass, from the input; `columns`, both column passes; `final_rows`, the
// final row pass, into the result.  Which of the blocks that exist at the
// time carry the results from one sweep to the next is the arithmetic's
// choice.
template <class Job>
struct transform_arithmetic {
  // Called before any block is allocated, and only when there is an
  // element to compute, with the most stages of a pass and the bytes the
  // call's blocks hold at their peak; null when the arithmetic needs
  // nothing beyond the blocks.
  int (*take_workspace)(zorvik_context *ctx, int32_t stages, int64_t call_bytes,
                        radix2_workspace *ws);
  // Each returns 0, or non-zero with a message on the context.
  int (*rows)(const Job &job, int64_t i);
  int (*columns)(const Job &job, int64_t i);
  int (*final_rows)(const Job &job, int64_t i);
  // Every sweep of matrices 0 .. count-1 in an order of its own (the
  // matrices are independent, and which buffers carry a matrix's values
  // between its sweeps is again the arithmetic's choice); null: rows,
  // columns and final_rows, one matrix after another.  The exchanges of
  // roles are made afterwards in the plain order all the same.
  int (*matrices)(const Job &job, int64_t count);
};

// fouriertest's 21 blocks, declared in allocation order.  Pair B of the
// first row pass is allocated imaginary part first.
struct fouriertest_blocks {
  memblock result;            // 1: the output, [d0][d1][d2]
  memblock row_re, row_im;    // 2, 3: first row pass results, [d1][d2]
  fft_pair row_b, row_a;      // 4 row_b.im, 5 row_b.re, 6 row_a.re, 7 row_a.im: [d2]
  memblock col_re, col_im;    // 8, 9: second column pass results, transposed [d2][d1]
  fft_pair col1_a, col1_b;    // 10 to 13: first column pass, [d1]
  fft_pair col2_a, col2_b;    // 14 to 17: second column pass, [d1]
  fft_pair final_a, final_b;  // 18 to 21: final row pass, [d2]
};

// What the sweeps of one fouriertest call work on.
struct fouriertest_job {
  const double *in;  // the [d0][d1][d2] input, only read
  int32_t d0, d1, d2;
  // Stage counts: first row pass, first and second column pass, final row
  // pass.
  int32_t s1, s2, s3, s4;
  int32_t twiddles;  // the context's twiddle source, for arithmetic that computes its own
  fouriertest_blocks blocks;
  radix2_workspace workspace;  // filled by take_workspace, if the arithmetic has one
};

// Four passes over each [d1][d2] matrix of a [d0][d1][d2] stack with the
// given arithmetic; the real part of the last pass goes to *out, a block
// with one reference.  Returns 0, or 1 with a message on the context (a
// size beyond 2^63 bytes or negative, memory refused) and no block held.
int zrt_fouriertest(zorvik_context *ctx, memblock *out, int32_t *out_d0, int32_t *out_d1,
                    int32_t *out_d2, const double *in, int32_t d0, int32_t d1, int32_t d2,
                    const transform_arithmetic<fouriertest_job> &arith);

// fft2D's 22 blocks.  Each work pair is allocated source real, source
// imaginary, destination real, destination imaginary.
struct fft2d_blocks {
  fft_pair rows;              // row pass results, [n][m]
  fft_pair row_a, row_b;      // row pass work, [m]
  fft_pair transposed;        // second column pass results, [m][n]
  fft_pair col1_a, col1_b;    // first column pass work, [n]
  fft_pair col2_a, col2_b;    // second column pass work, [n]
  fft_pair result;            // final row pass results, [n][m]
  fft_pair final_a, final_b;  // final row pass work, [m]
};

// What the sweeps of one fft2D call work on.
struct fft2d_job {
  const double *in_re, *in_im;  // the n-by-m input, only read
  int32_t n, m;
  // Stage counts: row pass, first and second column pass, final row pass.
  int32_t s_rows, s_col1, s_col2, s_final;
  int32_t twiddles;  // the context's twiddle source, for arithmetic that computes its own
  fft2d_blocks blocks;
  radix2_workspace workspace;  // filled by take_workspace, if the arithmetic has one
};

// Four passes over a complex n-by-m matrix with the given arithmetic;
// both parts of the result come back in *out_re and *out_im, each with one
// reference.  Failures as for zrt_fouriertest.
int zrt_fft2D(zorvik_context *ctx, memblock *out_re, memblock *out_im, int32_t *out_n,
              int32_t *out_m, const double *in_re, const double *in_im, int32_t n, int32_t m,
              const transform_arithmetic<fft2d_job> &arith);

// The entry functions' work around a computation: the lock, the extents
// narrowed to 32 bits (or a message), the computation with `arith`, and
// the result record, which takes over the result blocks' single
// references (when the heap refuses a record, the result blocks go back
// and the status is 1).  A null context gives 1; a null out0 or in0 gives
// 1 with a message naming `function`, the exported entry function.
int fouriertest_entry(zorvik_context *ctx, zorvik_f64_3d **out0, const zorvik_f64_3d *in0,
                      const transform_arithmetic<fouriertest_job> &arith, const char *function);
int fft2d_entry(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                const zorvik_opaque_arr_c_2d *in0, const transform_arithmetic<fft2d_job> &arith,
                const char *function);

// The library's arithmetic, the batch kernel's (fouriertest.cpp, fft2d.cpp).
extern const transform_arithmetic<fouriertest_job> fouriertest_batched;
extern const transform_arithmetic<fft2d_job> fft2d_batched;
