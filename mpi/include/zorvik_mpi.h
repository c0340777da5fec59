/*
 * zorvik_mpi: fouriertest and fft2D over MPI, bit for bit what the one-process
 * entry functions of zorvik.h give on the whole matrix.
 *
 * Plain C interface of libzorvik_mpi.so.  Compiles as C11 and as C++.
 * Link with libzorvik.so and an MPI library (the one <mpi.h> belongs to).
 *
 * Data layout (slab decomposition).  Every matrix of n rows is split into
 * contiguous blocks of rows, one per rank in rank order: with P ranks,
 * q = n / P and r = n % P, rank k holds q + 1 rows if k < r and q rows
 * otherwise, starting at row k * q + min(k, r).  zorvik_mpi_local_rows says
 * which.  Ranks beyond the n-th hold no rows.  Every local argument is this
 * rank's rows, row-major, of every matrix:
 *   fouriertest: [d0][count][d2], matrix i's rows first .. first+count-1;
 *   fft2D: [count][cols] real parts and the same imaginary parts.
 * The results come back in the same layout.  The matrix is never gathered.
 *
 * What runs where.  The row passes run on the rows a rank holds.  For the
 * two column passes the matrix is transposed across the ranks: the columns
 * are cut into tiles of eight (the layout of the library's column kernel,
 * which then reads whole cache lines), the tiles are split over the ranks
 * by the same rule as the rows, and each rank sends its rows of every tile
 * to the rank that holds the tile; after the column passes the tiles go
 * back the same way.  So two exchanges per matrix, each moving every
 * element once.  A rank keeps the columns it receives in blocks of rows,
 * one per sending rank, which the column kernel reads and writes where
 * they are; so what one rank sends another, for any run of the
 * receiver's tiles, is one run of doubles contiguous on both sides, one
 * message per part (real or imaginary) sent with nonblocking
 * point-to-point calls on a duplicate of comm.  MPI moves it without
 * packing (on one machine straight from one process's memory to the
 * other's), and its count, in rows of the sender, fits an int however
 * large the slab.  A rank's own rows are copied, not sent.  The exchanges
 * go in chunks of each rank's tiles (about 512 KiB of columns, at least
 * one tile per worker thread): the column passes of a chunk run as soon
 * as it has arrived, while the next one is on its way, and each chunk is
 * sent back as soon as its column passes are done.  With one rank nothing
 * is exchanged.  Ranks that are all on one machine may instead keep
 * their slabs in MPI shared memory (zorvik_mpi_share_memory, off by
 * default): then nothing is exchanged either, every rank runs column
 * passes on all ranks' rows where they are, taking runs of tiles from a
 * shared counter as it comes for them.  Each rank's arithmetic per vector is exactly that of the
 * one-process entry, which is why the bits cannot depend on the number of
 * ranks or on the chunks.
 *
 * Collective calls.  zorvik_mpi_fouriertest and zorvik_mpi_fft2D must be
 * called by every rank of comm, with the same extents, in the same order
 * as the rank's other collective calls on comm.  They return on every rank
 * with one of the statuses below: a rank that gets bad arguments or cannot
 * allocate makes every rank fail; no rank is left waiting, and the library
 * never calls MPI_Abort.  Errors of MPI itself go to comm's error handler
 * (MPI_ERRORS_ARE_FATAL, MPI's default, ends the job).
 *
 * Context.  ctx (zorvik.h) gives the settings (twiddles, worker threads)
 * and receives the messages; its lock is held for each pass, and other
 * threads may use it in between.  The two exchange buffers are memory
 * blocks of the context ("mpi_slab", "mpi_columns"): counted in its usage,
 * shown in its memory log with debugging on, and released at the end of
 * each call into its cache, where the next call of the same shape finds
 * them.
 *
 * Threads.  Only the calling thread calls MPI, so MPI_THREAD_FUNNELED
 * suffices when the context has worker threads (MPI_THREAD_SINGLE
 * otherwise).  Calls from several threads at once need
 * MPI_THREAD_MULTIPLE and a communicator per thread.
 *
 * Memory per rank, beyond the caller's arguments, with R this rank's rows
 * and C the columns of its tiles (about n/P and cols/P): the slab buffer of
 * 16 * R * cols bytes and, with more than one rank, the column buffer of
 * 16 * n * C bytes, so
 *   fft2D:       16 * (R * cols + n * C) bytes (16 * n * cols with one rank);
 *   fouriertest: 16 * (R * d2 + d1 * C) bytes (one matrix at a time);
 * besides the context's transform scratch (at most 272 bytes per element
 * of the longer extent), a few words per rank for the exchange plan, and
 * what MPI takes for the exchanges.
 */
#ifndef ZORVIK_MPI_H
#define ZORVIK_MPI_H

#include <mpi.h>
#include <stdint.h>
#include <zorvik.h>

#if defined(ZORVIK_MPI_BUILDING_LIBRARY)
#define ZORVIK_MPI_API __attribute__((visibility("default")))
#else
#define ZORVIK_MPI_API
#endif

#if defined(__cplusplus)
#define ZORVIK_MPI_NOEXCEPT noexcept
extern "C" {
#else
#define ZORVIK_MPI_NOEXCEPT
#endif

/* Statuses of the collective calls. */
#define ZORVIK_MPI_OK 0
/* This rank failed: its message is pending on ctx (zorvik_context_get_error;
 * none when ctx was null). */
#define ZORVIK_MPI_FAILED 1
/* This rank's part was sound, another rank failed; ctx holds a message
 * naming the lowest failing rank.  The failing ranks hold the reason. */
#define ZORVIK_MPI_FAILED_ELSEWHERE 2

/* The rows of a matrix of `rows` rows that this rank of comm holds: the
 * first one in *first, their number in *count (0 for a rank beyond the
 * rows-th).  Local, not collective.  Returns 0, or non-zero, writing
 * nothing, for rows < 0, null pointers or MPI_COMM_NULL. */
ZORVIK_MPI_API int zorvik_mpi_local_rows(MPI_Comm comm, int64_t rows, int64_t *first,
                                         int64_t *count) ZORVIK_MPI_NOEXCEPT;

/* Shared memory for the ranks of one machine, off by default.  With on
 * non-zero, later calls of zorvik_mpi_fouriertest and zorvik_mpi_fft2D on
 * comm, when all of comm's ranks are on one machine, keep every rank's
 * slab in MPI shared memory (two windows of MPI_Win_allocate_shared, one
 * per plane, every rank's part after the one before): each rank runs the
 * column passes of its tiles on all ranks' rows where they are, and
 * nothing is sent or copied between the ranks.  The bits are the same.
 * Where the ranks span machines (or the MPI leaves gaps between the
 * ranks' parts) the calls exchange as without it.
 *
 * Memory: 16 * R * cols bytes of shared memory per rank (R this rank's
 * rows), and neither the slab nor the column buffer of the context; the
 * shared memory is MPI's, not counted or logged by the context, and is
 * written in full when taken, so that a shortage is a refusal (every rank
 * fails, as for the context's memory) rather than a fault later.  The MPI
 * keeps the windows as files in /dev/shm: every rank checks the room there
 * before any window is taken, and too little is a refusal on every rank
 * too, its message giving the free room and what the slabs need.  It is
 * kept on comm between calls, for the next call of the same shape, until
 * a call of another shape, zorvik_mpi_share_memory(comm, 0),
 * MPI_Comm_free(comm) or MPI_Finalize.
 *
 * Collective over comm, with the same `on` on every rank.  Returns
 * ZORVIK_MPI_OK, or ZORVIK_MPI_FAILED on every rank (an unusable comm, no
 * memory for the record). */
ZORVIK_MPI_API int zorvik_mpi_share_memory(MPI_Comm comm, int on) ZORVIK_MPI_NOEXCEPT;

/* zorvik_entry_fouriertest on a [d0][d1][d2] stack of real matrices held in
 * slabs of d1 rows: local_in is this rank's [d0][count][d2] rows of the
 * input, local_out receives the same rows of the result (only on success).
 * Extents are 0 .. INT32_MAX, as the one-process entry takes them.
 * local_out may be local_in (in place); otherwise they must not overlap.
 * Either may be null on a rank that holds no element.  Collective. */
ZORVIK_MPI_API int zorvik_mpi_fouriertest(MPI_Comm comm, int64_t d0, int64_t d1, int64_t d2,
                                          const double *local_in, double *local_out,
                                          zorvik_context *ctx) ZORVIK_MPI_NOEXCEPT;

/* zorvik_entry_fft2D on a complex rows x cols matrix held in slabs of rows:
 * local_re and local_im are this rank's [count][cols] real and imaginary
 * parts, out_re and out_im receive the same rows of the result's parts
 * (only on success).  Extents 0 .. INT32_MAX.  Each output may be its
 * input's own part (in place); no other overlap.  Null pointers are
 * accepted on a rank that holds no element.  Collective. */
ZORVIK_MPI_API int zorvik_mpi_fft2D(MPI_Comm comm, int64_t rows, int64_t cols,
                                    const double *local_re, const double *local_im, double *out_re,
                                    double *out_im, zorvik_context *ctx) ZORVIK_MPI_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#undef ZORVIK_MPI_NOEXCEPT

#endif /* ZORVIK_MPI_H */
