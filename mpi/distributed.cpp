// The distributed fouriertest and fft2D: slabs of rows, the row passes
// where the rows are, the column passes on tiles of columns that two
// all-to-all exchanges per matrix bring together and send back.  The
// arithmetic is libzorvik's own (zrt_pass), vector by vector, so the bits
// are those of the one-process entries.
#include <zorvik_mpi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "spans.h"
#include "zrt_passes.h"

// Test hook, hidden like every internal name: when n >= 0, the next n
// allocations of the library's own memory go through and the one after is
// refused as if the heap were exhausted (the hook then switches itself
// off).  -1, the default, is off.
int64_t zrt_mpi_fail_alloc_after = -1;

namespace {

constexpr int64_t tile = ZRT_TILE_COLUMNS;
constexpr int64_t largest_extent = INT32_MAX;

struct block_range {
  int64_t first = 0;
  int64_t count = 0;
};

// Part k of `total` things cut into `parts` contiguous blocks, the first
// total % parts of them one longer: the rule of zorvik_mpi_local_rows.
block_range block_of(int64_t total, int64_t parts, int64_t k) {
  const int64_t q = total / parts;
  const int64_t r = total % parts;
  return {k * q + (k < r ? k : r), q + (k < r ? 1 : 0)};
}

// The columns of a block of tiles of a matrix with `cols` columns: only
// the last tile of the matrix may be narrower than `tile`.
int64_t columns_of(block_range tiles, int64_t cols) {
  if (tiles.count == 0) return 0;
  const int64_t end = (tiles.first + tiles.count) * tile;
  return (end < cols ? end : cols) - tiles.first * tile;
}

// Whether the test hook refuses this allocation.
bool refused_by_hook() { return zrt_mpi_fail_alloc_after >= 0 && zrt_mpi_fail_alloc_after-- == 0; }

// The library's small records (the exchange plan), released with free().
void *take_record(size_t count, size_t size) {
  return refused_by_hook() ? nullptr : std::calloc(count > 0 ? count : 1, size);
}

// One collective call as every rank sees it: its communicator, context and
// name, and whether this rank has failed.  Every rank reaches the same
// agree() calls in the same order, failed or not, so a failure on one
// rank turns into a status on all of them without any rank waiting for
// another that has left.
class collective {
 public:
  collective(MPI_Comm comm, zorvik_context *ctx, const char *name)
      : comm_(comm), ctx_(ctx), name_(name) {
    MPI_Comm_rank(comm, &rank_);
    MPI_Comm_size(comm, &size_);
  }

  int rank() const { return rank_; }
  int size() const { return size_; }
  bool failed() const { return failed_; }
  MPI_Comm comm() const { return comm_; }
  zorvik_context *context() const { return ctx_; }

  // This rank fails with the message "<name>: <text>".
  [[gnu::format(printf, 2, 3)]] void fail(const char *format, ...) {
    char text[512];
    const int used = std::snprintf(text, sizeof text, "%s: ", name_);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
    va_end(args);
    leave(text);
  }
  // This rank fails; the library below has left its message on the
  // context already.
  void fail_with_context_message() { failed_ = true; }
  // An MPI call's return code: anything but success fails this rank.
  void check(int code, const char *call) {
    if (code == MPI_SUCCESS) return;
    char text[MPI_MAX_ERROR_STRING];
    fail("%s failed: %s.\n", call, mpi_error_text(code, text));
  }

  // Every rank's verdict, collectively: ZORVIK_MPI_OK when no rank has
  // failed, else ZORVIK_MPI_FAILED on the failing ranks and
  // ZORVIK_MPI_FAILED_ELSEWHERE, with a message naming the lowest failing
  // rank, on the others.  `extents` (k values, may be 0) are compared
  // across the ranks at the same time; ranks given different ones all fail.
  int agree(const int64_t *extents = nullptr, int k = 0) {
    // Maxima of [lowest failure as size - rank, extents, -extents].
    int64_t mine[1 + 2 * 3] = {failed_ ? size_ - rank_ : 0};
    for (int i = 0; i < k; ++i) {
      mine[1 + i] = extents[i];
      mine[1 + k + i] = -extents[i];
    }
    int64_t all[1 + 2 * 3] = {};
    const int code = MPI_Allreduce(mine, all, 1 + 2 * k, MPI_INT64_T, MPI_MAX, comm_);
    if (code != MPI_SUCCESS) {
      check(code, "MPI_Allreduce");
      return ZORVIK_MPI_FAILED;
    }
    if (all[0] > 0) {
      if (failed_) return ZORVIK_MPI_FAILED;
      char text[160];
      std::snprintf(text, sizeof text, "%s: rank %lld of %d failed.\n", name_,
                    static_cast<long long>(size_ - all[0]), size_);
      if (ctx_ != nullptr) zrt_leave_error(ctx_, text);
      return ZORVIK_MPI_FAILED_ELSEWHERE;
    }
    for (int i = 0; i < k; ++i)
      if (all[1 + i] != -all[1 + k + i]) {
        fail("the ranks were given different extents (extent %d from %lld to %lld).\n", i,
             static_cast<long long>(-all[1 + k + i]), static_cast<long long>(all[1 + i]));
        return ZORVIK_MPI_FAILED;
      }
    return ZORVIK_MPI_OK;
  }

 private:
  void leave(const char *text) {
    failed_ = true;
    if (ctx_ != nullptr) zrt_leave_error(ctx_, text);
  }

  MPI_Comm comm_;
  zorvik_context *ctx_;
  const char *name_;
  int rank_ = 0;
  int size_ = 1;
  bool failed_ = false;
};

// The arguments both computations share once their extents are checked:
// `matrices` matrices of n rows and m columns, this rank's rows of each
// one after another in the local arrays.
struct slab_job {
  int64_t matrices, n, m;
  const double *in_re, *in_im;  // in_im null: real input
  double *out_re, *out_im;      // out_im null: the real part only
};

// Where each rank's elements go in the two exchanges, as one datatype per
// peer on each side.  A rank's slab buffer holds its R rows of the matrix
// in column tiles, real plane then imaginary plane; its column buffer holds
// all n rows of its C columns, tiled the same way.  A tile of the slab
// buffer is R rows of w elements in a row, so what goes to the tile's owner
// is one run per plane; there it lands as R rows of each of its tiles, one
// run per tile and plane.  The second exchange is the first one reversed.
struct exchange_plan {
  int peers = 0;
  MPI_Datatype *slab_types = nullptr;    // by peer: my slab part of its tiles
  MPI_Datatype *column_types = nullptr;  // by peer: its rows of my tiles
  int *slab_counts = nullptr;
  int *column_counts = nullptr;
  int *zeros = nullptr;  // every displacement: the types hold the offsets

  exchange_plan() = default;
  exchange_plan(const exchange_plan &) = delete;
  exchange_plan &operator=(const exchange_plan &) = delete;
  ~exchange_plan() {
    for (int q = 0; q < peers; ++q) {
      if (slab_types != nullptr && slab_types[q] != MPI_DATATYPE_NULL &&
          slab_types[q] != MPI_DOUBLE)
        MPI_Type_free(&slab_types[q]);
      if (column_types != nullptr && column_types[q] != MPI_DATATYPE_NULL &&
          column_types[q] != MPI_DOUBLE)
        MPI_Type_free(&column_types[q]);
    }
    std::free(slab_types);
    std::free(column_types);
    std::free(slab_counts);
    std::free(column_counts);
    std::free(zeros);
  }
};

// Fills *plan for rank `me` of `size`; the spans scratch comes from the
// library's memory.  Fails the call on this rank when memory or MPI refuse.
void plan_exchanges(collective &c, int64_t n, int64_t m, exchange_plan *plan) {
  const int size = c.size();
  const int64_t me = c.rank();
  const int64_t tiles = (m + tile - 1) / tile;
  const block_range my_rows = block_of(n, size, me);
  const block_range my_tiles = block_of(tiles, size, me);
  const int64_t my_columns = columns_of(my_tiles, m);
  const int64_t slab_plane = my_rows.count * m;
  const int64_t column_plane = n * my_columns;

  const auto peers = static_cast<size_t>(size);
  plan->slab_types = static_cast<MPI_Datatype *>(take_record(peers, sizeof(MPI_Datatype)));
  plan->column_types = static_cast<MPI_Datatype *>(take_record(peers, sizeof(MPI_Datatype)));
  plan->slab_counts = static_cast<int *>(take_record(peers, sizeof(int)));
  plan->column_counts = static_cast<int *>(take_record(peers, sizeof(int)));
  plan->zeros = static_cast<int *>(take_record(peers, sizeof(int)));
  // A run per tile of this rank's and plane: the longest span list of a
  // peer.
  auto *spans = static_cast<double_span *>(
      take_record(2 * static_cast<size_t>(my_tiles.count), sizeof(double_span)));
  if (plan->slab_types == nullptr || plan->column_types == nullptr ||
      plan->slab_counts == nullptr || plan->column_counts == nullptr || plan->zeros == nullptr ||
      spans == nullptr) {
    std::free(spans);
    c.fail("cannot allocate the exchange plan for %d ranks: out of memory.\n", size);
    return;
  }
  for (int q = 0; q < size; ++q) {
    plan->slab_types[q] = MPI_DOUBLE;
    plan->column_types[q] = MPI_DOUBLE;
  }
  plan->peers = size;

  int code = MPI_SUCCESS;
  for (int q = 0; q < size && code == MPI_SUCCESS; ++q) {
    // My rows of q's tiles: one run in each plane of the slab buffer.
    const block_range their_tiles = block_of(tiles, size, q);
    const int64_t run = my_rows.count * columns_of(their_tiles, m);
    if (run > 0) {
      const int64_t at = tile * their_tiles.first * my_rows.count;
      const double_span two[2] = {{at, run}, {slab_plane + at, run}};
      code = make_spans_type(two, 2, &plan->slab_types[q]);
      plan->slab_counts[q] = 1;
    }
    // q's rows of my tiles: a run per tile in each plane of the column
    // buffer, every real part first, in tile order as q sends them.
    const block_range their_rows = block_of(n, size, q);
    if (code == MPI_SUCCESS && their_rows.count > 0 && my_columns > 0) {
      int64_t k = 0;
      for (int plane = 0; plane < 2; ++plane)
        for (int64_t g = 0; g < my_tiles.count; ++g) {
          const int64_t first_column = (my_tiles.first + g) * tile;
          const int64_t w = m - first_column < tile ? m - first_column : tile;
          spans[k++] = {plane * column_plane + tile * g * n + w * their_rows.first,
                        w * their_rows.count};
        }
      code = make_spans_type(spans, k, &plan->column_types[q]);
      plan->column_counts[q] = 1;
    }
    if (code != MPI_SUCCESS) {
      plan->slab_types[q] = plan->column_types[q] = MPI_DOUBLE;
      if (code == MPI_ERR_NO_MEM) {
        c.fail("cannot allocate the exchange datatypes: out of memory.\n");
      } else {
        c.check(code, "MPI_Type_create_struct");
      }
    }
  }
  std::free(spans);
}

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

// The four passes over every matrix of the job.  The local arrays are
// checked, the extents agreed on; the call fails on every rank from here
// on only through memory, a pass or MPI.
int run_slabs(collective &c, const slab_job &job) {
  const int size = c.size();
  const int64_t n = job.n;
  const int64_t m = job.m;
  const block_range rows = block_of(n, size, c.rank());
  const block_range tiles = block_of((m + tile - 1) / tile, size, c.rank());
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
  exchange_plan plan;
  if (!alone && !c.failed()) plan_exchanges(c, n, m, &plan);

  int status = c.agree();
  const int64_t stride = slab_plane;  // elements between matrices in the local arrays
  for (int64_t i = 0; i < job.matrices && status == ZORVIK_MPI_OK; ++i) {
    run_pass(c, {.len = m,
                 .count = rows.count,
                 .transforms = 1,
                 .columns = 0,
                 .src_tiled = 0,
                 .dst_tiled = 1,
                 .src_re = job.in_re + i * stride,
                 .src_im = job.in_im != nullptr ? job.in_im + i * stride : nullptr,
                 .dst_re = slab,
                 .dst_im = slab + slab_plane});
    status = c.agree();
    if (status != ZORVIK_MPI_OK) break;
    if (!alone)
      c.check(MPI_Alltoallw(slab, plan.slab_counts, plan.zeros, plan.slab_types, columns,
                            plan.column_counts, plan.zeros, plan.column_types, c.comm()),
              "MPI_Alltoallw");
    run_pass(c, {.len = n,
                 .count = columns_of(tiles, m),
                 .transforms = 2,
                 .columns = 1,
                 .src_tiled = 1,
                 .dst_tiled = 1,
                 .src_re = columns,
                 .src_im = columns + column_plane,
                 .dst_re = columns,
                 .dst_im = columns + column_plane});
    status = c.agree();
    if (status != ZORVIK_MPI_OK) break;
    if (!alone)
      c.check(MPI_Alltoallw(columns, plan.column_counts, plan.zeros, plan.column_types, slab,
                            plan.slab_counts, plan.zeros, plan.slab_types, c.comm()),
              "MPI_Alltoallw");
    run_pass(c, {.len = m,
                 .count = rows.count,
                 .transforms = 1,
                 .columns = 0,
                 .src_tiled = 1,
                 .dst_tiled = 0,
                 .src_re = slab,
                 .src_im = slab + slab_plane,
                 .dst_re = job.out_re + i * stride,
                 .dst_im = job.out_im != nullptr ? job.out_im + i * stride : nullptr});
  }
  // The last matrix's final pass (or nothing, for no matrix).
  if (status == ZORVIK_MPI_OK) status = c.agree();
  if (c.context() != nullptr) {
    zrt_block_release(c.context(), column_block);
    zrt_block_release(c.context(), slab_block);
  }
  return status;
}

// Whether this rank's part of the arguments is sound; fails the call on
// this rank with a message when it is not.  `local` is the rank's element
// count of each array, set when the extents are in range.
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
