// The collective failure protocol.
#include "collective.h"

#include <zorvik_mpi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "error_text.h"
#include "zrt_passes.h"

int64_t zrt_mpi_fail_alloc_after = -1;

namespace zrt_mpi {

void *take_record(size_t count, size_t size) {
  // At least one element is requested, because calloc may return null for a size of zero and
  // callers could not tell that from a refusal.
  return refused_by_hook() ? nullptr : std::calloc(count > 0 ? count : 1, size);
}

void collective::fail(const char *format, ...) {
  char text[512];
  const int used = std::snprintf(text, sizeof text, "%s: ", name_);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
  va_end(args);
  leave(text);
}

void collective::fail_mpi(int code, const char *call) {
  char text[MPI_MAX_ERROR_STRING];
  fail("%s failed: %s.\n", call, mpi_error_text(code, text));
}

// A rank that has already failed still joins the reduction, or the others would wait in it. If
// ranks 1 and 3 of 4 failed, they send 3 and 1; the maximum is 3, and 4 - 3 names rank 1. The
// arrays have room for k up to 3.
int collective::agree(const int64_t *extents, int k) {
  // Maxima of [lowest failure as size - rank, extents, -extents].
  int64_t mine[1 + 2 * 3] = {failed_ ? size_ - rank_ : 0};
  for (int i = 0; i < k; ++i) {
    mine[1 + i] = extents[i];
    // The maximum of the negated values is the negated minimum, so one reduction yields both ends:
    // extents 5 and 7 come back as 7 and -5.
    mine[1 + k + i] = -extents[i];
  }
  int64_t all[1 + 2 * 3] = {};
  const int code = MPI_Allreduce(mine, all, 1 + 2 * k, MPI_INT64_T, MPI_MAX, comm_);
  if (code != MPI_SUCCESS) {
    check(code, "MPI_Allreduce");
    return ZORVIK_MPI_FAILED;
  }
  if (all[0] > 0) {
    // A rank that failed itself keeps the message it already has.
    if (failed_) return ZORVIK_MPI_FAILED;
    char text[160];
    std::snprintf(text, sizeof text, "%s: rank %lld of %d failed.\n", name_,
                  static_cast<long long>(size_ - all[0]), size_);
    if (ctx_ != nullptr) zrt_leave_error(ctx_, text);
    return ZORVIK_MPI_FAILED_ELSEWHERE;
  }
  // All ranks compare the same reduced values, so they reach the same verdict without another
  // round.
  for (int i = 0; i < k; ++i)
    if (all[1 + i] != -all[1 + k + i]) {
      fail("the ranks were given different extents (extent %d from %lld to %lld).\n", i,
           static_cast<long long>(-all[1 + k + i]), static_cast<long long>(all[1 + i]));
      return ZORVIK_MPI_FAILED;
    }
  return ZORVIK_MPI_OK;
}

void collective::leave(const char *text) {
  failed_ = true;
  if (ctx_ != nullptr) zrt_leave_error(ctx_, text);
}

}  // namespace zrt_mpi
