// The distributed fouriertest and fft2D: slabs of rows, the row passes
// where the rows are, the column passes on tiles of columns that two
// all-to-all exchanges per matrix bring together and send back.  The
// arithmetic is libzorvik's own (zrt_pass), vector by vector, so the bits
// are those of the one-process entries.
#include <sys/mman.h>
#include <unistd.h>
#include <zorvik_mpi.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "spans.h"
#include "zrt_passes.h"

// Test hook, hidden like every internal name: when n >= 0, the next n
// allocations of the library's own memory go through and the one after is
// refused as if the heap were exhausted (the hook then switches itself
// off).  -1, the default, is off.
int64_t zrt_mpi_fail_alloc_after = -1;
// Test hook: when > 0, the number of chunks the exchanges are cut into
// (bounded by the tiles a rank holds, as the library's own choice is);
// 0, the default, leaves the choice to the library.  Must be the same on
// every rank.
int64_t zrt_mpi_chunks = 0;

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

// Column data per chunk of the exchanges (see transposer) when the library
// chooses: a chunk that has just come in is still in cache when its column
// passes read it.  Measured on one machine against fewer and larger chunks.
constexpr int64_t chunk_bytes = int64_t{1} << 19;
// Tags of the two exchanges, plus the plane (0 real, 1 imaginary): chunks
// of both directions are in flight at once between the same ranks.
constexpr int forward_tag = 0;
constexpr int back_tag = 2;

// The transposition of one matrix between the slab buffer and the column
// buffer, both ways.  A rank's slab buffer holds its R rows of the matrix in
// column tiles, real plane then imaginary plane.  Its column buffer holds
// all n rows of its C columns in blocks of rows, one per rank in rank order:
// block p is rank p's R_p rows of the C columns, tiled as a matrix of its
// own, at element first_p * C of the plane.  The column passes read and
// write this layout as it is (zrt_pass's segments).
//
// So rank p's rows of any run of consecutive tiles of rank q are one
// contiguous run in p's slab buffer and one in block p of q's column
// buffer: each message is such a run, one chunk of tiles in one plane,
// and MPI moves it without packing (on one machine straight from one
// process's memory to the other's).  Its count is the run's columns, in a
// datatype of as many doubles as the sender has rows, so it fits an int
// however large the slab.  A rank's own run is copied, not sent.
//
// Every rank cuts its tiles into the same number of chunks, chunk k being
// local tiles j0 .. j1-1 of each rank.  The column passes of chunk k run
// while chunk k+1 comes in, and chunk k goes back while the next chunks are
// computed.  Every rank posts the same sequence of nonblocking operations,
// on a communicator of the call's own, and waits only for operations that
// every rank posts before its own wait, so none waits forever.
class transposer {
 public:
  transposer(collective &c, int64_t n, int64_t m)
      : c_(c),
        n_(n),
        m_(m),
        size_(c.size()),
        me_(c.rank()),
        tiles_((m + tile - 1) / tile),
        rows_(block_of(n, size_, me_)),
        my_tiles_(block_of(tiles_, size_, me_)),
        my_columns_(columns_of(my_tiles_, m)),
        slab_plane_(rows_.count * m),
        column_plane_(n * my_columns_),
        most_((tiles_ + size_ - 1) / size_) {
    if (size_ == 1) return;
    // Collective: every rank, failed or not.
    c.check(MPI_Comm_dup(c.comm(), &comm_), "MPI_Comm_dup");
    // Tiles per chunk: at least one for each thread of the rank with the
    // most, so that every thread has columns to work on.  The same on
    // every rank.
    int64_t threads = zrt_pass_threads(c.context());
    c.check(MPI_Allreduce(MPI_IN_PLACE, &threads, 1, MPI_INT64_T, MPI_MAX, c.comm()),
            "MPI_Allreduce");
    int64_t per_chunk = chunk_bytes / (16 * tile * n);
    if (per_chunk < threads) per_chunk = threads;
    int64_t k = zrt_mpi_chunks > 0 ? zrt_mpi_chunks : (most_ + per_chunk - 1) / per_chunk;
    chunks_ = k < most_ ? k : most_;
    if (c.failed()) return;
    const auto peers = static_cast<size_t>(size_);
    forward_ = static_cast<MPI_Request *>(take_record(4 * peers, sizeof(MPI_Request)));
    back_ = static_cast<MPI_Request *>(take_record(4 * peers, sizeof(MPI_Request)));
    block_rows_ = static_cast<int64_t *>(take_record(peers, sizeof(int64_t)));
    if (forward_ == nullptr || back_ == nullptr || block_rows_ == nullptr) {
      c.fail("cannot allocate the exchange plan for %d ranks: out of memory.\n", size_);
      return;
    }
    for (int q = 0; q < size_; ++q) block_rows_[q] = block_of(n, size_, q).count;
    // Runs of the two row counts the ranks have.
    const int64_t fewer = n / size_;
    for (int i = 0; i < 2 && !c.failed(); ++i) {
      if (fewer + i == 0) continue;
      c.check(MPI_Type_contiguous(static_cast<int>(fewer + i), MPI_DOUBLE, &rows_types_[i]),
              "MPI_Type_contiguous");
      if (!c.failed()) c.check(MPI_Type_commit(&rows_types_[i]), "MPI_Type_commit");
    }
  }
  transposer(const transposer &) = delete;
  transposer &operator=(const transposer &) = delete;
  ~transposer() {
    for (MPI_Datatype &type : rows_types_)
      if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
    std::free(forward_);
    std::free(back_);
    std::free(block_rows_);
    if (comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
  }

  int64_t chunks() const { return chunks_; }
  // This rank's local tiles of chunk k.
  block_range chunk_tiles(int64_t k) const {
    return clipped(block_of(most_, chunks_, k), my_tiles_.count);
  }
  // The column pass's view of the column buffer's blocks.
  const int64_t *block_rows() const { return block_rows_; }

  // Starts chunk k of the exchange from the slabs to the column buffers
  // (forward) or back.
  void post(bool forward, int64_t k, double *slab, double *columns) {
    const block_range chunk = block_of(most_, chunks_, k);
    MPI_Request *requests = forward ? forward_ : back_;
    int &used = forward ? forward_used_ : back_used_;
    const block_range mine = clipped(chunk, my_tiles_.count);
    const int64_t my_width = columns_of({my_tiles_.first + mine.first, mine.count}, m_);
    // The receives first, then the sends, then this rank's own runs.  In
    // either direction the column side is q's block of my chunk and the
    // slab side my rows of q's chunk.
    for (int pass = 0; pass < 2; ++pass) {
      const bool receiving = pass == 0;
      for (int q = 0; q < size_; ++q) {
        if (q == me_) continue;
        const block_range theirs = block_of(tiles_, size_, q);
        const block_range part = clipped(chunk, theirs.count);
        const int64_t their_width = columns_of({theirs.first + part.first, part.count}, m_);
        for (int plane = 0; plane < 2; ++plane) {
          const int tag = (forward ? forward_tag : back_tag) + plane;
          // The column side: q's rows of my chunk, when both exist.
          if (receiving == forward && my_width > 0 && block_rows_[q] > 0)
            start(receiving, column_run(columns, q, mine.first, plane), my_width, block_rows_[q], q,
                  tag, requests, used);
          // The slab side: my rows of q's chunk.
          if (receiving != forward && their_width > 0 && rows_.count > 0)
            start(receiving, slab_run(slab, theirs.first + part.first, plane), their_width,
                  rows_.count, q, tag, requests, used);
        }
      }
    }
    if (my_width == 0 || rows_.count == 0) return;
    for (int plane = 0; plane < 2; ++plane) {
      double *in_slab = slab_run(slab, my_tiles_.first + mine.first, plane);
      double *in_columns = column_run(columns, me_, mine.first, plane);
      const auto bytes = static_cast<size_t>(my_width * rows_.count) * sizeof(double);
      if (forward) {
        std::memcpy(in_columns, in_slab, bytes);
      } else {
        std::memcpy(in_slab, in_columns, bytes);
      }
    }
  }

  // Waits for the chunk of the direction posted last.
  void wait(bool forward) {
    int &used = forward ? forward_used_ : back_used_;
    if (used == 0) return;
    c_.check(MPI_Waitall(used, forward ? forward_ : back_, MPI_STATUSES_IGNORE), "MPI_Waitall");
    used = 0;
  }

 private:
  static block_range clipped(block_range chunk, int64_t count) {
    const int64_t end = chunk.first + chunk.count < count ? chunk.first + chunk.count : count;
    return {chunk.first, end > chunk.first ? end - chunk.first : 0};
  }
  // This rank's rows of its slab from tile g on.
  double *slab_run(double *slab, int64_t g, int plane) const {
    return slab + plane * slab_plane_ + tile * g * rows_.count;
  }
  // Rank q's block of the column buffer from local tile j on.
  double *column_run(double *columns, int q, int64_t j, int plane) const {
    return columns + plane * column_plane_ + block_of(n_, size_, q).first * my_columns_ +
           tile * j * block_rows_[q];
  }
  // A nonblocking receive or send of `width` columns of `rows` rows each.
  void start(bool receiving, double *at, int64_t width, int64_t rows, int peer, int tag,
             MPI_Request *requests, int &used) {
    const MPI_Datatype type = rows_types_[rows == n_ / size_ ? 0 : 1];
    if (receiving) {
      c_.check(MPI_Irecv(at, static_cast<int>(width), type, peer, tag, comm_, &requests[used++]),
               "MPI_Irecv");
    } else {
      c_.check(MPI_Isend(at, static_cast<int>(width), type, peer, tag, comm_, &requests[used++]),
               "MPI_Isend");
    }
  }

  collective &c_;
  const int64_t n_, m_;
  const int size_, me_;
  const int64_t tiles_;
  const block_range rows_, my_tiles_;
  const int64_t my_columns_;
  const int64_t slab_plane_, column_plane_;
  const int64_t most_;  // the most tiles a rank holds
  int64_t chunks_ = 1;
  MPI_Comm comm_ = MPI_COMM_NULL;
  MPI_Datatype rows_types_[2] = {MPI_DATATYPE_NULL, MPI_DATATYPE_NULL};  // n/P rows, one more
  MPI_Request *forward_ = nullptr, *back_ = nullptr;
  int forward_used_ = 0, back_used_ = 0;
  int64_t *block_rows_ = nullptr;  // by rank
};

// The slabs of all ranks in memory every rank can reach, for ranks that
// are all on one machine and have asked for it (zorvik_mpi_share_memory):
// two windows of MPI shared memory, one per plane, in which rank p's part
// is its R_p rows of the matrix in column tiles, the parts one after
// another in rank order.  Each plane is then just the layout the column
// passes read with one block of rows per rank (zrt_pass's segments):
// every rank runs the column passes of its own tiles on every rank's rows
// where they are, and nothing is copied or sent.  The ranks meet (agree)
// after the first row passes and after the column passes; those meetings
// are also where each rank's writes become visible to the others
// (MPI_Win_sync on both sides of them).
class shared_slabs {
 public:
  // Collective over `node`, which holds the ranks of c's communicator in
  // the same order.  status() tells how it went, the same on every rank;
  // contiguous() whether the MPI laid the parts out without gaps.
  shared_slabs(collective &c, MPI_Comm node, int64_t n, int64_t m) : node_(node), n_(n), m_(m) {
    const int size = c.size();
    const block_range rows = block_of(n, size, c.rank());
    const int64_t bytes = 8 * rows.count * m;  // below 2^62: both factors below 2^31
    block_rows_ = static_cast<int64_t *>(take_record(static_cast<size_t>(size), sizeof(int64_t)));
    if (block_rows_ == nullptr) {
      c.fail("cannot allocate the row counts of %d ranks: out of memory.\n", size);
    } else {
      for (int q = 0; q < size; ++q) block_rows_[q] = block_of(n, size, q).count;
    }
    if (!c.failed() && refused_by_hook())
      c.fail("cannot allocate 2 x %lld bytes of shared memory for the slab: out of memory.\n",
             static_cast<long long>(bytes));
    status_ = c.agree();
    if (status_ != ZORVIK_MPI_OK) return;
    // Both windows on every rank, so that the collective calls match even
    // where one of them fails.
    int64_t contiguous = 1;
    for (int plane = 0; plane < 2; ++plane) {
      void *mine = nullptr;
      const int code = MPI_Win_allocate_shared(static_cast<MPI_Aint>(bytes), sizeof(double),
                                               MPI_INFO_NULL, node_, &mine, &windows_[plane]);
      if (code != MPI_SUCCESS) {
        windows_[plane] = MPI_WIN_NULL;
        if (!c.failed()) c.check(code, "MPI_Win_allocate_shared");
        continue;
      }
      MPI_Aint first_bytes = 0;
      int unit = 0;
      void *first = nullptr;
      if (!c.failed())
        c.check(MPI_Win_shared_query(windows_[plane], 0, &first_bytes, &unit, &first),
                "MPI_Win_shared_query");
      planes_[plane] = static_cast<double *>(first);
      mine_[plane] = static_cast<double *>(mine);
      // Rank 0 holds rows whenever any rank does.
      if (bytes > 0 && mine_[plane] != planes_[plane] + rows.first * m) contiguous = 0;
      // Shared memory is only reserved when first written, where running
      // short would end the process; faulted in here, a shortage is a
      // refusal like any other.  (Kernels before 5.14 know no
      // MADV_POPULATE_WRITE: EINVAL, and the memory comes as it is used.)
      if (!c.failed() && bytes > 0 &&
          madvise(page_start(mine), page_span(mine, bytes), MADV_POPULATE_WRITE) != 0 &&
          errno != EINVAL)
        c.fail("cannot allocate %lld bytes of shared memory for the slab: %s.\n",
               static_cast<long long>(bytes), std::strerror(errno));
      if (MPI_Win_lock_all(MPI_MODE_NOCHECK, windows_[plane]) == MPI_SUCCESS) locked_[plane] = true;
    }
    // The column passes' counter of tiles taken, on rank 0.
    void *counter = nullptr;
    const int code = MPI_Win_allocate_shared(c.rank() == 0 ? sizeof(int64_t) : 0, sizeof(int64_t),
                                             MPI_INFO_NULL, node_, &counter, &windows_[2]);
    if (code != MPI_SUCCESS) {
      windows_[2] = MPI_WIN_NULL;
      if (!c.failed()) c.check(code, "MPI_Win_allocate_shared");
    } else if (MPI_Win_lock_all(MPI_MODE_NOCHECK, windows_[2]) == MPI_SUCCESS) {
      locked_[2] = true;
    }
    status_ = c.agree();
    if (status_ != ZORVIK_MPI_OK) return;
    c.check(MPI_Allreduce(MPI_IN_PLACE, &contiguous, 1, MPI_INT64_T, MPI_MIN, c.comm()),
            "MPI_Allreduce");
    status_ = c.agree();
    contiguous_ = contiguous != 0;
  }
  shared_slabs(const shared_slabs &) = delete;
  shared_slabs &operator=(const shared_slabs &) = delete;
  // Collective over the node communicator.
  ~shared_slabs() {
    for (int p = 0; p < 3; ++p) {
      if (locked_[p]) MPI_Win_unlock_all(windows_[p]);
      if (windows_[p] != MPI_WIN_NULL) MPI_Win_free(&windows_[p]);
    }
    std::free(block_rows_);
  }

  int status() const { return status_; }
  bool contiguous() const { return contiguous_; }
  bool fits(int64_t n, int64_t m) const { return n == n_ && m == m_; }
  // Plane p (0 real, 1 imaginary) of every rank's slab, and this rank's part.
  double *plane(int p) const { return planes_[p]; }
  double *mine(int p) const { return mine_[p]; }
  // Rows of every rank's part, by rank.
  const int64_t *block_rows() const { return block_rows_; }

  // The column passes share the tiles out as the ranks come for them: a
  // rank held up elsewhere takes fewer.  Rank 0 sets the count of tiles
  // taken to 0 before the ranks meet ahead of the column passes, and every
  // rank then takes runs of `want` tiles until none are left.  Which rank
  // runs a column does not change its bits.
  void reset_tiles(collective &c) {
    if (c.rank() != 0 || !locked_[2]) return;
    const int64_t zero = 0;
    int64_t old = 0;
    c.check(MPI_Fetch_and_op(&zero, &old, MPI_INT64_T, 0, 0, MPI_REPLACE, windows_[2]),
            "MPI_Fetch_and_op");
    c.check(MPI_Win_flush(0, windows_[2]), "MPI_Win_flush");
  }
  // The next run of at most `want` of `total` tiles; empty when all are
  // taken (or this rank has failed).
  block_range take_tiles(collective &c, int64_t want, int64_t total) {
    if (!locked_[2] || c.failed()) return {total, 0};
    int64_t first = 0;
    c.check(MPI_Fetch_and_op(&want, &first, MPI_INT64_T, 0, 0, MPI_SUM, windows_[2]),
            "MPI_Fetch_and_op");
    c.check(MPI_Win_flush(0, windows_[2]), "MPI_Win_flush");
    if (c.failed() || first >= total) return {total, 0};
    return {first, first + want < total ? want : total - first};
  }

  // The ranks meet: every rank's verdict, after which each sees what the
  // others wrote before it.
  int meet(collective &c) {
    sync();
    const int status = c.agree();
    sync();
    return status;
  }

 private:
  static void *page_start(void *at) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(at) & ~(page - 1));
  }
  static size_t page_span(void *at, int64_t bytes) {
    return static_cast<size_t>(static_cast<unsigned char *>(at) -
                               static_cast<unsigned char *>(page_start(at))) +
           static_cast<size_t>(bytes);
  }
  void sync() {
    for (int p = 0; p < 3; ++p)
      if (locked_[p]) MPI_Win_sync(windows_[p]);
  }

  MPI_Comm node_;
  const int64_t n_, m_;
  int status_ = ZORVIK_MPI_OK;
  bool contiguous_ = false;
  // The real and imaginary planes, and the counter of tiles.
  MPI_Win windows_[3] = {MPI_WIN_NULL, MPI_WIN_NULL, MPI_WIN_NULL};
  bool locked_[3] = {false, false, false};
  double *planes_[2] = {nullptr, nullptr};
  double *mine_[2] = {nullptr, nullptr};
  int64_t *block_rows_ = nullptr;
};

// What zorvik_mpi_share_memory leaves on a communicator (as an attribute):
// its ranks on one machine, when they all are, and the slabs of the last
// call, kept for the next one of the same shape.
struct sharing;
// Every communicator's record, the newest first.
sharing *live_sharing = nullptr;

struct sharing {
  MPI_Comm node = MPI_COMM_NULL;  // null: the ranks span machines
  shared_slabs *slabs = nullptr;
  sharing *older = nullptr;  // in live_sharing
  sharing() : older(live_sharing) { live_sharing = this; }
  sharing(const sharing &) = delete;
  sharing &operator=(const sharing &) = delete;
  void drop_slabs() {
    delete slabs;
    slabs = nullptr;
  }
  // The windows and the node's communicator; collective over the node.
  void release() {
    drop_slabs();
    if (node != MPI_COMM_NULL) MPI_Comm_free(&node);
  }
  ~sharing() {
    release();
    for (sharing **at = &live_sharing; *at != nullptr; at = &(*at)->older)
      if (*at == this) {
        *at = older;
        break;
      }
  }
};

int sharing_key = MPI_KEYVAL_INVALID;
int finalize_key = MPI_KEYVAL_INVALID;

// A communicator's record goes with it (MPI_Comm_free, or
// zorvik_mpi_share_memory(comm, 0)).
int drop_sharing(MPI_Comm, int, void *value, void *) {
  delete static_cast<sharing *>(value);
  return MPI_SUCCESS;
}

// MPI_Finalize deletes MPI_COMM_SELF's attributes first, while MPI still
// works, and those of the other communicators later, when it may not:
// so the windows of every record still set go here, newest first, which
// is the same order on every rank.
int release_all_sharing(MPI_Comm, int, void *, void *) {
  for (sharing *s = live_sharing; s != nullptr; s = s->older) s->release();
  return MPI_SUCCESS;
}

sharing *sharing_of(MPI_Comm comm) {
  if (sharing_key == MPI_KEYVAL_INVALID) return nullptr;
  void *value = nullptr;
  int found = 0;
  if (MPI_Comm_get_attr(comm, sharing_key, &value, &found) != MPI_SUCCESS || found == 0)
    return nullptr;
  return static_cast<sharing *>(value);
}

// The shared slabs for a call on c of n x m matrices, or null for the
// exchanges: the ranks have not asked for them, or span machines, or the
// MPI lays shared memory out with gaps.  *status, the same on every rank,
// is not ZORVIK_MPI_OK when they could not be had.
shared_slabs *shared_for(collective &c, int64_t n, int64_t m, int *status) {
  *status = ZORVIK_MPI_OK;
  sharing *s = c.size() > 1 ? sharing_of(c.comm()) : nullptr;
  if (s == nullptr || s->node == MPI_COMM_NULL) return nullptr;
  if (s->slabs != nullptr && s->slabs->fits(n, m)) return s->slabs;
  s->drop_slabs();
  s->slabs = refused_by_hook() ? nullptr : new (std::nothrow) shared_slabs(c, s->node, n, m);
  if (s->slabs == nullptr) {
    // The others' first agreement, in the constructor, learns of it.
    c.fail("cannot allocate the shared slab's record: out of memory.\n");
    *status = c.agree();
  } else {
    *status = s->slabs->status();
  }
  if (*status != ZORVIK_MPI_OK || !s->slabs->contiguous()) {
    s->drop_slabs();
    return nullptr;
  }
  return s->slabs;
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

// The row passes of matrix i on this rank's `count` rows: the first from
// the job's input into the tiled planes (re, im), the final from them into
// the job's output.
void first_rows(collective &c, const slab_job &job, int64_t i, int64_t count, double *re,
                double *im) {
  const int64_t at = i * count * job.m;
  run_pass(c, {.len = job.m,
               .count = count,
               .transforms = 1,
               .columns = 0,
               .src_tiled = 0,
               .dst_tiled = 1,
               .src_re = job.in_re + at,
               .src_im = job.in_im != nullptr ? job.in_im + at : nullptr,
               .dst_re = re,
               .dst_im = im,
               .segments = 0,
               .segment_rows = nullptr,
               .segment_columns = 0,
               .segment_tile = 0});
}
void final_rows(collective &c, const slab_job &job, int64_t i, int64_t count, const double *re,
                const double *im) {
  const int64_t at = i * count * job.m;
  run_pass(c, {.len = job.m,
               .count = count,
               .transforms = 1,
               .columns = 0,
               .src_tiled = 1,
               .dst_tiled = 0,
               .src_re = re,
               .src_im = im,
               .dst_re = job.out_re + at,
               .dst_im = job.out_im != nullptr ? job.out_im + at : nullptr,
               .segments = 0,
               .segment_rows = nullptr,
               .segment_columns = 0,
               .segment_tile = 0});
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
      run_pass(c, {.len = n,
                   .count = columns_of(run, m),
                   .transforms = 2,
                   .columns = 1,
                   .src_tiled = 1,
                   .dst_tiled = 1,
                   .src_re = shared.plane(0),
                   .src_im = shared.plane(1),
                   .dst_re = shared.plane(0),
                   .dst_im = shared.plane(1),
                   .segments = size,
                   .segment_rows = shared.block_rows(),
                   .segment_columns = m,
                   .segment_tile = run.first});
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
    run_pass(c, {.len = n,
                 .count = columns_of({tiles.first + part.first, part.count}, m),
                 .transforms = 2,
                 .columns = 1,
                 .src_tiled = 1,
                 .dst_tiled = 1,
                 .src_re = columns,
                 .src_im = columns + column_plane,
                 .dst_re = columns,
                 .dst_im = columns + column_plane,
                 .segments = alone ? 0 : size,
                 .segment_rows = alone ? nullptr : x.block_rows(),
                 .segment_columns = columns_of(tiles, m),
                 .segment_tile = part.first});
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

ZORVIK_MPI_API int zorvik_mpi_share_memory(MPI_Comm comm, int on) noexcept {
  if (!usable(comm)) return ZORVIK_MPI_FAILED;
  if (sharing_key == MPI_KEYVAL_INVALID &&
      MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, drop_sharing, &sharing_key, nullptr) !=
          MPI_SUCCESS)
    return ZORVIK_MPI_FAILED;
  if (on != 0 && finalize_key == MPI_KEYVAL_INVALID) {
    if (MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, release_all_sharing, &finalize_key,
                               nullptr) != MPI_SUCCESS)
      return ZORVIK_MPI_FAILED;
    if (MPI_Comm_set_attr(MPI_COMM_SELF, finalize_key, nullptr) != MPI_SUCCESS) {
      MPI_Comm_free_keyval(&finalize_key);
      return ZORVIK_MPI_FAILED;
    }
  }
  if (on == 0) {
    // Collective: the windows are freed with the attribute.
    if (sharing_of(comm) != nullptr && MPI_Comm_delete_attr(comm, sharing_key) != MPI_SUCCESS)
      return ZORVIK_MPI_FAILED;
    return ZORVIK_MPI_OK;
  }
  if (sharing_of(comm) != nullptr) return ZORVIK_MPI_OK;
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  MPI_Comm node = MPI_COMM_NULL;
  int node_size = 0;
  if (MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node) == MPI_SUCCESS &&
      node != MPI_COMM_NULL)
    MPI_Comm_size(node, &node_size);
  auto *s = new (std::nothrow) sharing;
  // [every rank has its record, every rank is on one machine with all]
  int verdict[2] = {s != nullptr ? 1 : 0, node_size == size ? 1 : 0};
  if (MPI_Allreduce(MPI_IN_PLACE, verdict, 2, MPI_INT, MPI_MIN, comm) != MPI_SUCCESS)
    verdict[0] = 0;
  if (verdict[0] == 0) {
    delete s;
    if (node != MPI_COMM_NULL) MPI_Comm_free(&node);
    return ZORVIK_MPI_FAILED;
  }
  if (verdict[1] == 0) {
    MPI_Comm_free(&node);
  } else {
    // Failures of the windows come back as codes, to be agreed on.
    MPI_Comm_set_errhandler(node, MPI_ERRORS_RETURN);
    s->node = node;
  }
  if (MPI_Comm_set_attr(comm, sharing_key, s) != MPI_SUCCESS) {
    delete s;
    return ZORVIK_MPI_FAILED;
  }
  return ZORVIK_MPI_OK;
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
