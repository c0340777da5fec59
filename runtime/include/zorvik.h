/*
 * zorvik: radix-2 Fourier transforms of f64 matrices, exact to the bit.
 *
 * Plain C interface of libzorvik.so.  Compiles as C11 and as C++.
 *
 * Threading: any number of threads may share a context.  Handle creation,
 * release and copy-out, and both entry functions, hold the context's mutex
 * for their whole duration; the raw and shape accessors take no lock.
 * The library starts threads only for a context whose configuration asks
 * for more than one (zorvik_context_config_set_num_threads); those
 * threads belong to the context, work only inside its entry calls, and
 * are joined by zorvik_context_free.
 *
 * fork(): the child may use and free every context it inherits.  A fork
 * waits until the calls in progress on every live context, in any thread,
 * have ended (the library's pthread_atfork handlers take each context's
 * lock), so the child finds each context as a call left it.  The
 * context's worker threads are the parent's: in the child its calls start
 * new ones when they need them, and zorvik_context_free there joins only
 * those.  A fork from a signal handler that interrupted a call of the
 * library on the same thread therefore waits for ever; a child made
 * without the fork handlers, as _Fork() makes it, may only exec.
 *
 * Ownership: the caller owns every configuration, context and handle it
 * creates or receives and releases each exactly once; handles go before
 * the context they were made with.  Input handles stay the caller's.
 *
 * Null arguments: every release function accepts a null record and does
 * nothing.  Any other null pointer argument makes a function return its
 * failure value (non-zero, or null) without doing anything else, and
 * leave a message naming the function and the argument when it has a
 * context to leave it on.  Each function below says what it does with
 * null, one line after "Null:".
 *
 * Status: functions returning int return 0 on success and non-zero on
 * failure.  A failed operation leaves a message for the thread that made
 * the call; zorvik_context_get_error hands it out on that thread.
 *
 * Failures: no function ends or aborts the process on a bad argument, a
 * negative size or a refused allocation; each is a failure value and a
 * message.  (A failed mutex operation is still fatal.)
 */
#ifndef ZORVIK_H
#define ZORVIK_H

#include <stdint.h>

#include "zorvik_version.h"

#if defined(ZORVIK_BUILDING_LIBRARY)
#define ZORVIK_API __attribute__((visibility("default")))
#else
#define ZORVIK_API
#endif

#if defined(__cplusplus)
#define ZORVIK_NOEXCEPT noexcept
extern "C" {
#else
#define ZORVIK_NOEXCEPT
#endif

typedef struct zorvik_context_config zorvik_context_config;
typedef struct zorvik_context zorvik_context;
typedef struct zorvik_f64_2d zorvik_f64_2d;
typedef struct zorvik_f64_3d zorvik_f64_3d;
typedef struct zorvik_opaque_arr_c_2d zorvik_opaque_arr_c_2d;

/* ---- Configuration ----------------------------------------------------- */

/* New configuration with debugging off; null when it cannot be allocated
 * (no message: there is no context).  The configuration is only read by
 * zorvik_context_new, so it may be changed or freed as soon as the
 * contexts made from it exist.
 * Null: zorvik_context_config_free(NULL) does nothing. */
ZORVIK_API zorvik_context_config *zorvik_context_config_new(void) ZORVIK_NOEXCEPT;
ZORVIK_API void zorvik_context_config_free(zorvik_context_config *cfg) ZORVIK_NOEXCEPT;

/* Non-zero: contexts made from cfg log every allocation and release on
 * standard error and report their peak usage.
 * Null: a null cfg is left alone; nothing happens. */
ZORVIK_API void zorvik_context_config_set_debugging(zorvik_context_config *cfg,
                                                    int flag) ZORVIK_NOEXCEPT;
/* Accepted for compatibility; has no effect (cfg is not looked at). */
ZORVIK_API void zorvik_context_config_set_logging(zorvik_context_config *cfg,
                                                  int flag) ZORVIK_NOEXCEPT;

/* Where the transforms take the sine and cosine of each twiddle angle
 * ((double)k * -6.283185307179586) / (double)(2 << s):
 * ZORVIK_TWIDDLES_LIBM, the default, from the C library's sincos, whose
 * last bits may differ between CPUs and C library versions, and so may
 * the results; ZORVIK_TWIDDLES_EXACT, the exact sine and cosine of that
 * double rounded correctly to nearest: the same bits on every machine.
 * Contexts take the setting when they are created.  Returns 0, or
 * non-zero for any other source, leaving cfg unchanged.
 * Null: a null cfg gives non-zero. */
#define ZORVIK_TWIDDLES_LIBM 0
#define ZORVIK_TWIDDLES_EXACT 1
ZORVIK_API int zorvik_context_config_set_twiddles(zorvik_context_config *cfg,
                                                  int source) ZORVIK_NOEXCEPT;

/* Threads an entry call of a context made from cfg may use, the calling
 * thread included: n >= 1, or 0 for as many as the process may run on
 * (its CPU affinity when the context is made); more than 256 count as
 * 256.  The default, 1, starts no thread.  The workers are started by the
 * first call that has enough work for them, reused by later calls and
 * joined by zorvik_context_free; a thread the system refuses is no error,
 * the call runs on the threads there are.  Every result bit, memory log
 * line and figure is the same for every thread count.  Returns 0, or
 * non-zero for a negative n, leaving cfg unchanged.
 * Null: a null cfg gives non-zero. */
ZORVIK_API int zorvik_context_config_set_num_threads(zorvik_context_config *cfg,
                                                     int n) ZORVIK_NOEXCEPT;

/* The batch kernel of contexts made from cfg: "portable", "avx2" or
 * "avx512" (see zorvik_kernel), or null for the default, which
 * zorvik_kernel names.  A name given here wins over ZORVIK_KERNEL.  Every
 * kernel gives the same bits.  Returns 0, or non-zero for an unknown name
 * or a kernel this CPU cannot run, leaving cfg unchanged.
 * Null: a null cfg gives non-zero; a null name sets the default. */
ZORVIK_API int zorvik_context_config_set_kernel(zorvik_context_config *cfg,
                                                const char *name) ZORVIK_NOEXCEPT;

/* ---- Context ----------------------------------------------------------- */

/* New context with its own memory accounting and mutex; null when it
 * cannot be allocated or the fork handlers (see fork() above) cannot be
 * registered (no message), or when ZORVIK_KERNEL names a kernel it cannot
 * use (see zorvik_kernel).  The context keeps no reference to cfg.
 * zorvik_context_free joins the context's worker threads (in a child of
 * fork(), only those started there), destroys the mutex, releases the
 * error texts still pending for any thread and any memory the context
 * keeps for reuse; every handle made with ctx must have been released and
 * every call on it ended before.
 * Null: zorvik_context_new(NULL) returns null; zorvik_context_free(NULL)
 * does nothing. */
ZORVIK_API zorvik_context *zorvik_context_new(const zorvik_context_config *cfg) ZORVIK_NOEXCEPT;
ZORVIK_API void zorvik_context_free(zorvik_context *ctx) ZORVIK_NOEXCEPT;

/* Always 0: every operation has finished when it returns (ctx is not
 * looked at). */
ZORVIK_API int zorvik_context_sync(zorvik_context *ctx) ZORVIK_NOEXCEPT;

/* The text of the calling thread's last failed call on ctx that it has
 * not taken yet, or null: each thread takes its own, and a thread that
 * did not fail gets null.  The text is handed out once: the caller owns it
 * and releases it with free().  Takes a lock of its own, never waiting for
 * another thread's computation.  The texts of threads that end untaken
 * are dropped by the context; a context holds at most one per thread.
 * Null: a null ctx gives null. */
ZORVIK_API char *zorvik_context_get_error(zorvik_context *ctx) ZORVIK_NOEXCEPT;

/* Accepted for compatibility; no effect: the library has no profiling to
 * pause (ctx is not looked at). */
ZORVIK_API void zorvik_context_pause_profiling(zorvik_context *ctx) ZORVIK_NOEXCEPT;
ZORVIK_API void zorvik_context_unpause_profiling(zorvik_context *ctx) ZORVIK_NOEXCEPT;

/* With debugging on, writes the peak memory line to standard error.
 * Null: a null ctx writes nothing. */
ZORVIK_API void zorvik_debugging_report(zorvik_context *ctx) ZORVIK_NOEXCEPT;

/* ---- f64 array handles ------------------------------------------------- */

/* New handles holding a copy of rows*cols (or d0*d1*d2) doubles read from
 * data; the raw forms read from (const char *)data + offset.  The caller
 * keeps data.  Null, with a message, for a negative extent, even in an
 * array without elements ("zorvik_new_f64_2d: dimension 1 is -3, which is
 * negative."), and when the byte count overflows int64 or the record or
 * its memory cannot be obtained.
 * Lock: held while the memory is taken and filled.
 * Null: a null ctx gives null; a null data gives null with a message
 * unless the array has no elements. */
ZORVIK_API zorvik_f64_2d *zorvik_new_f64_2d(zorvik_context *ctx, const double *data, int64_t dim0,
                                            int64_t dim1) ZORVIK_NOEXCEPT;
ZORVIK_API zorvik_f64_2d *zorvik_new_raw_f64_2d(zorvik_context *ctx, const unsigned char *data,
                                                int32_t offset, int64_t dim0,
                                                int64_t dim1) ZORVIK_NOEXCEPT;
ZORVIK_API zorvik_f64_3d *zorvik_new_f64_3d(zorvik_context *ctx, const double *data, int64_t dim0,
                                            int64_t dim1, int64_t dim2) ZORVIK_NOEXCEPT;
ZORVIK_API zorvik_f64_3d *zorvik_new_raw_f64_3d(zorvik_context *ctx, const unsigned char *data,
                                                int32_t offset, int64_t dim0, int64_t dim1,
                                                int64_t dim2) ZORVIK_NOEXCEPT;

/* Release the handle and its reference to the memory; 0.  Lock: held for
 * the whole call.
 * Null: a null arr does nothing and gives 0 (also with a null ctx); a
 * null ctx with a handle gives non-zero and releases nothing. */
ZORVIK_API int zorvik_free_f64_2d(zorvik_context *ctx, zorvik_f64_2d *arr) ZORVIK_NOEXCEPT;
ZORVIK_API int zorvik_free_f64_3d(zorvik_context *ctx, zorvik_f64_3d *arr) ZORVIK_NOEXCEPT;

/* Copy every element, row-major, to dst, which the caller provides with
 * room for them; 0.  Lock: held.
 * Null: a null ctx gives non-zero; a null arr, or a null dst for an array
 * with elements, gives non-zero with a message. */
ZORVIK_API int zorvik_values_f64_2d(zorvik_context *ctx, zorvik_f64_2d *arr,
                                    double *dst) ZORVIK_NOEXCEPT;
ZORVIK_API int zorvik_values_f64_3d(zorvik_context *ctx, zorvik_f64_3d *arr,
                                    double *dst) ZORVIK_NOEXCEPT;

/* The handle's own memory and shape, valid until the handle is released;
 * the handle keeps them.  No lock, no copy.
 * Null: ctx may be null (it only receives a message); a null arr gives
 * null, with a message when ctx is not null. */
ZORVIK_API unsigned char *zorvik_values_raw_f64_2d(zorvik_context *ctx,
                                                   zorvik_f64_2d *arr) ZORVIK_NOEXCEPT;
ZORVIK_API unsigned char *zorvik_values_raw_f64_3d(zorvik_context *ctx,
                                                   zorvik_f64_3d *arr) ZORVIK_NOEXCEPT;
ZORVIK_API const int64_t *zorvik_shape_f64_2d(zorvik_context *ctx,
                                              zorvik_f64_2d *arr) ZORVIK_NOEXCEPT;
ZORVIK_API const int64_t *zorvik_shape_f64_3d(zorvik_context *ctx,
                                              zorvik_f64_3d *arr) ZORVIK_NOEXCEPT;

/* ---- Complex matrix ---------------------------------------------------- */

/* New complex matrix holding a copy of rows*cols real parts read from re
 * and as many imaginary parts read from im, row-major.  The two parts are
 * made exactly as two zorvik_new_f64_2d calls would make them, real part
 * first, each under the lock and with its own "arr->mem" log line.  Null
 * on failure (as for zorvik_new_f64_2d, a negative extent included, or
 * the record refused), with a message left on the context and nothing
 * left allocated (a real part already made is released again).
 * Null: a null ctx gives null; a null re or im gives null with a message
 * unless the matrix has no elements. */
ZORVIK_API zorvik_opaque_arr_c_2d *zorvik_new_opaque_arr_c_2d(zorvik_context *ctx, const double *re,
                                                              const double *im, int64_t rows,
                                                              int64_t cols) ZORVIK_NOEXCEPT;

/* The same complex matrix from interleaved data, as numpy, C99 complex
 * and std::complex hold it: z holds rows*cols pairs (real part, imaginary
 * part), row-major, 2*rows*cols doubles.  The parts are made exactly as
 * zorvik_new_opaque_arr_c_2d makes them (the same records, locks,
 * accounting, "arr->mem" log lines and failures, real part first); both
 * are filled in one pass over z while the imaginary part's lock is held.
 * The caller keeps z.  Null on failure, with a message and nothing left
 * allocated.
 * Null: a null ctx gives null; a null z gives null with a message unless
 * the matrix has no elements. */
ZORVIK_API zorvik_opaque_arr_c_2d *zorvik_new_opaque_arr_c_2d_interleaved(
    zorvik_context *ctx, const double *z, int64_t rows, int64_t cols) ZORVIK_NOEXCEPT;

/* Copies the matrix to z, which the caller provides with room for
 * rows*cols pairs: real part, then imaginary part of each element,
 * row-major, in one pass over both parts; 0.  z must not overlap the
 * parts' memory.  Lock: held.  (A record whose parts differ in shape,
 * which no function of the library makes, gives non-zero with a message.)
 * Null: a null ctx gives non-zero; a null arr, or a null z for a matrix
 * with elements, gives non-zero with a message. */
ZORVIK_API int zorvik_values_opaque_arr_c_2d_interleaved(zorvik_context *ctx,
                                                         const zorvik_opaque_arr_c_2d *arr,
                                                         double *z) ZORVIK_NOEXCEPT;

/* Releases the real part, then the imaginary part (each under the lock),
 * then the record; 0.
 * Null: a null arr does nothing and gives 0; a null ctx with a matrix
 * gives non-zero and releases nothing. */
ZORVIK_API int zorvik_free_opaque_arr_c_2d(zorvik_context *ctx,
                                           zorvik_opaque_arr_c_2d *arr) ZORVIK_NOEXCEPT;

/* The real and the imaginary part of arr as f64 handles, to be read with
 * zorvik_values_f64_2d, zorvik_shape_f64_2d and the raw accessor.  They
 * are owned by arr: valid until arr is released, and never released by
 * the caller on their own.  No lock.
 * Null: ctx may be null; a null arr gives null, with a message when ctx
 * is not null. */
ZORVIK_API zorvik_f64_2d *zorvik_opaque_arr_c_2d_real(zorvik_context *ctx,
                                                      zorvik_opaque_arr_c_2d *arr) ZORVIK_NOEXCEPT;
ZORVIK_API zorvik_f64_2d *zorvik_opaque_arr_c_2d_imag(zorvik_context *ctx,
                                                      zorvik_opaque_arr_c_2d *arr) ZORVIK_NOEXCEPT;

/* ---- Entry points ------------------------------------------------------ */

/* Lengths: the passes are radix-2.  For extents that are powers of two the
 * four passes are, up to rounding, the 2-D discrete Fourier transform
 * applied twice: each matrix times rows*cols with both indices reversed
 * modulo their extents.  Any other extent gives the passes' own result,
 * deterministic to the bit but not a discrete Fourier transform. */

/* Row pass, two column passes, row pass over every matrix of a [d0][d1][d2]
 * stack; real part out.  On success stores a new handle in *out0, which
 * the caller owns (zorvik_free_f64_3d), and returns 0; on failure (a
 * refused allocation, an extent that does not fit in 32 bits, a negative
 * extent) returns non-zero, leaves *out0 unchanged and a message for the
 * calling thread, and the context's accounting as it was.  in0 stays the
 * caller's.  Lock: held for the whole call.
 * Null: a null ctx gives non-zero; a null out0 or in0 gives non-zero with
 * a message. */
ZORVIK_API int zorvik_entry_fouriertest(zorvik_context *ctx, zorvik_f64_3d **out0,
                                        const zorvik_f64_3d *in0) ZORVIK_NOEXCEPT;

/* The same four passes over a complex matrix, both parts kept.  Same
 * status, ownership, locking and null rules as zorvik_entry_fouriertest;
 * the result is released with zorvik_free_opaque_arr_c_2d. */
ZORVIK_API int zorvik_entry_fft2D(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                                  const zorvik_opaque_arr_c_2d *in0) ZORVIK_NOEXCEPT;

/* ---- Discrete Fourier transforms ---------------------------------------- */

/* numpy.fft's transforms, of any length >= 1, along any set of axes of an
 * array of up to ZORVIK_DFT_MAX_RANK dimensions: one call each, no plan.
 * The lengths are true discrete Fourier transforms (the entry points above
 * keep their radix-2 passes).  How each is computed (the stages of each
 * length, the order of the axes, where the normalisation is applied) is
 * fixed and written in docs/transforms.md, so every result bit is a
 * function of the input's bits, the call's arguments and the context's
 * twiddle source alone: the same for every thread count, kernel, batch
 * size, layout and alignment, and with ZORVIK_TWIDDLES_EXACT the same on
 * every machine.
 *
 * Arrays: in and out have the same rank, 1 <= rank <= ZORVIK_DFT_MAX_RANK,
 * and a shape of rank extents each, outermost first.  Element
 * (i[0], ..., i[rank-1]) lies at the pointer given plus the sum of
 * i[k] * strides[k] elements, where an element is a double for real arrays
 * and for each part of a split complex array (its real parts and its
 * imaginary parts, at the same offsets from their two pointers), and a
 * (real part, imaginary part) pair of doubles for an interleaved complex
 * array (C99 double _Complex, numpy's complex128, fftw_complex).  So a
 * C-order or Fortran-order array, or a numpy view, is passed as it is:
 * numpy's byte strides divided by the element's size (a byte stride that
 * is no multiple of it needs a copy).  Strides may be
 * negative (the pointer is then that of element (0, ..., 0), not the
 * lowest address) or zero on the input.  The output's elements must be
 * distinct, and this is checked in one sufficient form: taken in the
 * order of their absolute strides, the axes of out with more than one
 * index each have a stride larger than the largest offset the axes
 * before them reach.  Every array a numpy allocation or view makes
 * passes.  Any address a double may have will do; nothing needs more
 * alignment.
 *
 * Axes and lengths: naxes distinct axes, 1 <= naxes <= rank, each
 * 0 <= axis < rank or, as numpy counts, -rank <= axis < 0 for
 * axis + rank.  lengths[j] is the transform's length along axes[j]
 * (numpy's n and s), at least 1: the input is cut to it along that axis,
 * or padded with zeros.  An input extent of 0 along a transformed axis is
 * then all zeros, as in numpy.  The output's shape is the input's with
 * lengths[j] along axes[j]; for the real-to-complex transforms the last
 * transformed axis, axes[naxes - 1], holds lengths[naxes - 1] / 2 + 1
 * values, and the complex-to-real transforms read that many along it
 * (cut or padded) and write lengths[naxes - 1] reals.  out_shape must be
 * exactly this shape.  An output without elements (an extent 0 along an
 * axis that is not transformed, which numpy allows) is no error: nothing
 * is read or written.
 *
 * Sign: ZORVIK_DFT_FORWARD, -1, computes y[k] = sum over j of
 * x[j] * exp(-2 pi i j k / n) along each axis, numpy's fft;
 * ZORVIK_DFT_BACKWARD, +1, the same with exp(+2 pi i j k / n), numpy's
 * ifft before its scaling.  Norm, as numpy's norm=, with N the product of
 * the lengths: ZORVIK_NORM_BACKWARD (numpy's default) leaves the forward
 * sign unscaled and multiplies the backward sign's result by 1 / N;
 * ZORVIK_NORM_FORWARD the other way round; ZORVIK_NORM_ORTHO multiplies
 * both by 1 / sqrt(N).  The factor is one double, applied once
 * (docs/transforms.md gives its expression and the pass it is applied in).
 *
 * The numpy calls: fft, fft2 and fftn are zorvik_dft_c2c with the forward
 * sign, ifft, ifft2 and ifftn with the backward sign; rfft, rfft2 and
 * rfftn are zorvik_dft_r2c with the forward sign, irfft, irfft2 and irfftn
 * zorvik_dft_c2r with the backward sign; the Hermitian pair is the other
 * sign of each: hfft is zorvik_dft_c2r with the forward sign, ihfft
 * zorvik_dft_r2c with the backward sign (and over several axes scipy's
 * hfftn and ihfftn).  The same norm is passed as numpy's norm= in every
 * case.
 *
 * In place: the complex-to-complex transforms accept in and out as the
 * same array, that is the same pointers (both parts for the split form),
 * shape and strides.  Otherwise no memory may serve both: the range from
 * the lowest to the highest double that each part of in touches must not
 * meet that of any part of out, nor the ranges of out's two parts each
 * other.  The real transforms never work in place.
 *
 * Threads: up to the context's (zorvik_context_config_set_num_threads).
 * Memory: every temporary array that grows with the data (the half
 * spectrum between the passes of a c2r over several axes, the four steps'
 * buffer of a long length) is a memory block of the context, counted in
 * its figures and logged with debugging on under a tag of its own
 * (docs/transforms.md lists them), the same for every thread count; none
 * is left when the call returns.  Each thread's batch buffers are its
 * scratch and the plans of the lengths used are kept by the context, both
 * outside the figures, as the entries' working memory is (docs/c-api.md).
 * Lock: held for the whole call.
 *
 * Returns 0, or non-zero with a message for the calling thread, for: a
 * rank, an axis count, an axis, a repeated axis or a length out of range;
 * a negative extent; an out_shape other than the transform's; a sign or
 * norm that is none of the constants; arrays that meet otherwise than in
 * place, or output elements that are not distinct; a size or an offset
 * that does not fit in int64; a refused allocation.  After a refused
 * allocation the context's accounting is as before and out's contents are
 * unspecified; after any other failure nothing has been written.
 *
 * Null (every function below): a null ctx gives non-zero; a null shape,
 * or a null data pointer of an array that has elements, gives non-zero
 * with a message; null strides stand for C order (row-major and
 * contiguous), null axes for the last naxes axes in increasing order and
 * null lengths for numpy's defaults: the input's extents along the axes,
 * and for the complex-to-real transforms 2 * (m - 1) along the last of
 * them, where m is the input's extent there (m = 1 then gives length 0,
 * an error, as in numpy). */
#define ZORVIK_DFT_MAX_RANK 32
#define ZORVIK_DFT_FORWARD (-1)
#define ZORVIK_DFT_BACKWARD 1
#define ZORVIK_NORM_BACKWARD 0
#define ZORVIK_NORM_ORTHO 1
#define ZORVIK_NORM_FORWARD 2

/* Complex to complex, interleaved: in and out hold (real, imaginary)
 * pairs, their strides count pairs.
 * Null: as above. */
ZORVIK_API int zorvik_dft_c2c(zorvik_context *ctx, int32_t rank, const double *in,
                              const int64_t *in_shape, const int64_t *in_strides, double *out,
                              const int64_t *out_shape, const int64_t *out_strides, int32_t naxes,
                              const int32_t *axes, const int64_t *lengths, int sign,
                              int norm) ZORVIK_NOEXCEPT;

/* Complex to complex, split: the real and imaginary parts of each side at
 * the same offsets from their two pointers, strides in doubles.
 * Null: as above. */
ZORVIK_API int zorvik_dft_c2c_split(zorvik_context *ctx, int32_t rank, const double *in_re,
                                    const double *in_im, const int64_t *in_shape,
                                    const int64_t *in_strides, double *out_re, double *out_im,
                                    const int64_t *out_shape, const int64_t *out_strides,
                                    int32_t naxes, const int32_t *axes, const int64_t *lengths,
                                    int sign, int norm) ZORVIK_NOEXCEPT;

/* Real to complex: in holds doubles, out interleaved pairs (the _split
 * form: two parts), lengths[naxes - 1] / 2 + 1 of them along the last
 * transformed axis.  The forward sign is numpy's rfftn, the backward sign
 * its ihfft.
 * Null: as above. */
ZORVIK_API int zorvik_dft_r2c(zorvik_context *ctx, int32_t rank, const double *in,
                              const int64_t *in_shape, const int64_t *in_strides, double *out,
                              const int64_t *out_shape, const int64_t *out_strides, int32_t naxes,
                              const int32_t *axes, const int64_t *lengths, int sign,
                              int norm) ZORVIK_NOEXCEPT;
ZORVIK_API int zorvik_dft_r2c_split(zorvik_context *ctx, int32_t rank, const double *in,
                                    const int64_t *in_shape, const int64_t *in_strides,
                                    double *out_re, double *out_im, const int64_t *out_shape,
                                    const int64_t *out_strides, int32_t naxes, const int32_t *axes,
                                    const int64_t *lengths, int sign, int norm) ZORVIK_NOEXCEPT;

/* Complex to real: in holds interleaved pairs (the _split form: two
 * parts), of which the last transformed axis reads lengths[naxes - 1] / 2
 * + 1; out holds doubles, lengths[naxes - 1] along that axis.  The input
 * is taken as half of a Hermitian array: the last pass, along that axis,
 * ignores the imaginary parts it finds at index 0 and, for an even
 * length, at length / 2 (over one axis those of the input), as numpy
 * does.  The backward sign is numpy's irfftn, the forward sign its hfft.
 * Null: as above. */
ZORVIK_API int zorvik_dft_c2r(zorvik_context *ctx, int32_t rank, const double *in,
                              const int64_t *in_shape, const int64_t *in_strides, double *out,
                              const int64_t *out_shape, const int64_t *out_strides, int32_t naxes,
                              const int32_t *axes, const int64_t *lengths, int sign,
                              int norm) ZORVIK_NOEXCEPT;
ZORVIK_API int zorvik_dft_c2r_split(zorvik_context *ctx, int32_t rank, const double *in_re,
                                    const double *in_im, const int64_t *in_shape,
                                    const int64_t *in_strides, double *out,
                                    const int64_t *out_shape, const int64_t *out_strides,
                                    int32_t naxes, const int32_t *axes, const int64_t *lengths,
                                    int sign, int norm) ZORVIK_NOEXCEPT;

/* ---- Version ----------------------------------------------------------- */

/* The loaded library's version as "MAJOR.MINOR.PATCH"; a static text,
 * never null, not to be freed.  ZORVIK_VERSION_MAJOR, _MINOR and _PATCH
 * give the version of the header a host was compiled with. */
ZORVIK_API const char *zorvik_version(void) ZORVIK_NOEXCEPT;

/* ---- Kernels ----------------------------------------------------------- */

/* The batch kernel that contexts made from a configuration naming none
 * (zorvik_context_config_set_kernel) use: "avx512" (AVX-512F, eight
 * doubles a register), "avx2" or "portable".  The environment variable
 * ZORVIK_KERNEL, when set and not empty, names it for every such context
 * of the process; otherwise it is the widest one this CPU has and its
 * operating system saves the registers of (cpuid and xgetbv).  The
 * variable is read at each call and at each zorvik_context_new.  Every
 * kernel gives the same bits, memory log and figures.  A static text.
 * Null: null when ZORVIK_KERNEL names an unknown kernel or one this CPU
 * cannot run; zorvik_context_new then fails (returns null) for those
 * configurations, and zorvik_kernel_error says why. */
ZORVIK_API const char *zorvik_kernel(void) ZORVIK_NOEXCEPT;

/* Why zorvik_kernel gives null, as one line without its newline, e.g.
 * "ZORVIK_KERNEL=avx512: this CPU has no AVX-512F"; a value past 64 bytes
 * shows as its first 64, "..." and its length, and control characters in
 * it as '?', so that the reason is always there.  Valid until the
 * calling thread's next call of this function, not to be freed.
 * Null: null while zorvik_kernel gives a kernel. */
ZORVIK_API const char *zorvik_kernel_error(void) ZORVIK_NOEXCEPT;

/* The library's kernels one by one, k = 0, 1, ...: "portable", "avx2",
 * "avx512", from the narrowest to the widest, whether this build and CPU
 * run them or not (zorvik_context_config_set_kernel refuses those they do
 * not).  A static text.
 * Null: null for a negative k or one past the last kernel. */
ZORVIK_API const char *zorvik_kernel_name(int k) ZORVIK_NOEXCEPT;

/* ---- Twiddle factors ---------------------------------------------------- */

/* The twiddle factor of butterfly k of stage s as the transforms use it
 * with the given source: the cosine and sine of
 * ((double)k * -6.283185307179586) / (double)(2 << s), for 0 <= s < 62
 * and 0 <= k < 2^s.  Returns 0, or non-zero (writing nothing) for an
 * unknown source or s or k out of range.  No context, no lock.
 * Null: a null cosine or sine gives non-zero. */
ZORVIK_API int zorvik_twiddle_factor(int source, int32_t s, int64_t k, double *cosine,
                                     double *sine) ZORVIK_NOEXCEPT;

/* The root of unity k of n as the discrete Fourier transforms take their
 * twiddles from it with the given source: cos(2*pi*k/n) and
 * sin(2*pi*k/n), for 1 <= n <= 2^53 and 0 <= k < n, from an angle reduced
 * exactly to the first octant (docs/transforms.md).  ZORVIK_TWIDDLES_EXACT
 * gives each value rounded correctly to nearest, the same bits on every
 * machine: a host may compare the other source against it.  Returns 0, or
 * non-zero (writing nothing) for an unknown source or k, n out of range.
 * No context, no lock.
 * Null: a null cosine or sine gives non-zero. */
ZORVIK_API int zorvik_dft_root(int source, int64_t k, int64_t n, double *cosine,
                               double *sine) ZORVIK_NOEXCEPT;

/* ---- Integer bit helpers ----------------------------------------------- */

/* Population count and leading zeros of the argument's bit pattern at its
 * own width.  For hosts: nothing in the library calls them. */

ZORVIK_API int32_t zrt_popc8(int8_t x) ZORVIK_NOEXCEPT;
ZORVIK_API int32_t zrt_popc16(int16_t x) ZORVIK_NOEXCEPT;
ZORVIK_API int32_t zrt_popc32(int32_t x) ZORVIK_NOEXCEPT;
ZORVIK_API int32_t zrt_popc64(int64_t x) ZORVIK_NOEXCEPT;
ZORVIK_API int32_t zrt_clzz8(int8_t x) ZORVIK_NOEXCEPT;
ZORVIK_API int32_t zrt_clzz16(int16_t x) ZORVIK_NOEXCEPT;
ZORVIK_API int32_t zrt_clzz32(int32_t x) ZORVIK_NOEXCEPT;
ZORVIK_API int32_t zrt_clzz64(int64_t x) ZORVIK_NOEXCEPT;

/* ---- For the command line ---------------------------------------------- */

/* zorvik_new_f64_3d without its refusal of negative extents.  The value
 * formats hold negative extents wherever the byte count is not negative
 * (two in a binary value, or any beside a zero extent; any in the text's
 * empty form), and the command line passes such a value on to
 * zorvik_entry_fouriertest, which refuses it with the message of its first
 * block of negative size ("Negative allocation of N bytes attempted for
 * row_re in default space.") or gives an empty result.  A negative byte
 * count gives null and that message for arr->mem.  Hosts use
 * zorvik_new_f64_3d.
 * Null: as for zorvik_new_f64_3d. */
ZORVIK_API zorvik_f64_3d *zrt_new_f64_3d_any_sign(zorvik_context *ctx, const double *data,
                                                  int64_t dim0, int64_t dim1,
                                                  int64_t dim2) ZORVIK_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#undef ZORVIK_NOEXCEPT

#endif /* ZORVIK_H */
