// The shared slabs of the ranks of one machine (zorvik_mpi_share_memory):
// MPI shared-memory windows holding every rank's rows, and the record on
// the communicator that keeps them from one call to the next.
#pragma once

#include <mpi.h>
#include <zorvik_mpi.h>

#include <cstddef>
#include <cstdint>

#include "blocks.h"
#include "collective.h"

// Test hook, hidden like every internal name: when >= 0, the free bytes
// of /dev/shm that this rank's check of the room for the shared slabs
// sees.  -1, the default, asks the system.
extern int64_t zrt_mpi_shm_free_bytes;

namespace zrt_mpi {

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
  shared_slabs(collective &c, MPI_Comm node, int64_t n, int64_t m);
  shared_slabs(const shared_slabs &) = delete;
  shared_slabs &operator=(const shared_slabs &) = delete;
  // Collective over the node communicator.
  ~shared_slabs();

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
  void reset_tiles(collective &c);
  // The next run of at most `want` of `total` tiles; empty when all are
  // taken (or this rank has failed).
  block_range take_tiles(collective &c, int64_t want, int64_t total);

  // The ranks meet: every rank's verdict, after which each sees what the
  // others wrote before it.
  int meet(collective &c);

 private:
  // Window k (0 real, 1 imaginary, 2 the counter) with this rank's `bytes`
  // of `all_bytes` in all, in units of `unit` bytes; every rank, and the
  // ranks' verdict.
  int allocate(collective &c, int k, int64_t bytes, int64_t all_bytes, int unit, void **mine);
  static void *page_start(void *at);
  static size_t page_span(void *at, int64_t bytes);
  void sync();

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

// The shared slabs for a call on c of n x m matrices, or null for the
// exchanges: the ranks have not asked for them, or span machines, or the
// MPI lays shared memory out with gaps.  *status, the same on every rank,
// is not ZORVIK_MPI_OK when they could not be had.
shared_slabs *shared_for(collective &c, int64_t n, int64_t m, int *status);

// zorvik_mpi_share_memory on a communicator that collective calls can use:
// sets (on != 0) or drops the record of its ranks' sharing.
int share_memory(MPI_Comm comm, int on);

}  // namespace zrt_mpi
