// The exchanges of the column passes between the ranks' slabs of rows and
// their buffers of columns.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "blocks.h"
#include "collective.h"

// Test hook: when > 0, the number of chunks the exchanges are cut into
// (bounded by the tiles a rank holds, as the library's own choice is);
// 0, the default, leaves the choice to the library.  Must be the same on
// every rank.
extern int64_t zrt_mpi_chunks;

namespace zrt_mpi {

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
  transposer(collective &c, int64_t n, int64_t m);
  transposer(const transposer &) = delete;
  transposer &operator=(const transposer &) = delete;
  ~transposer();

  int64_t chunks() const { return chunks_; }
  // This rank's local tiles of chunk k.
  block_range chunk_tiles(int64_t k) const {
    return clipped(block_of(most_, chunks_, k), my_tiles_.count);
  }
  // The column pass's view of the column buffer's blocks.
  const int64_t *block_rows() const { return block_rows_; }

  // Starts chunk k of the exchange from the slabs to the column buffers
  // (forward) or back.
  void post(bool forward, int64_t k, double *slab, double *columns);

  // Waits for the chunk of the direction posted last.
  void wait(bool forward);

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
             MPI_Request *requests, int &used);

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

}  // namespace zrt_mpi
