// The failure protocol of the collective calls: a rank that fails says so
// at the next agreement, and every rank learns the verdict there, so none
// waits for another that has left.  Also the test hook that refuses the
// library's own allocations.
#pragma once

#include <mpi.h>
#include <zorvik.h>

#include <cstddef>
#include <cstdint>

// Test hook, hidden like every internal name: when n >= 0, the next n
// allocations of the library's own memory go through and the one after is
// refused as if the heap were exhausted (the hook then switches itself
// off).  -1, the default, is off.
extern int64_t zrt_mpi_fail_alloc_after;

namespace zrt_mpi {

// Whether the test hook refuses this allocation.
inline bool refused_by_hook() {
  return zrt_mpi_fail_alloc_after >= 0 && zrt_mpi_fail_alloc_after-- == 0;
}

// The library's small records (the exchange plan), released with free().
void *take_record(size_t count, size_t size);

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
  [[gnu::format(printf, 2, 3)]] void fail(const char *format, ...);
  // This rank fails; the library below has left its message on the
  // context already.
  void fail_with_context_message() { failed_ = true; }
  // An MPI call's return code: anything but success fails this rank.
  void check(int code, const char *call) {
    if (code != MPI_SUCCESS) fail_mpi(code, call);
  }

  // Every rank's verdict, collectively: ZORVIK_MPI_OK when no rank has
  // failed, else ZORVIK_MPI_FAILED on the failing ranks and
  // ZORVIK_MPI_FAILED_ELSEWHERE, with a message naming the lowest failing
  // rank, on the others.  `extents` (k values, may be 0) are compared
  // across the ranks at the same time; ranks given different ones all fail.
  int agree(const int64_t *extents = nullptr, int k = 0);

 private:
  void fail_mpi(int code, const char *call);
  void leave(const char *text);

  MPI_Comm comm_;
  zorvik_context *ctx_;
  const char *name_;
  int rank_ = 0;
  int size_ = 1;
  bool failed_ = false;
};

}  // namespace zrt_mpi
