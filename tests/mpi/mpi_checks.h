// Checks that every rank of MPI_COMM_WORLD makes together: a check passes
// only when it holds on every rank, the failing ranks say why, and rank 0
// counts.  The program's exit status is the verdict, so that a test run
// under mpiexec fails when any check fails on any rank.
#pragma once

#include <mpi.h>

#include <cstdarg>
#include <cstdio>
#include <string>

class mpi_checks {
 public:
  mpi_checks() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  int rank() const { return rank_; }
  int size() const { return size_; }

  // Collective: `holds` on this rank; `what` names the check, the rest
  // (printf) says what this rank saw when it fails here.
  [[gnu::format(printf, 4, 5)]] bool expect(bool holds, const std::string &what, const char *fmt,
                                            ...) {
    if (!holds) {
      char text[1024];
      va_list args;
      va_start(args, fmt);
      std::vsnprintf(text, sizeof text, fmt, args);
      va_end(args);
      std::fprintf(stderr, "FAILED on rank %d of %d: %s: %s\n", rank_, size_, what.c_str(), text);
      std::fflush(stderr);
    }
    int mine = holds ? 1 : 0;
    int all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    (all == 1 ? passed_ : failed_) += 1;
    return all == 1;
  }

  // Rank 0 prints the count; the status for main to return.
  int finish(const char *program) {
    if (rank_ == 0)
      std::printf("%s with %d ranks: %d passed, %d failed\n", program, size_, passed_, failed_);
    return failed_ == 0 && passed_ > 0 ? 0 : 1;
  }

 private:
  int rank_ = 0;
  int size_ = 1;
  int passed_ = 0;
  int failed_ = 0;
};
