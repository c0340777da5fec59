// The distributed fouriertest and fft2D: slabs of rows, the row passes
// where the rows are, the column passes on tiles of columns that two
// all-to-all exchanges per matrix bring together and send back
// (transposer.h), or that every rank reaches in shared memory
// (shared_slabs.h).  The arithmetic is libzorvik's own (zrt_pass), vector
// by vector, so the bits are those of the one-process entries.  A failure
// on one rank reaches the others through the agreements of collective.h.
#include <zorvik_mpi.h>

#include <cstdint>

#include "blocks.h"
#include "collective.h"
#include "shared_slabs.h"
#include "transposer.h"
#include "zrt_passes.h"

namespace zrt_mpi {
namespace {

constexpr int64_t largest_extent = INT32_MAX;

// The arguments both computations share once their extents are checked:
// `matrices` matrices of n rows and m columns, this rank's rows of each
// one after another in the local arrays.
struct slab_job {
  int64_t matrices, n, m;
  const double *in_re, *in_im;  // in_im null: real input
  double *out_re, *out_im;      // out_im null: the real part only
};

// A block of the context for both planes of `plane` doubles each, or null
// with this rank failed.
zrt_block *take_block(collective &c, int64_t plane, const char *tag) {
  if (c.failed()) return nullptr;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(plane, int64_t{16}, &bytes)) {
    c.fail("the %s buffer of 2 x %lld doubles needs more than 2^63 bytes.\n", tag,
           static_cast<long long>(plane));
    return nullptr;
  }
  if (refused_by_hook()) {
    c.fail("cannot allocate %lld bytes for %s: out of memory.\n", static_cast<long long>(bytes),
           tag);
    return nullptr;
  }
  zrt_block *block = zrt_block_take(c.context(), bytes, tag);
  if (block == nullptr) c.fail_with_context_message();
  return block;
}

// One pass through libzorvik; a refusal fails this rank with the
// library's message.
void run_pass(collective &c, const zrt_pass_args &args) {
  if (args.count == 0 || c.failed()) return;
  if (zrt_pass(c.context(), &args) != 0) c.fail_with_context_message();
}

// The row passes of matrix i on this rank's `count` rows: the first from
// the job's input into the tiled planes (re, im), the final from them into
// the job's output.
void first_rows(collective &c, const slab_job &job, int64_t i, int64_t count, double *re,
                double *im) {
  const int64_t at = i * count * job.m;
  run_pass(c, zrt_row_pass(job.m, count, 0, job.in_re + at,
                           job.in_im != nullptr ? job.in_im + at : nullptr, 1, re, im));
}
void final_rows(collective &c, const slab_job &job, int64_t i, int64_t count, const double *re,
                const double *im) {
  const int64_t at = i * count * job.m;
  run_pass(c, zrt_row_pass(job.m, count, 1, re, im, 0, job.out_re + at,
                           job.out_im != nullptr ? job.out_im + at : nullptr));
}

// run_slabs on slabs that every rank reaches (see shared_slabs): the row
// passes write this rank's part, the column passes run on all parts in
// place, each rank taking runs of tiles as it comes for them, the final
// row passes read this rank's part again.
int run_shared(collective &c, const slab_job &job, shared_slabs &shared) {
  const int size = c.size();
  const int64_t n = job.n;
  const int64_t m = job.m;
  const block_range rows = block_of(n, size, c.rank());
  const int64_t all_tiles = (m + tile - 1) / tile;
  // Tiles per run: about sixteen runs per rank, and one tile at least for
  // each of this rank's threads.
  const int64_t threads = zrt_pass_threads(c.context());
  const int64_t per_thread = all_tiles / (16 * int64_t{size});
  const int64_t want = threads * (per_thread > 1 ? per_thread : 1);
  int status = ZORVIK_MPI_OK;
  for (int64_t i = 0; i < job.matrices && status == ZORVIK_MPI_OK; ++i) {
    first_rows(c, job, i, rows.count, shared.mine(0), shared.mine(1));
    shared.reset_tiles(c);
    status = shared.meet(c);
    if (status != ZORVIK_MPI_OK) break;
    for (block_range run = shared.take_tiles(c, want, all_tiles); run.count > 0;
         run = shared.take_tiles(c, want, all_tiles))
      run_pass(c, zrt_column_pass(n, columns_of(run, m), shared.plane(0), shared.plane(1),
                                  shared.plane(0), shared.plane(1), size, shared.block_rows(), m,
                                  run.first));
    status = shared.meet(c);
    if (status != ZORVIK_MPI_OK) break;
    final_rows(c, job, i, rows.count, shared.mine(0), shared.mine(1));
  }
  // The last matrix's final pass.
  if (status == ZORVIK_MPI_OK) status = c.agree();
  return status;
}

// The four passes over every matrix of the job.  The local arrays are
// checked, the extents agreed on; the call fails on every rank from here
// on only through memory, a pass or MPI.  A pass that fails on one rank
// leaves the exchanges of its matrix running as on every other rank; the
// ranks agree before each final row pass, which alone writes the output.
int run_slabs(collective &c, const slab_job &job) {
  const int size = c.size();
  const int64_t n = job.n;
  const int64_t m = job.m;
  const block_range rows = block_of(n, size, c.rank());
  const block_range tiles = block_of((m + tile - 1) / tile, size, c.rank());
  int shared_status = ZORVIK_MPI_OK;
  if (shared_slabs *shared = shared_for(c, n, m, &shared_status))
    return run_shared(c, job, *shared);
  if (shared_status != ZORVIK_MPI_OK) return shared_status;
  const int64_t slab_plane = rows.count * m;
  const int64_t column_plane = n * columns_of(tiles, m);

  // With one rank the tiled slab is the tiled column block: the column
  // passes run on it where it is, and nothing is exchanged.
  const bool alone = size == 1;
  zrt_block *slab_block = take_block(c, slab_plane, "mpi_slab");
  zrt_block *column_block =
      alone || c.failed() ? nullptr : take_block(c, column_plane, "mpi_columns");
  double *slab = slab_block != nullptr ? zrt_block_data(slab_block) : nullptr;
  double *columns = alone ? slab : column_block != nullptr ? zrt_block_data(column_block) : nullptr;
  transposer x(c, n, m);

  // The column passes of this rank's local tiles `part` of the matrix, in
  // the column buffer's blocks of rows when there is more than one rank.
  const auto column_pass = [&](block_range part) {
    if (part.count == 0) return;
    run_pass(c, zrt_column_pass(n, columns_of({tiles.first + part.first, part.count}, m), columns,
                                columns + column_plane, columns, columns + column_plane,
                                alone ? 0 : size, alone ? nullptr : x.block_rows(),
                                columns_of(tiles, m), part.first));
  };

  int status = c.agree();
  for (int64_t i = 0; i < job.matrices && status == ZORVIK_MPI_OK; ++i) {
    first_rows(c, job, i, rows.count, slab, slab + slab_plane);
    if (alone) {
      column_pass({0, tiles.count});
    } else {
      x.post(true, 0, slab, columns);
      for (int64_t k = 0; k < x.chunks(); ++k) {
        x.wait(true);
        if (k + 1 < x.chunks()) x.post(true, k + 1, slab, columns);
        column_pass(x.chunk_tiles(k));
        x.wait(false);
        x.post(false, k, slab, columns);
      }
      x.wait(false);
    }
    status = c.agree();
    if (status != ZORVIK_MPI_OK) break;
    final_rows(c, job, i, rows.count, slab, slab + slab_plane);
  }
  // The last matrix's final pass (or nothing, for no matrix).
  if (status == ZORVIK_MPI_OK) status = c.agree();
  if (c.context() != nullptr) {
    zrt_block_release(c.context(), column_block);
    zrt_block_release(c.context(), slab_block);
  }
  return status;
}

// Whether the k extents lie in the range the calls take; fails the call
// on this rank with a message naming the first that does not.
bool check_extents(collective &c, const char *const *names, const int64_t *extents, int k) {
  for (int i = 0; i < k; ++i)
    if (extents[i] < 0 || extents[i] > largest_extent) {
      c.fail("%s is %lld; extents must lie in 0 .. %lld.\n", names[i],
             static_cast<long long>(extents[i]), static_cast<long long>(largest_extent));
      return false;
    }
  return true;
}

void check_array(collective &c, const void *data, const char *name, int64_t elements) {
  if (data == nullptr && elements > 0 && !c.failed())
    c.fail("%s is null, but this rank holds %lld elements of it.\n", name,
           static_cast<long long>(elements));
}

// What every call does first: a communicator the collective calls can use.
bool usable(MPI_Comm comm) {
  if (comm == MPI_COMM_NULL) return false;
  int inter = 0;
  return MPI_Comm_test_inter(comm, &inter) == MPI_SUCCESS && inter == 0;
}

}  // namespace
}  // namespace zrt_mpi

using namespace zrt_mpi;

extern "C" {

ZORVIK_MPI_API int zorvik_mpi_local_rows(MPI_Comm comm, int64_t rows, int64_t *first,
                                         int64_t *count) noexcept {
  if (comm == MPI_COMM_NULL || rows < 0 || first == nullptr || count == nullptr) return 1;
  int rank = 0;
  int size = 1;
  if (MPI_Comm_rank(comm, &rank) != MPI_SUCCESS || MPI_Comm_size(comm, &size) != MPI_SUCCESS)
    return 1;
  const block_range b = block_of(rows, size, rank);
  *first = b.first;
  *count = b.count;
  return 0;
}

ZORVIK_MPI_API int zorvik_mpi_share_memory(MPI_Comm comm, int on) noexcept {
  if (!usable(comm)) return ZORVIK_MPI_FAILED;
  return share_memory(comm, on);
}

ZORVIK_MPI_API int zorvik_mpi_fouriertest(MPI_Comm comm, int64_t d0, int64_t d1, int64_t d2,
                                          const double *local_in, double *local_out,
                                          zorvik_context *ctx) noexcept {
  if (!usable(comm)) return ZORVIK_MPI_FAILED;
  collective c(comm, ctx, "zorvik_mpi_fouriertest");
  const int64_t extents[3] = {d0, d1, d2};
  const char *const names[3] = {"d0", "d1", "d2"};
  if (ctx == nullptr) c.fail_with_context_message();  // nowhere to put a message
  if (!c.failed() && check_extents(c, names, extents, 3)) {
    // d0 * rows * d2 < 2^93 cannot overflow once one factor is 0; else
    // each stays below 2^31 and the product of all three is checked.
    const int64_t rows = block_of(d1, c.size(), c.rank()).count;
    int64_t elements = 0;
    if (__builtin_mul_overflow(d0, rows, &elements) ||
        __builtin_mul_overflow(elements, d2, &elements) ||
        __builtin_mul_overflow(elements, int64_t{16}, &elements)) {
      c.fail("this rank's [%lld][%lld][%lld] rows need more than 2^63 bytes.\n",
             static_cast<long long>(d0), static_cast<long long>(rows), static_cast<long long>(d2));
    } else {
      check_array(c, local_in, "local_in", elements / 16);
      check_array(c, local_out, "local_out", elements / 16);
    }
  }
  const int status = c.agree(extents, 3);
  if (status != ZORVIK_MPI_OK) return status;
  if (d0 == 0 || d1 == 0 || d2 == 0) return ZORVIK_MPI_OK;
  return run_slabs(c, {.matrices = d0,
                       .n = d1,
                       .m = d2,
                       .in_re = local_in,
                       .in_im = nullptr,
                       .out_re = local_out,
                       .out_im = nullptr});
}

ZORVIK_MPI_API int zorvik_mpi_fft2D(MPI_Comm comm, int64_t rows, int64_t cols,
                                    const double *local_re, const double *local_im, double *out_re,
                                    double *out_im, zorvik_context *ctx) noexcept {
  if (!usable(comm)) return ZORVIK_MPI_FAILED;
  collective c(comm, ctx, "zorvik_mpi_fft2D");
  const int64_t extents[2] = {rows, cols};
  const char *const names[2] = {"rows", "cols"};
  if (ctx == nullptr) c.fail_with_context_message();
  if (!c.failed() && check_extents(c, names, extents, 2)) {
    // Below 2^62: each factor is below 2^31.
    const int64_t elements = block_of(rows, c.size(), c.rank()).count * cols;
    check_array(c, local_re, "local_re", elements);
    check_array(c, local_im, "local_im", elements);
    check_array(c, out_re, "out_re", elements);
    check_array(c, out_im, "out_im", elements);
  }
  const int status = c.agree(extents, 2);
  if (status != ZORVIK_MPI_OK) return status;
  if (rows == 0 || cols == 0) return ZORVIK_MPI_OK;
  return run_slabs(c, {.matrices = 1,
                       .n = rows,
                       .m = cols,
                       .in_re = local_re,
                       .in_im = local_im,
                       .out_re = out_re,
                       .out_im = out_im});
}

}  // extern "C"
