// Failures of the distributed entries are collective: whichever rank gets
// bad arguments or cannot allocate, every rank returns non-zero, the failing
// rank with its message and ZORVIK_MPI_FAILED, the others with
// ZORVIK_MPI_FAILED_ELSEWHERE and a message naming it; nothing is written,
// nobody waits (the test's timeout would fail), and the next call works.
// Linked with the library's objects, to reach its hidden refusal hook.
#include <zorvik.h>
#include <zorvik_mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpi_checks.h"
#include "test_support.h"

extern int64_t zrt_mpi_fail_alloc_after;
extern int64_t zrt_mpi_shm_free_bytes;

namespace {

mpi_checks *t = nullptr;
zorvik_context *ctx = nullptr;
int rank = 0;
int size = 1;

std::string text(const char *fmt, long long a, long long b = 0) {
  char s[256];
  std::snprintf(s, sizeof s, fmt, a, b);
  return s;
}

// This rank's rows of every matrix of a [d0][d1][d2] stack, and the
// one-process result's same rows.
struct stack {
  int64_t d0, d1, d2, first = 0, count = 0;
  std::vector<double> in, want;
  stack(int64_t a, int64_t b, int64_t c) : d0(a), d1(b), d2(c) {
    const std::vector<double> x = random_values(static_cast<size_t>(d0 * d1 * d2), 99);
    zorvik_f64_3d *h = zorvik_new_f64_3d(ctx, x.data(), d0, d1, d2), *r = nullptr;
    if (h == nullptr || zorvik_entry_fouriertest(ctx, &r, h) != 0) std::abort();
    std::vector<double> all(x.size());
    zorvik_values_f64_3d(ctx, r, all.data());
    zorvik_free_f64_3d(ctx, h);
    zorvik_free_f64_3d(ctx, r);
    zorvik_mpi_local_rows(MPI_COMM_WORLD, d1, &first, &count);
    for (int64_t i = 0; i < d0; ++i)
      for (int64_t k = 0; k < count * d2; ++k) {
        in.push_back(x[(i * d1 + first) * d2 + k]);
        want.push_back(all[(i * d1 + first) * d2 + k]);
      }
  }
};

// What one rank expects of a failed call: its status and message.
struct outcome {
  int status;
  std::string message;
};

// The outcome when only rank `culprit` fails, with `why` there.
outcome one_rank_fails(int culprit, const char *entry, const std::string &why) {
  if (rank == culprit) return {ZORVIK_MPI_FAILED, why};
  return {ZORVIK_MPI_FAILED_ELSEWHERE,
          std::string(entry) + text(": rank %lld of %lld failed.\n", culprit, size)};
}

void expect_outcome(const std::string &name, int status, const outcome &want,
                    const std::vector<double> &out, double untouched) {
  const std::string got = take_error(ctx);
  bool kept = true;
  for (double v : out) kept = kept && v == untouched;
  t->expect(status == want.status && got == want.message && kept, name,
            "status %d (want %d), message \"%s\" (want \"%s\"), output %s", status, want.status,
            got.c_str(), want.message.c_str(), kept ? "untouched" : "written");
}

void bad_arguments_on_one_rank() {
  const int last = size - 1;
  stack s(2, 2 * size + 1, 11);  // every rank holds rows
  std::vector<double> out(s.in.size(), -1.0);
  const double *in = rank == last ? nullptr : s.in.data();
  int status = zorvik_mpi_fouriertest(MPI_COMM_WORLD, s.d0, s.d1, s.d2, in, out.data(), ctx);
  expect_outcome("null local_in on the last rank", status,
                 one_rank_fails(last, "zorvik_mpi_fouriertest",
                                text("zorvik_mpi_fouriertest: local_in is null, but this rank "
                                     "holds %lld elements of it.\n",
                                     static_cast<long long>(s.in.size()))),
                 out, -1.0);

  // A negative extent on one rank: that rank's fault, whatever the others
  // were given.
  std::vector<double> re(s.in.size(), 2.0), im(s.in.size(), 3.0);
  const int64_t rows = rank == last ? -1 : s.d1;
  status =
      zorvik_mpi_fft2D(MPI_COMM_WORLD, rows, s.d2, re.data(), im.data(), re.data(), im.data(), ctx);
  expect_outcome("negative rows on the last rank", status,
                 one_rank_fails(last, "zorvik_mpi_fft2D",
                                "zorvik_mpi_fft2D: rows is -1; extents must lie in 0 .. "
                                "2147483647.\n"),
                 re, 2.0);

  // No context on rank 0: nowhere to put its message.
  std::vector<double> got(s.in.size(), -1.0);
  status = zorvik_mpi_fouriertest(MPI_COMM_WORLD, s.d0, s.d1, s.d2, s.in.data(), got.data(),
                                  rank == 0 ? nullptr : ctx);
  outcome want = one_rank_fails(0, "zorvik_mpi_fouriertest", "(none)");
  expect_outcome("no context on rank 0", status, want, got, -1.0);
}

void extents_every_rank_must_share() {
  stack s(1, 3 * size, 8);
  std::vector<double> out(s.in.size(), -1.0);
  // Too large on every rank.
  int status =
      zorvik_mpi_fouriertest(MPI_COMM_WORLD, 1, int64_t{1} << 31, 0, nullptr, nullptr, ctx);
  expect_outcome("d1 of 2^31", status,
                 {ZORVIK_MPI_FAILED,
                  "zorvik_mpi_fouriertest: d1 is 2147483648; extents must lie in 0 .. "
                  "2147483647.\n"},
                 out, -1.0);
  if (size == 1) return;
  // Rank 0 alone says 9 columns: every rank fails, none waits.  The others
  // hold 3 rows of 8, rank 0 buffers for 9.
  std::vector<double> in0(static_cast<size_t>(s.count * 9), 1.0), out0(in0.size(), -1.0);
  status = zorvik_mpi_fouriertest(MPI_COMM_WORLD, 1, s.d1, rank == 0 ? 9 : 8,
                                  rank == 0 ? in0.data() : s.in.data(),
                                  rank == 0 ? out0.data() : out.data(), ctx);
  expect_outcome("different extents", status,
                 {ZORVIK_MPI_FAILED,
                  "zorvik_mpi_fouriertest: the ranks were given different extents (extent 2 "
                  "from 8 to 9).\n"},
                 rank == 0 ? out0 : out, -1.0);
}

// A refusal at each of the library's allocations in turn, on the last
// rank alone; then a call with nothing refused gives the right bits.  With
// the slabs in shared memory the allocations are those of the windows,
// which a refusal leaves to be taken again by the next call.
void refusals_on_one_rank(const char *how) {
  const int last = size - 1;
  stack s(3, 2 * size + 3, 21);
  int refusals = 0;
  for (int64_t k = 0;; ++k) {
    std::vector<double> out(s.in.size(), -1.0);
    if (rank == last) zrt_mpi_fail_alloc_after = k;
    const int status =
        zorvik_mpi_fouriertest(MPI_COMM_WORLD, s.d0, s.d1, s.d2, s.in.data(), out.data(), ctx);
    const bool refused = rank == last && zrt_mpi_fail_alloc_after == -1;
    zrt_mpi_fail_alloc_after = -1;
    int any = refused ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (any == 0) {
      t->expect(
          status == 0 && out == s.want && refusals > 0,
          std::string(how) + ": after " + std::to_string(refusals) + " refusals, a call with none",
          "status %d, %s", status, out == s.want ? "right bits" : "wrong bits");
      return;
    }
    ++refusals;
    const std::string got = take_error(ctx);
    bool kept = true;
    for (double v : out) kept = kept && v == -1.0;
    const bool named = rank == last ? got.find(": out of memory.\n") != std::string::npos
                                    : got == text(
                                                 "zorvik_mpi_fouriertest: rank %lld of %lld "
                                                 "failed.\n",
                                                 last, size);
    const int want = rank == last ? ZORVIK_MPI_FAILED : ZORVIK_MPI_FAILED_ELSEWHERE;
    t->expect(status == want && named && kept,
              std::string(how) + ": refusal at allocation " + std::to_string(k),
              "status %d (want %d), message \"%s\", output %s", status, want, got.c_str(),
              kept ? "untouched" : "written");
  }
}

// Too little room in /dev/shm on one rank (the hook stands in for what
// statvfs tells it): every rank fails before any rank asks for a window,
// which would wait for ever on the others when the rank making the
// window's file finds no room (the test's timeout would fail).  The one
// rank names /dev/shm, its free room and the bytes the slabs need.
void shared_memory_without_room_on_one_rank() {
  stack s(1, 2 * size + 1, 16);
  const std::string head =
      "zorvik_mpi_fouriertest: /dev/shm has 4096 bytes free, and the shared "
      "slabs need ";
  const std::string tail =
      " there: make room in /dev/shm, or call without "
      "zorvik_mpi_share_memory (the ranks then exchange their rows).\n";
  for (int culprit : {0, size - 1}) {
    std::vector<double> out(s.in.size(), -1.0);
    if (rank == culprit) zrt_mpi_shm_free_bytes = 4096;
    const int status =
        zorvik_mpi_fouriertest(MPI_COMM_WORLD, s.d0, s.d1, s.d2, s.in.data(), out.data(), ctx);
    zrt_mpi_shm_free_bytes = -1;
    std::string got = take_error(ctx);
    bool named = got == one_rank_fails(culprit, "zorvik_mpi_fouriertest", "").message;
    if (rank == culprit && got.size() > head.size() + tail.size() &&
        got.compare(0, head.size(), head) == 0 &&
        got.compare(got.size() - tail.size(), tail.size(), tail) == 0) {
      const std::string need = got.substr(head.size(), got.size() - head.size() - tail.size());
      named = std::strtoll(need.c_str(), nullptr, 10) >= 16 * s.d1 * s.d2;
    }
    const int want = rank == culprit ? ZORVIK_MPI_FAILED : ZORVIK_MPI_FAILED_ELSEWHERE;
    bool kept = true;
    for (double v : out) kept = kept && v == -1.0;
    t->expect(status == want && named && kept,
              "no room in /dev/shm on rank " + std::to_string(culprit),
              "status %d (want %d), message \"%s\", output %s", status, want, got.c_str(),
              kept ? "untouched" : "written");
  }
  std::vector<double> out(s.in.size(), -1.0);
  const int status =
      zorvik_mpi_fouriertest(MPI_COMM_WORLD, s.d0, s.d1, s.d2, s.in.data(), out.data(), ctx);
  t->expect(status == 0 && out == s.want, "with room again, the right bits", "status %d, %s",
            status, out == s.want ? "right bits" : "wrong bits");
}

// Shared memory on a communicator of the caller's goes with it: a call on
// a duplicate, then MPI_Comm_free (the sanitizers' leak check sees what
// stays behind), then the same call on a new duplicate.
void shared_memory_goes_with_its_communicator() {
  stack s(1, size + 2, 9);
  for (int round = 0; round < 2; ++round) {
    MPI_Comm dup;
    MPI_Comm_dup(MPI_COMM_WORLD, &dup);
    std::vector<double> out(s.in.size(), -1.0);
    const int on = zorvik_mpi_share_memory(dup, 1);
    const int status = zorvik_mpi_fouriertest(dup, s.d0, s.d1, s.d2, s.in.data(), out.data(), ctx);
    MPI_Comm_free(&dup);
    t->expect(on == 0 && status == 0 && out == s.want,
              "shared memory on a freed duplicate, round " + std::to_string(round),
              "share %d, status %d, %s", on, status, out == s.want ? "right bits" : "wrong bits");
  }
  t->expect(zorvik_mpi_share_memory(MPI_COMM_NULL, 1) == ZORVIK_MPI_FAILED,
            "shared memory refuses MPI_COMM_NULL", "accepted");
}

void communicators_the_calls_refuse() {
  double x = 1.0;
  t->expect(
      zorvik_mpi_fft2D(MPI_COMM_NULL, 1, 1, &x, &x, &x, &x, ctx) == ZORVIK_MPI_FAILED && x == 1.0,
      "MPI_COMM_NULL", "accepted");
  int64_t first = 5, count = 5;
  t->expect(zorvik_mpi_local_rows(MPI_COMM_NULL, 4, &first, &count) != 0 &&
                zorvik_mpi_local_rows(MPI_COMM_WORLD, -1, &first, &count) != 0 &&
                zorvik_mpi_local_rows(MPI_COMM_WORLD, 4, nullptr, &count) != 0 && first == 5 &&
                count == 5,
            "local_rows refuses a null communicator, negative rows and null pointers",
            "first %lld count %lld", static_cast<long long>(first), static_cast<long long>(count));
  if (size < 2) return;
  // An intercommunicator between the even and the odd ranks.
  MPI_Comm half, inter;
  MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &half);
  MPI_Intercomm_create(half, 0, MPI_COMM_WORLD, rank % 2 == 0 ? 1 : 0, 7, &inter);
  t->expect(zorvik_mpi_fouriertest(inter, 1, 1, 1, &x, &x, ctx) == ZORVIK_MPI_FAILED,
            "an intercommunicator", "accepted");
  MPI_Comm_free(&inter);
  MPI_Comm_free(&half);
}

// The block rule of the header, and ranks beyond the rows holding none.
void local_rows_follow_the_block_rule() {
  bool ok = true;
  for (int64_t rows : {0, 1, 2, 3, 4, 5, 7, 1000}) {
    int64_t first = -1, count = -1;
    zorvik_mpi_local_rows(MPI_COMM_WORLD, rows, &first, &count);
    const int64_t q = rows / size, r = rows % size;
    ok = ok && count == q + (rank < r ? 1 : 0) && first == rank * q + (rank < r ? rank : r);
  }
  t->expect(ok, "local_rows", "not the block rule");
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  {
    mpi_checks checks;
    t = &checks;
    rank = checks.rank();
    size = checks.size();
    ctx = make_context();
    if (ctx == nullptr) std::abort();
    local_rows_follow_the_block_rule();
    bad_arguments_on_one_rank();
    extents_every_rank_must_share();
    refusals_on_one_rank("exchanges");
    if (zorvik_mpi_share_memory(MPI_COMM_WORLD, 1) != ZORVIK_MPI_OK) std::abort();
    refusals_on_one_rank("shared memory");
    if (size > 1) shared_memory_without_room_on_one_rank();
    bad_arguments_on_one_rank();
    if (zorvik_mpi_share_memory(MPI_COMM_WORLD, 0) != ZORVIK_MPI_OK) std::abort();
    communicators_the_calls_refuse();
    shared_memory_goes_with_its_communicator();
    zorvik_context_free(ctx);
    const int status = checks.finish("failures");
    MPI_Finalize();
    return status;
  }
}
