// The exchanges of the column passes: the transposer's plan and its
// nonblocking messages.
#include "transposer.h"

#include <cstdlib>
#include <cstring>

int64_t zrt_mpi_chunks = 0;

namespace zrt_mpi {

namespace {

// Column data per chunk of the exchanges (see transposer) when the library
// chooses: a chunk that has just come in is still in cache when its column
// passes read it.  Measured on one machine against fewer and larger chunks.
constexpr int64_t chunk_bytes = int64_t{1} << 19;
// Tags of the two exchanges, plus the plane (0 real, 1 imaginary): chunks
// of both directions are in flight at once between the same ranks.
constexpr int forward_tag = 0;
constexpr int back_tag = 2;

}  // namespace

transposer::transposer(collective &c, int64_t n, int64_t m)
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

transposer::~transposer() {
  for (MPI_Datatype &type : rows_types_)
    if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
  std::free(forward_);
  std::free(back_);
  std::free(block_rows_);
  if (comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
}

void transposer::post(bool forward, int64_t k, double *slab, double *columns) {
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

void transposer::wait(bool forward) {
  int &used = forward ? forward_used_ : back_used_;
  if (used == 0) return;
  c_.check(MPI_Waitall(used, forward ? forward_ : back_, MPI_STATUSES_IGNORE), "MPI_Waitall");
  used = 0;
}

void transposer::start(bool receiving, double *at, int64_t width, int64_t rows, int peer, int tag,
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

}  // namespace zrt_mpi
