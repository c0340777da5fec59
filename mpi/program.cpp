// zorvik-mpi: an entry point over MPI on a binary value in a file.  Every
// rank reads its own rows of the input and writes its own rows of the
// result (MPI-IO); the computation is the entry's collective call of
// libzorvik_mpi (fouriertest: zorvik_mpi_fouriertest).  A client of
// zorvik.h and zorvik_mpi.h like any host.
//
//   zorvik-mpi -e fouriertest -i IN -o OUT [-r N] [-t FILE] [--threads N]
//              [--twiddles exact|libm] [--share-memory]
//
// OUT holds exactly what `zorvik -e fouriertest -b < IN` prints, less the
// newline that follows it.  How a failure ends every rank: program.h.
#include "program.h"

#include <zorvik_mpi.h>

#include <cstdio>
#include <cstdlib>

#include "cli/clock.h"
#include "shm_room.h"

const char *progname = "zorvik-mpi";
int my_rank = 0;

namespace {

int run_fouriertest(zorvik_context *ctx, const int64_t *shape, const double *in, double *out) {
  return zorvik_mpi_fouriertest(world, shape[0], shape[1], shape[2], in, out, ctx);
}

// After a call: when it failed, every rank leaves, the lowest of the
// ranks that failed saying why (a rank that only learned of another's
// failure speaks only when no such rank can).
void stop_if_run_failed(int status, zorvik_context *ctx, const cli_entry &entry) {
  char *text = status != ZORVIK_MPI_OK ? zorvik_context_get_error(ctx) : nullptr;
  const std::string message =
      text != nullptr ? text : "The entry point " + std::string(entry.name) + " failed.\n";
  std::free(text);
  if (any_failed(status != ZORVIK_MPI_OK, message, status == ZORVIK_MPI_FAILED)) leave(1);
}

// Made before the options, which set it, and released once the context is
// made; where it stays null the context cannot be made either.
zorvik_context_config *cfg = nullptr;

}  // namespace

entry_run run_of(cli_entry_id id) {
  switch (id) {
    case cli_entry_id::fouriertest:
      return run_fouriertest;
    case cli_entry_id::fft2D:
      return nullptr;  // no value format holds its argument
  }
  return nullptr;
}

int main(int argc, char **argv) {
  int provided = 0;
  // Worker threads of the context never call MPI.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(world, &my_rank);
  if (argc > 0) progname = argv[0];

  cfg = zorvik_context_config_new();
  cli_settings s;
  const cli_complaint bad = parse_options(argc, argv, my_rank == 0, &s, cfg);
  int status = bad.status;
  MPI_Bcast(&status, 1, MPI_INT, 0, world);
  if (status != 0) {
    if (my_rank == 0)
      bad.bare ? static_cast<void>(std::fputs(bad.text.c_str(), stderr)) : say(bad.text);
    leave(status);
  }
  if (s.info != cli_info::none) print_info(s.info);
  const cli_entry &entry = *cli_entry_named(s.entry_point);
  const entry_run run = run_of(entry.id);

  rows_read rows = read_input(s, entry);
  const int64_t *shape = rows.shape;

  zorvik_context *ctx = cfg != nullptr ? zorvik_context_new(cfg) : nullptr;
  zorvik_context_config_free(cfg);
  cfg = nullptr;
  // A kernel ZORVIK_KERNEL names and this CPU lacks is the other reason.
  const char *kernel_error = ctx == nullptr ? zorvik_kernel_error() : nullptr;
  stop_if_any_failed(ctx == nullptr, kernel_error != nullptr
                                         ? std::string(kernel_error) + "\n"
                                         : "Cannot create a context: out of memory.\n");
  // The same verdict on every rank.
  if (s.share_memory && zorvik_mpi_share_memory(world, 1) != ZORVIK_MPI_OK) {
    if (my_rank == 0) say("Cannot set up shared memory between the ranks.\n");
    leave(1);
  }
  // The library checks the room in /dev/shm too; here a shortage names the
  // option.
  if (s.share_memory && shape[0] != 0 && shape[1] != 0 && shape[2] != 0) {
    std::string shortage;
    const bool room = shm_room_for_sharing(world, shape[1], shape[2], &shortage);
    stop_if_any_failed(!room, shortage +
                                  ": make room in /dev/shm, or run without --share-memory "
                                  "(the ranks then exchange their rows).\n");
  }

  if (s.perform_warmup) stop_if_run_failed(run(ctx, shape, rows.in, rows.out), ctx, entry);
  std::string error;
  for (int32_t r = 0; r < s.num_runs; ++r) {
    // The ranks start together; a run lasts as long as its slowest rank.
    MPI_Barrier(world);
    const int64_t t0 = get_wall_time();
    const int run_status = run(ctx, shape, rows.in, rows.out);
    const int64_t t1 = get_wall_time();
    stop_if_run_failed(run_status, ctx, entry);
    const int64_t mine = t1 - t0;
    int64_t slowest = 0;
    MPI_Reduce(&mine, &slowest, 1, MPI_INT64_T, MPI_MAX, 0, world);
    // Rank 0's line, flushed; the ranks go on together or stop together.
    const bool timed = cli_write_runtime_line(s.runtime, slowest, &error);
    stop_if_any_failed(!timed, error);
  }
  std::free(rows.in);
  if (s.share_memory) zorvik_mpi_share_memory(world, 0);
  // Rank 0's runtime file: lines lost on the way fail the run before the
  // result is written.
  const bool closed = cli_close_runtime_file(&s.runtime, &error);
  stop_if_any_failed(!closed, error);

  write_result(s, shape, rows.first, rows.count, rows.out);
  zorvik_context_free(ctx);
  MPI_Finalize();
  return 0;
}
